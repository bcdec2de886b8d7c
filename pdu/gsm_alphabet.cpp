#include "pdu/gsm_alphabet.h"

#include <array>
#include <cstdint>

#include "platform/codepage.h"

namespace gsm {
namespace {

constexpr std::uint16_t kNoForm = 0xFFFF;
constexpr std::uint16_t kEscaped = 0x100;  // flag: escape, then the low byte

// GSM form of every 1251 byte: a septet, kEscaped | septet, or kNoForm.
constexpr std::array<std::uint16_t, 256> MakeTable()
{
    std::array<std::uint16_t, 256> t{};
    for (auto& form : t)
        form = kNoForm;
    // ASCII characters at the same place in the default alphabet.
    t['\n'] = '\n';
    t['\r'] = '\r';
    for (int c = 0x20; c <= 0x5A; ++c)
        t[c] = static_cast<std::uint16_t>(c);
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = static_cast<std::uint16_t>(c);
    // Moved within the default alphabet.
    t['@'] = 0x00;
    t['$'] = 0x02;
    t['_'] = 0x11;
    // Code page 1251 extras with a GSM form.
    t[0xA7] = 0x5F;  // section sign
    t[0xA4] = 0x24;  // currency sign
    t[0xA0] = 0x20;  // no-break space goes as a space
    // Extension table, after the escape.
    t['^'] = kEscaped | 0x14;
    t['{'] = kEscaped | 0x28;
    t['}'] = kEscaped | 0x29;
    t['\\'] = kEscaped | 0x2F;
    t['['] = kEscaped | 0x3C;
    t['~'] = kEscaped | 0x3D;
    t[']'] = kEscaped | 0x3E;
    t['|'] = kEscaped | 0x40;
    t[0x88] = kEscaped | 0x65;  // euro sign
    return t;
}

constexpr std::array<std::uint16_t, 256> kForm = MakeTable();
constexpr char kUnknown = 0x3F;  // "?"
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr unsigned kFillSeptet = 0x30;

} // namespace

int SeptetsOf(unsigned char byte)
{
    return (kForm[byte] != kNoForm && (kForm[byte] & kEscaped)) ? 2 : 1;
}

bool HasForm(unsigned char byte)
{
    return kForm[byte] != kNoForm;
}

void AppendSeptets(std::string& septets, unsigned char byte)
{
    const std::uint16_t form = kForm[byte];
    if (form == kNoForm) {
        septets += kUnknown;
    } else if (form & kEscaped) {
        septets += kEscape;
        septets += static_cast<char>(form & 0x7F);
    } else {
        septets += static_cast<char>(form);
    }
}

std::string ToSeptets(std::string_view text)
{
    std::string septets;
    septets.reserve(text.size() + 8);
    for (char c : text)
        AppendSeptets(septets, static_cast<unsigned char>(c));
    return septets;
}

void AppendPacked(std::string& hex, std::string_view septets, int leadingFillBits)
{
    hex.reserve(hex.size() + (septets.size() * 7 + 7) / 8 * 2 + 2);
    // Stream bits wait in the low end of pending, oldest lowest.
    unsigned pending = 0;
    int count = leadingFillBits;
    for (char s : septets) {
        pending |= (static_cast<unsigned>(s) & 0x7F) << count;
        count += 7;
        if (count >= 8) {
            AppendHexOctet(hex, pending & 0xFF);
            pending >>= 8;
            count -= 8;
        }
    }
    if (count > 0)
        AppendHexOctet(hex, (pending | (kFillSeptet << count)) & 0xFF);
}

void AppendHexOctet(std::string& hex, unsigned octet)
{
    hex += kHexDigits[(octet >> 4) & 0xF];
    hex += kHexDigits[octet & 0xF];
}

void AppendUcs2(std::string& hex, std::string_view text)
{
    hex.reserve(hex.size() + text.size() * 4);
    for (char c : text) {
        const char32_t code = Cp1251ToUnicode(static_cast<unsigned char>(c));
        AppendHexOctet(hex, static_cast<unsigned>(code >> 8));
        AppendHexOctet(hex, static_cast<unsigned>(code & 0xFF));
    }
}

} // namespace gsm
