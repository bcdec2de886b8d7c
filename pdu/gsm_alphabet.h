// Code page 1251 to the GSM 7-bit default alphabet (3GPP TS 23.038) and the
// packing of septets into octets. Shared by the single and the
// concatenated builders; not part of the public interface.
#pragma once

#include <string>
#include <string_view>

namespace gsm {

constexpr char kEscape = 0x1B;

// Septets one 1251 byte gives: 1, or 2 for an extension-table character.
int SeptetsOf(unsigned char byte);
// False when the byte has no GSM form and goes out as "?".
bool HasForm(unsigned char byte);
// Appends the septets of one byte (escape first for the extension table).
void AppendSeptets(std::string& septets, unsigned char byte);
// The septets of a whole text.
std::string ToSeptets(std::string_view text);

// Appends the packed septets as hex. leadingFillBits zero bits come first
// (1 after a concatenation header, so the text starts on a septet
// boundary). A last partial octet gets the low-order bits of septet 0x30 in
// its spare high bits.
void AppendPacked(std::string& hex, std::string_view septets, int leadingFillBits);

// Appends one octet as two upper-case hex digits.
void AppendHexOctet(std::string& hex, unsigned octet);
// Appends the UCS2 code of each 1251 byte, four hex digits each.
void AppendUcs2(std::string& hex, std::string_view text);

} // namespace gsm
