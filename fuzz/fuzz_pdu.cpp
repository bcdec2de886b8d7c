// The PDU builders over any number, text and coding: every PDU text is the
// service-centre field, whole TPDU octets in hex and one Ctrl-Z; it decodes;
// and the parts joined give back the text wherever it has a GSM or UCS2 form.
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

// What the recipient should read: the text in UTF-8, with the characters
// the coding maps on purpose (no-break space to space in 7-bit) mapped.
std::string Expected(const std::string& text, bool ucs2)
{
    std::string mapped = text;
    if (!ucs2)
        for (char& c : mapped)
            if (static_cast<unsigned char>(c) == 0xA0)
                c = ' ';
    return Cp1251ToUtf8(mapped);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool ucs2 = data[0] & 1;
    const bool digitsOnly = data[0] & 2;
    const size_t numberLength = data[1] % 21;
    if (size < 2 + numberLength)
        return 0;
    std::string number(reinterpret_cast<const char*>(data + 2), numberLength);
    if (digitsOnly)
        for (char& c : number)
            c = static_cast<char>('0' + static_cast<unsigned char>(c) % 10);
    const std::string text(reinterpret_cast<const char*>(data + 2 + numberLength), size - 2 - numberLength);
    const CString sca("00");

    const auto pdus = CMessage::MakePdus(sca, CString(number), CString(text), ucs2, data[0]);
    if (CMessage::CountParts(CString(text), ucs2) > CMessage::kMaxParts) {
        Check(pdus.empty());
        return 0;
    }
    Check(!pdus.empty());
    std::string joined;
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
        joined += decoded.text;
    }
    if (digitsOnly && (ucs2 || CMessage::FitsGsm7Bit(CString(text))))
        Check(joined == Expected(text, ucs2));
    return 0;
}
