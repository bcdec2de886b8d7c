#include "pdu/message.h"

#include <string>

#include "pdu/gsm_alphabet.h"
#include "pdu/submit.h"
#include "platform/codepage.h"

namespace {

std::u32string Unicode(const CString& cp1251Text) { return Cp1251TextToUnicode(cp1251Text.str()); }

} // namespace

CString CMessage::MakePdu7Bit(const CString& sca, const CString& number, const std::u32string& text)
{
    const std::string septets = gsm::ToSeptets(text);
    std::string userData;
    gsm::AppendPacked(userData, septets, 0);
    return AssembleSubmit({sca, kFirstOctetSingle, number, kDcs7Bit, static_cast<int>(septets.size()), userData});
}

CString CMessage::MakePduUcs2(const CString& sca, const CString& number, const std::u32string& text)
{
    std::string userData;
    gsm::AppendUtf16(userData, text);
    return AssembleSubmit({sca, kFirstOctetSingle, number, kDcsUcs2, static_cast<int>(userData.size() / 2), userData});
}

CString CMessage::MakePdu7Bit(const CString& sca, const CString& number, const CString& text)
{
    return MakePdu7Bit(sca, number, Unicode(text));
}

CString CMessage::MakePduUcs2(const CString& sca, const CString& number, const CString& text)
{
    return MakePduUcs2(sca, number, Unicode(text));
}

CString CMessage::ByteToHex(int n) { return CString(CountAsHex(n)); }

CString CMessage::EncodeNumber(const CString& number) { return CString(SwappedDigits(number.str())); }

CString CMessage::Encode7Bit(const CString& text)
{
    std::string hex;
    gsm::AppendPacked(hex, gsm::ToSeptets(Unicode(text)), 0);
    return CString(std::move(hex));
}

CString CMessage::CharToSeptet(unsigned char ch)
{
    std::string bits(7, '0');
    for (int bit = 6; bit >= 0; --bit)
        if (ch & (1u << bit))
            bits[6 - bit] = '1';
    return CString(std::move(bits));
}

CString CMessage::BitsToHex(const CString& bits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (int group = 0; group + 4 <= bits.GetLength(); group += 4) {
        int value = 0;
        for (int i = 0; i < 4; ++i)
            value = value * 2 + (bits[group + i] == '1' ? 1 : 0);
        hex += kDigits[value];
    }
    return CString(std::move(hex));
}

CString CMessage::EncodeUcs2(const CString& text)
{
    std::string hex;
    gsm::AppendUtf16(hex, Unicode(text));
    return CString(std::move(hex));
}

bool CMessage::FitsGsm7Bit(const std::u32string& text)
{
    for (char32_t c : text)
        if (!gsm::HasForm(c))
            return false;
    return true;
}

bool CMessage::FitsGsm7Bit(const CString& text) { return FitsGsm7Bit(Unicode(text)); }

int CMessage::CountSeptets(const CString& text) { return OnAirLength(Unicode(text), false); }

int CMessage::OnAirLength(const std::u32string& text, bool ucs2)
{
    int length = 0;
    for (char32_t c : text)
        length += ucs2 ? gsm::Utf16UnitsOf(c) : gsm::SeptetsOf(c);
    return length;
}
