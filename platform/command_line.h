// The command line as the program sees it: arguments in code page 1251.
#pragma once

#include <vector>

#include "platform/cstring.h"

// All arguments, element 0 the program's own name.
std::vector<CString> CommandLineArguments(int argc, char** argv);
