// The PDU builders over any number, text and coding: every PDU text is the
// service-centre field, whole TPDU octets in hex and one Ctrl-Z; it decodes;
// and the parts joined give back the text wherever it has a GSM or UCS2 form.
// The text is code page 1251 bytes, or any Unicode code points.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdu/message.h"
#include "platform/codepage.h"
#include "sim/pdu_decode.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Three bytes a character: the first one's top bits pick Latin-1, the Basic
// Multilingual Plane (surrogates included) or any value at all, so that
// GSM characters, pairs and what is no character all turn up.
std::u32string CodePoints(const uint8_t* data, size_t size)
{
    std::u32string text;
    for (size_t i = 0; i + 3 <= size; i += 3) {
        const char32_t low = static_cast<char32_t>(data[i + 1]) << 8 | data[i + 2];
        switch (data[i] >> 6) {
        case 0: text += low & 0xFF; break;
        case 1: text += low; break;
        default: text += (static_cast<char32_t>(data[i] & 0x3F) << 16 | low); break;
        }
    }
    return text;
}

// What the recipient should read: the text in UTF-8 (U+FFFD for what is no
// character), a no-break space read as a space in 7-bit.
std::string Expected(const std::u32string& text, bool ucs2)
{
    std::u32string mapped = text;
    if (!ucs2)
        for (char32_t& c : mapped)
            if (c == 0xA0)
                c = ' ';
    return UnicodeToUtf8(mapped);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool ucs2 = data[0] & 1;
    const bool digitsOnly = data[0] & 2;
    const bool codePoints = data[0] & 4;
    const size_t numberLength = data[1] % 21;
    if (size < 2 + numberLength)
        return 0;
    std::string number(reinterpret_cast<const char*>(data + 2), numberLength);
    if (digitsOnly)
        for (char& c : number)
            c = static_cast<char>('0' + static_cast<unsigned char>(c) % 10);
    const uint8_t* rest = data + 2 + numberLength;
    const size_t restSize = size - 2 - numberLength;
    const std::u32string text =
        codePoints ? CodePoints(rest, restSize)
                   : Cp1251TextToUnicode(std::string_view(reinterpret_cast<const char*>(rest), restSize));
    const CString sca("00");

    const auto pdus =
        codePoints
            ? CMessage::MakePdus(sca, CString(number), text, ucs2, data[0])
            : CMessage::MakePdus(sca, CString(number),
                                 CString(std::string(reinterpret_cast<const char*>(rest), restSize)), ucs2, data[0]);
    if (CMessage::CountParts(text, ucs2) > CMessage::kMaxParts) {
        Check(pdus.empty());
        Check(!CMessage::LengthRefusal(text, ucs2).IsEmpty());
        Check(CMessage::OnAirLength(text, ucs2) > CMessage::MaxOnAirLength(text, ucs2));
        return 0;
    }
    Check(!pdus.empty());
    Check(CMessage::LengthRefusal(text, ucs2).IsEmpty());
    std::string joined;
    int onAir = 0;
    for (const CString& pdu : pdus) {
        const std::string s = pdu.str();
        Check(s.compare(0, 2, "00") == 0);
        Check(s.back() == 0x1A);
        Check((s.size() - 2 - 1) % 2 == 0);
        // The number is carried as typed (the send run refuses non-digits);
        // the rest holds for a number of digits.
        if (!digitsOnly)
            continue;
        Check(s.find(0x1A) == s.size() - 1);
        for (size_t i = 2; i + 1 < s.size(); ++i)
            Check(std::isxdigit(static_cast<unsigned char>(s[i])) && !std::islower(static_cast<unsigned char>(s[i])));
        const sim::DecodedSubmit decoded = sim::DecodeSubmit(s.substr(0, s.size() - 1));
        Check(decoded.ok);
        Check(decoded.tpduOctets == static_cast<int>((s.size() - 3) / 2));
        Check(decoded.number == number);
        const int headerUnits = pdus.size() == 1 ? 0 : ucs2 ? 3 : 7; // the header in octet pairs, or septets
        onAir += ucs2 ? decoded.userDataLength / 2 - headerUnits : decoded.userDataLength - headerUnits;
        joined += decoded.text;
    }
    if (!digitsOnly)
        return 0;
    Check(onAir == CMessage::OnAirLength(text, ucs2));
    if (ucs2 || CMessage::FitsGsm7Bit(text))
        Check(joined == Expected(text, ucs2));
    return 0;
}
