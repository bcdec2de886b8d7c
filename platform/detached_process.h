// Starting this program again as a process of its own that outlives the
// caller: no terminal, its own session (or console group), standard
// streams on the null device, nothing of the caller's open; so a caller
// that waits for its pipes to close, or for its children, returns at once.
#pragma once

#include <string>
#include <vector>

#include "platform/sys_error.h"

// args: the arguments after the program's name, as the system takes them
// (Linux: bytes; Windows: code page 1251).
bool StartDetachedSelf(const std::vector<std::string>& args, PlatformFailure& failure);
