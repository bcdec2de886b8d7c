// Concatenated short messages (3GPP TS 23.040 9.2.3.24.1): a text longer
// than one SMS goes out as numbered parts, each with a user-data header
// carrying the 8-bit-reference concatenation element.
#include <algorithm>
#include <string>
#include <vector>

#include "pdu/gsm_alphabet.h"
#include "pdu/message.h"
#include "pdu/submit.h"
#include "platform/ansi.h"
#include "platform/codepage.h"

namespace {

// A run of characters of the text that goes into one part.
struct Piece {
    size_t first;
    size_t count;
    int length; // on air: septets or UTF-16 code units
};

int SingleRoom(bool ucs2) { return ucs2 ? CMessage::kSingleUcs2Units : CMessage::kSingle7BitSeptets; }

int PartRoom(bool ucs2) { return ucs2 ? CMessage::kPartUcs2Units : CMessage::kPart7BitSeptets; }

// Fills parts greedily, character by character: an escape pair or a
// surrogate pair stays whole, so a part may end one unit short.
std::vector<Piece> SplitIntoParts(const std::u32string& text, bool ucs2)
{
    const int room = PartRoom(ucs2);
    std::vector<Piece> pieces;
    for (size_t i = 0; i < text.size(); ++i) {
        const int length = ucs2 ? gsm::Utf16UnitsOf(text[i]) : gsm::SeptetsOf(text[i]);
        if (pieces.empty() || pieces.back().length + length > room)
            pieces.push_back({i, 0, 0});
        ++pieces.back().count;
        pieces.back().length += length;
    }
    return pieces;
}

bool FitsOneSms(const std::u32string& text, bool ucs2) { return CMessage::OnAirLength(text, ucs2) <= SingleRoom(ucs2); }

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
constexpr int kHeaderSeptets = 7; // 48 header bits and one fill bit
constexpr int kFillBitsAfterHeader = 1;

std::u32string TextAsUnicode(const CString& cp1251Text) { return Cp1251TextToUnicode(cp1251Text.str()); }

} // namespace

std::vector<CString> CMessage::MakePdus(const CString& sca, const CString& number, const std::u32string& text,
                                        bool ucs2, int reference)
{
    if (FitsOneSms(text, ucs2))
        return {ucs2 ? MakePduUcs2(sca, number, text) : MakePdu7Bit(sca, number, text)};

    const std::vector<Piece> pieces = SplitIntoParts(text, ucs2);
    const int total = static_cast<int>(pieces.size());
    if (total > kMaxParts)
        return {};

    std::vector<CString> pdus;
    pdus.reserve(pieces.size());
    for (int k = 0; k < total; ++k) {
        const std::u32string_view piece = std::u32string_view(text).substr(pieces[k].first, pieces[k].count);
        std::string userData = ConcatenationHeader(reference, total, k + 1);
        int userDataLength;
        if (ucs2) {
            gsm::AppendUtf16(userData, piece);
            userDataLength = kHeaderOctets + 2 * pieces[k].length;
        } else {
            const std::string septets = gsm::ToSeptets(piece);
            gsm::AppendPacked(userData, septets, kFillBitsAfterHeader);
            userDataLength = kHeaderSeptets + static_cast<int>(septets.size());
        }
        pdus.push_back(
            AssembleSubmit({sca, kFirstOctetWithHeader, number, ucs2 ? kDcsUcs2 : kDcs7Bit, userDataLength, userData}));
    }
    return pdus;
}

std::vector<CString> CMessage::MakePdus(const CString& sca, const CString& number, const CString& text, bool ucs2,
                                        int reference)
{
    return MakePdus(sca, number, TextAsUnicode(text), ucs2, reference);
}

int CMessage::CountParts(const std::u32string& text, bool ucs2)
{
    if (FitsOneSms(text, ucs2))
        return 1;
    return static_cast<int>(SplitIntoParts(text, ucs2).size());
}

int CMessage::CountParts(const CString& text, bool ucs2) { return CountParts(TextAsUnicode(text), ucs2); }

int CMessage::MaxOnAirLength(const std::u32string& text, bool ucs2)
{
    const std::vector<Piece> pieces = SplitIntoParts(text, ucs2);
    const int room = PartRoom(ucs2);
    const int used = std::min(static_cast<int>(pieces.size()), kMaxParts);
    int most = (kMaxParts - used) * room;
    for (int k = 0; k < used; ++k)
        most += pieces[k].length;
    // The text ends inside the parts: its last part fills up with one-unit characters.
    if (used > 0 && static_cast<int>(pieces.size()) <= kMaxParts)
        most += room - pieces.back().length;
    return most;
}

CString CMessage::LengthRefusal(const std::u32string& text, bool ucs2)
{
    if (CountParts(text, ucs2) <= kMaxParts)
        return CString();
    return Ansi(CString::Formatted("Слишком длинное сообщение: %d символов, не более %d", OnAirLength(text, ucs2),
                                   MaxOnAirLength(text, ucs2))
                    .str());
}
