// Concatenated short messages (3GPP TS 23.040 9.2.3.24.1): a text longer
// than one SMS goes out as numbered parts, each with a user-data header
// carrying the 8-bit-reference concatenation element.
#include <algorithm>
#include <string>
#include <vector>

#include "pdu/gsm_alphabet.h"
#include "pdu/message.h"
#include "pdu/submit.h"

namespace {

// A run of characters of the text that goes into one part.
struct Piece {
    int first;
    int count;
    int septets;  // 7-bit only
};

// Fills 7-bit parts greedily; an escape pair is never split from its
// character, so a part may end one septet short.
std::vector<Piece> Split7Bit(const std::string& text)
{
    std::vector<Piece> pieces;
    for (int i = 0; i < static_cast<int>(text.size()); ++i) {
        const int septets = gsm::SeptetsOf(static_cast<unsigned char>(text[static_cast<size_t>(i)]));
        if (pieces.empty() || pieces.back().septets + septets > CMessage::kPart7BitSeptets)
            pieces.push_back({i, 0, 0});
        ++pieces.back().count;
        pieces.back().septets += septets;
    }
    return pieces;
}

std::vector<Piece> SplitUcs2(int length)
{
    std::vector<Piece> pieces;
    for (int first = 0; first < length; first += CMessage::kPartUcs2Chars)
        pieces.push_back({first, std::min(CMessage::kPartUcs2Chars, length - first), 0});
    return pieces;
}

bool FitsOneSms(const CString& text, bool ucs2)
{
    return ucs2 ? text.GetLength() <= CMessage::kSingleUcs2Chars
                : CMessage::CountSeptets(text) <= CMessage::kSingle7BitSeptets;
}

// UDHL 05, IEI 00 (concatenation, 8-bit reference), length 03, then the
// reference, the part count and the 1-based part number.
std::string ConcatenationHeader(int reference, int total, int sequence)
{
    std::string header = "050003";
    gsm::AppendHexOctet(header, static_cast<unsigned>(reference) & 0xFF);
    gsm::AppendHexOctet(header, static_cast<unsigned>(total));
    gsm::AppendHexOctet(header, static_cast<unsigned>(sequence));
    return header;
}

constexpr int kHeaderOctets = 6;
constexpr int kHeaderSeptets = 7;  // 48 header bits and one fill bit
constexpr int kFillBitsAfterHeader = 1;

} // namespace

std::vector<CString> CMessage::MakePdus(const CString& sca, const CString& number,
                                        const CString& text, bool ucs2, int reference)
{
    if (FitsOneSms(text, ucs2))
        return {ucs2 ? MakePduUcs2(sca, number, text) : MakePdu7Bit(sca, number, text)};

    const std::vector<Piece> pieces = ucs2 ? SplitUcs2(text.GetLength()) : Split7Bit(text.str());
    const int total = static_cast<int>(pieces.size());
    if (total > kMaxParts)
        return {};

    std::vector<CString> pdus;
    pdus.reserve(pieces.size());
    for (int k = 0; k < total; ++k) {
        const std::string_view piece =
            std::string_view(text.str()).substr(static_cast<size_t>(pieces[k].first),
                                                static_cast<size_t>(pieces[k].count));
        std::string userData = ConcatenationHeader(reference, total, k + 1);
        int userDataLength;
        if (ucs2) {
            gsm::AppendUcs2(userData, piece);
            userDataLength = kHeaderOctets + 2 * pieces[k].count;
        } else {
            const std::string septets = gsm::ToSeptets(piece);
            gsm::AppendPacked(userData, septets, kFillBitsAfterHeader);
            userDataLength = kHeaderSeptets + static_cast<int>(septets.size());
        }
        pdus.push_back(AssembleSubmit({sca, kFirstOctetWithHeader, number,
                                       ucs2 ? kDcsUcs2 : kDcs7Bit, userDataLength, userData}));
    }
    return pdus;
}

int CMessage::CountParts(const CString& text, bool ucs2)
{
    if (FitsOneSms(text, ucs2))
        return 1;
    return static_cast<int>(ucs2 ? SplitUcs2(text.GetLength()).size() : Split7Bit(text.str()).size());
}

int CMessage::MaxCharacters(const CString& text, bool ucs2)
{
    if (ucs2)
        return kMaxParts * kPartUcs2Chars;
    const std::vector<Piece> pieces = Split7Bit(text.str());
    const int used = static_cast<int>(pieces.size());
    if (used > kMaxParts)
        return pieces[kMaxParts].first;
    // The text ends inside the parts: the room left holds one-septet characters.
    const int roomInLast = used == 0 ? 0 : kPart7BitSeptets - pieces.back().septets;
    return text.GetLength() + roomInLast + (kMaxParts - used) * kPart7BitSeptets;
}
