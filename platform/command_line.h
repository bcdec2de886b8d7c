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
