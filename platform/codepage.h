// Code page 1251, the program's one text encoding, and its way to and from
// Unicode. This table is the only one in the program: the console, the
// command line and the UCS2 encoder all use it.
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
