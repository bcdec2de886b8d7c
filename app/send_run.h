// One submission from the command line: log, port, message.
#pragma once

#include <vector>

#include "platform/cstring.h"

#include "app/exit_codes.h"

// argv holds the arguments in code page 1251, element 0 the program name;
// argc is 4 or 5. Returns the process exit code.
int RunSend(const std::vector<CString>& argv, int argc);
