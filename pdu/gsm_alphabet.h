// Unicode text to the GSM 7-bit default alphabet and its extension table
// (3GPP TS 23.038 6.2.1, 6.2.1.1), the packing of septets into octets, and
// UCS2 user data written as UTF-16. Shared by the single and the
// concatenated builders; not part of the public interface.
#pragma once

#include <string>
#include <string_view>

namespace gsm {

constexpr char kEscape = 0x1B;

// Septets one character gives: 1, or 2 for an extension-table character
// (the escape and its septet). A character without a GSM form gives 1: it
// goes out as "?".
int SeptetsOf(char32_t character);
bool HasForm(char32_t character);
// Appends the septets of one character (escape first for the extension table).
void AppendSeptets(std::string& septets, char32_t character);
// The septets of a whole text.
std::string ToSeptets(std::u32string_view text);

// Appends the packed septets as hex. leadingFillBits zero bits come first
// (1 after a concatenation header, so the text starts on a septet
// boundary). A last partial octet gets the low-order bits of septet 0x30 in
// its spare high bits.
void AppendPacked(std::string& hex, std::string_view septets, int leadingFillBits);

// Appends one octet as two upper-case hex digits.
void AppendHexOctet(std::string& hex, unsigned octet);

// UTF-16 code units of one character: 2 (a surrogate pair) beyond the
// Basic Multilingual Plane, otherwise 1.
int Utf16UnitsOf(char32_t character);
// Appends the UTF-16 code units of the text, four hex digits each. What is
// no character (a lone surrogate, a value beyond U+10FFFF) goes as U+FFFD.
void AppendUtf16(std::string& hex, std::u32string_view text);

} // namespace gsm
