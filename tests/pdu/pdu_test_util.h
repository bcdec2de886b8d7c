// Helpers shared by the PDU tests.
#pragma once

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pdu/message.h"
#include "platform/codepage.h"

namespace pdu_test {

constexpr char kCtrlZ = 0x1A;

// A 1251 text from a UTF-8 literal.
inline CString Cp(std::string_view utf8) { return CString(Utf8ToCp1251(utf8)); }
// A Unicode text from a UTF-8 literal.
inline std::u32string U(std::string_view utf8) { return Utf8ToUnicode(utf8); }

inline std::string Repeat(std::string_view piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// The AT+CMGS count of a PDU text: its TPDU octets.
inline int CmgsCount(const CString& pdu, const CString& sca) { return (pdu.GetLength() - sca.GetLength() - 1) / 2; }

// The PDU text without its closing Ctrl-Z, as the decoder takes it.
inline std::string WithoutCtrlZ(const CString& pdu)
{
    std::string s = pdu.str();
    if (!s.empty() && s.back() == kCtrlZ)
        s.pop_back();
    return s;
}

// Septets packed the long way, as bit texts: each septet goes in front of
// the pending bits, octets are cut from the right end, and a last partial
// octet is topped up with the septet text of 0x30.
inline CString PackAsBitTexts(const std::vector<int>& septets, int leadingFillBits = 0)
{
    std::string pending(static_cast<size_t>(leadingFillBits), '0');
    std::string hex;
    for (int s : septets) {
        pending = CMessage::CharToSeptet(static_cast<unsigned char>(s)).str() + pending;
        if (pending.size() >= 8) {
            hex += CMessage::BitsToHex(CString(pending.substr(pending.size() - 8))).str();
            pending.resize(pending.size() - 8);
        }
    }
    if (!pending.empty()) {
        pending = CMessage::CharToSeptet(0x30).str() + pending;
        hex += CMessage::BitsToHex(CString(pending.substr(pending.size() - 8))).str();
    }
    return CString(hex);
}

// Random inputs with a fixed seed, so a failure repeats.
class RandomInput {
public:
    explicit RandomInput(unsigned seed) : m_rng(seed) {}

    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }

    // Any bytes 1..255 of code page 1251.
    CString AnyText(int length)
    {
        std::string s;
        for (int i = 0; i < length; ++i)
            s += static_cast<char>(Between(1, 255));
        return CString(s);
    }

    // Characters drawn from a given set.
    CString TextFrom(std::string_view alphabet, int length)
    {
        std::string s;
        for (int i = 0; i < length; ++i)
            s += alphabet[static_cast<size_t>(Between(0, static_cast<int>(alphabet.size()) - 1))];
        return CString(s);
    }

    CString Digits(int length) { return TextFrom("0123456789", length); }

    // Unicode characters from every kind of script: GSM characters, other
    // letters of the Basic Multilingual Plane, and characters beyond it.
    std::u32string AnyUnicode(int length)
    {
        static const std::u32string kPool = U"aZ09 @$_\n\r{}[]~|^\\\f€£¥èéùìòÇØøÅåΔΦΓΛΩΠΨΣΘΞÆæßÉÄÖÑÜ§¿äöñüà¡¤\u00A0"
                                            U"ПриветЁёЇїҐґәңөұ«»№—ç êłżźąęαβγ你好世界";
        std::u32string s;
        for (int i = 0; i < length; ++i) {
            switch (Between(0, 3)) {
            case 0: s += static_cast<char32_t>(Between(0x10000, 0x10FFFF)); break; // beyond the BMP
            case 1: s += static_cast<char32_t>(Between(0x20, 0xD7FF)); break;      // below the surrogates
            default: s += kPool[static_cast<size_t>(Between(0, static_cast<int>(kPool.size()) - 1))];
            }
        }
        return s;
    }

private:
    std::mt19937 m_rng;
};

} // namespace pdu_test
