// One submission from the command line: log, port, message.
#pragma once

#include <string>
#include <vector>

#include "platform/cstring.h"

#include "app/exit_codes.h"
#include "app/options.h"

// argv holds the arguments in code page 1251, element 0 the program name;
// argc is 4 or 5; text is the message text (argument 3) as Unicode; options
// those given before the arguments. Returns the process exit code.
int RunSend(const std::vector<CString>& argv, int argc, const std::u32string& text, const RunOptions& options = {});
