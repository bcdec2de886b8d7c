#include "pdu/gsm_alphabet.h"

#include <array>
#include <cstdint>

namespace gsm {
namespace {

// The default alphabet, septet by septet; 0x1B is the escape to the
// extension table and stands for no character of its own.
constexpr std::array<char16_t, 128> kDefaultAlphabet = {
    u'@', u'£', u'$', u'¥', u'è', u'é', u'ù', u'ì',  u'ò', u'Ç', u'\n', u'Ø',   u'ø', u'\r', u'Å', u'å',
    u'Δ', u'_', u'Φ', u'Γ', u'Λ', u'Ω', u'Π', u'Ψ',  u'Σ', u'Θ', u'Ξ',  0xFFFF, u'Æ', u'æ',  u'ß', u'É',
    u' ', u'!', u'"', u'#', u'¤', u'%', u'&', u'\'', u'(', u')', u'*',  u'+',   u',', u'-',  u'.', u'/',
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7',  u'8', u'9', u':',  u';',   u'<', u'=',  u'>', u'?',
    u'¡', u'A', u'B', u'C', u'D', u'E', u'F', u'G',  u'H', u'I', u'J',  u'K',   u'L', u'M',  u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W',  u'X', u'Y', u'Z',  u'Ä',   u'Ö', u'Ñ',  u'Ü', u'§',
    u'¿', u'a', u'b', u'c', u'd', u'e', u'f', u'g',  u'h', u'i', u'j',  u'k',   u'l', u'm',  u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w',  u'x', u'y', u'z',  u'ä',   u'ö', u'ñ',  u'ü', u'à',
};

struct Extension {
    char16_t character;
    std::uint8_t septet; // after the escape
};

// The characters of the extension table (the page break is the form feed).
// clang-format off
constexpr std::array<Extension, 10> kExtensionTable = {{
    {u'\f', 0x0A}, {u'^', 0x14}, {u'{', 0x28}, {u'}', 0x29}, {u'\\', 0x2F},
    {u'[', 0x3C}, {u'~', 0x3D}, {u']', 0x3E}, {u'|', 0x40}, {u'€', 0x65},
}};
// clang-format on

// A septet, kEscaped | the septet after the escape, or kNoForm.
constexpr std::uint16_t kNoForm = 0xFFFF;
constexpr std::uint16_t kEscaped = 0x100;

// Forms of U+0000..U+00FF, looked up directly: nearly every text stays here.
constexpr std::array<std::uint16_t, 256> MakeLatin1Forms()
{
    std::array<std::uint16_t, 256> forms{};
    for (auto& form : forms)
        form = kNoForm;
    for (std::uint16_t septet = 0; septet < kDefaultAlphabet.size(); ++septet)
        if (kDefaultAlphabet[septet] < forms.size())
            forms[kDefaultAlphabet[septet]] = septet;
    for (const Extension& e : kExtensionTable)
        if (e.character < forms.size())
            forms[e.character] = kEscaped | e.septet;
    forms[0xA0] = 0x20; // a no-break space goes as a space
    return forms;
}

constexpr std::array<std::uint16_t, 256> kLatin1Forms = MakeLatin1Forms();

struct Form {
    char16_t character;
    std::uint16_t form;
};

// The rest: the Greek capitals of the default alphabet and the euro sign.
constexpr std::array<Form, 11> MakeOtherForms()
{
    std::array<Form, 11> forms{};
    size_t n = 0;
    for (std::uint16_t septet = 0; septet < kDefaultAlphabet.size(); ++septet)
        if (kDefaultAlphabet[septet] >= 0x100 && kDefaultAlphabet[septet] != kNoForm)
            forms[n++] = {kDefaultAlphabet[septet], septet};
    for (const Extension& e : kExtensionTable)
        if (e.character >= 0x100)
            forms[n++] = {e.character, static_cast<std::uint16_t>(kEscaped | e.septet)};
    return forms;
}

constexpr std::array<Form, 11> kOtherForms = MakeOtherForms();

std::uint16_t FormOf(char32_t character)
{
    if (character < kLatin1Forms.size())
        return kLatin1Forms[character];
    for (const Form& f : kOtherForms)
        if (f.character == character)
            return f.form;
    return kNoForm;
}

constexpr char kUnknown = 0x3F; // "?"
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr unsigned kFillSeptet = 0x30;
constexpr char32_t kReplacement = 0xFFFD;

} // namespace

int SeptetsOf(char32_t character)
{
    const std::uint16_t form = FormOf(character);
    return (form != kNoForm && (form & kEscaped)) ? 2 : 1;
}

bool HasForm(char32_t character) { return FormOf(character) != kNoForm; }

void AppendSeptets(std::string& septets, char32_t character)
{
    const std::uint16_t form = FormOf(character);
    if (form == kNoForm) {
        septets += kUnknown;
    } else if (form & kEscaped) {
        septets += kEscape;
        septets += static_cast<char>(form & 0x7F);
    } else {
        septets += static_cast<char>(form);
    }
}

std::string ToSeptets(std::u32string_view text)
{
    std::string septets;
    septets.reserve(text.size() + 8);
    for (char32_t c : text)
        AppendSeptets(septets, c);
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

int Utf16UnitsOf(char32_t character) { return character >= 0x10000 && character <= 0x10FFFF ? 2 : 1; }

namespace {

void AppendUnit(std::string& hex, char32_t unit)
{
    AppendHexOctet(hex, static_cast<unsigned>(unit >> 8));
    AppendHexOctet(hex, static_cast<unsigned>(unit & 0xFF));
}

} // namespace

void AppendUtf16(std::string& hex, std::u32string_view text)
{
    hex.reserve(hex.size() + text.size() * 4);
    for (char32_t c : text) {
        if (Utf16UnitsOf(c) == 2) {
            const char32_t offset = c - 0x10000;
            AppendUnit(hex, 0xD800 + (offset >> 10));
            AppendUnit(hex, 0xDC00 + (offset & 0x3FF));
        } else {
            AppendUnit(hex, (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? kReplacement : c);
        }
    }
}

} // namespace gsm
