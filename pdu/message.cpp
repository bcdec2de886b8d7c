#include "pdu/message.h"

#include <string>

#include "pdu/gsm_alphabet.h"
#include "pdu/submit.h"

CString CMessage::MakePdu7Bit(const CString& sca, const CString& number, const CString& text)
{
    const std::string septets = gsm::ToSeptets(text.str());
    std::string userData;
    gsm::AppendPacked(userData, septets, 0);
    return AssembleSubmit({sca, kFirstOctetSingle, number, kDcs7Bit,
                           static_cast<int>(septets.size()), userData});
}

CString CMessage::MakePduUcs2(const CString& sca, const CString& number, const CString& text)
{
    std::string userData;
    gsm::AppendUcs2(userData, text.str());
    return AssembleSubmit({sca, kFirstOctetSingle, number, kDcsUcs2,
                           2 * text.GetLength(), userData});
}

CString CMessage::ByteToHex(int n)
{
    return CString::Formatted("%X%X", n / 16, n % 16);
}

CString CMessage::EncodeNumber(const CString& number)
{
    std::string digits = number.str();
    if (digits.size() % 2 != 0)
        digits += 'F';
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        std::swap(digits[i], digits[i + 1]);
    return CString(std::move(digits));
}

CString CMessage::Encode7Bit(const CString& text)
{
    std::string hex;
    gsm::AppendPacked(hex, gsm::ToSeptets(text.str()), 0);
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
    gsm::AppendUcs2(hex, text.str());
    return CString(std::move(hex));
}

bool CMessage::FitsGsm7Bit(const CString& text)
{
    for (char c : text.str())
        if (!gsm::HasForm(static_cast<unsigned char>(c)))
            return false;
    return true;
}

int CMessage::CountSeptets(const CString& text)
{
    int septets = 0;
    for (char c : text.str())
        septets += gsm::SeptetsOf(static_cast<unsigned char>(c));
    return septets;
}
