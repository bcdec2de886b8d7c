// The console without iconv: every terminal gets UTF-8.
#include "platform/linux/terminal_converter.h"

bool StartTerminalConverter() { return false; }

std::string ConvertForTerminal(const std::string& utf8) { return utf8; }
