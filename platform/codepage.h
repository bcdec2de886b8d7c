// Code page 1251, the program's own text encoding, and its way to and from
// Unicode. This table is the only one in the program: the console, the
// command line and the message builders all use it. The message text is the
// one text kept as Unicode (code points) from the command line to the PDU.
#pragma once

#include <string>
#include <string_view>

// Unicode code point of a 1251 byte; the one unassigned byte (0x98) gives '?'.
char32_t Cp1251ToUnicode(unsigned char byte);

// The 1251 byte of a code point, or -1 when the code page lacks it.
int UnicodeToCp1251(char32_t codePoint);

bool IsValidUtf8(std::string_view bytes);

// Whole-text conversions. A character that 1251 lacks becomes '?'.
std::string Cp1251ToUtf8(std::string_view text);
std::string Utf8ToCp1251(std::string_view utf8);

// A command-line argument: UTF-8 when it is valid UTF-8, otherwise taken as
// already being 1251.
std::string ArgumentToCp1251(std::string_view raw);

// --- The message text as Unicode code points ------------------------------

// Each 1251 byte as its code point (0x98, unassigned, as '?').
std::u32string Cp1251TextToUnicode(std::string_view text);

// A malformed sequence gives U+FFFD for each byte of it.
std::u32string Utf8ToUnicode(std::string_view utf8);
// A surrogate or a value beyond U+10FFFF, which no text holds, gives U+FFFD.
std::string UnicodeToUtf8(std::u32string_view text);

// A pair of surrogates is one code point; a lone surrogate gives U+FFFD.
std::u32string Utf16ToUnicode(std::u16string_view utf16);

// A command-line argument: UTF-8 when it is valid UTF-8, otherwise taken as
// code page 1251 bytes.
std::u32string ArgumentToUnicode(std::string_view raw);

// Where a text that is not valid UTF-8 is UTF-8 all the same, damaged (a
// stray byte, a sequence cut short): the offset of its first bad byte.
// npos when the text is valid UTF-8, or reads as 1251. A 1251 text holds
// few valid sequences (a capital letter before ё, «, » or № makes one) among
// many bad bytes; a damaged UTF-8 text holds many among few: the text counts
// as damaged when its valid multi-byte sequences are at least three times
// its bad spots.
size_t DamagedUtf8Offset(std::string_view raw);

// The offset of the first byte that is no part of valid UTF-8; npos for
// valid UTF-8.
size_t FirstInvalidUtf8Offset(std::string_view bytes);
