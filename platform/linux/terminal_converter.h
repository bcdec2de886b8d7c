// The last step of console output on POSIX: UTF-8 to the terminal's codeset
// when that is neither UTF-8 nor ASCII. Two builds of it: one that reads the
// codeset from the locale and converts with the C library's iconv, and one
// without either (static builds: their C library would reach iconv's
// converters and the locale's files only through the build machine's own).
#pragma once

#include <string>

// Finds the terminal's codeset and prepares the conversion to it. False
// when the terminal takes UTF-8 as it is, or when no converter can reach
// its codeset: the console then gets UTF-8.
bool StartTerminalConverter();

// UTF-8 -> the terminal's codeset; a character it lacks becomes '?'.
// Called only after StartTerminalConverter returned true, and under the
// console's lock.
std::string ConvertForTerminal(const std::string& utf8);
