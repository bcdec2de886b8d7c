// The command line as the program sees it: arguments in code page 1251, and
// the message text as Unicode, so that no character of it is lost.
#pragma once

#include <string>
#include <vector>

#include "platform/cstring.h"

// All arguments, element 0 the program's own name.
std::vector<CString> CommandLineArguments(int argc, char** argv);

// Argument index (0 < index < argc) as Unicode code points.
std::u32string UnicodeArgument(int argc, char** argv, int index);

// Argument index as the system takes a file or device name: on Linux the
// bytes exactly as given; on Windows the 1251 text of CommandLineArguments.
std::string SystemPathArgument(int argc, char** argv, int index);

// For a UTF-8 argument that is damaged, the offset of its first bad byte;
// npos when it is whole UTF-8 or 1251 (on Windows the command line is
// UTF-16 and never damaged).
size_t DamagedArgumentOffset(int argc, char** argv, int index);
