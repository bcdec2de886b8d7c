// The process environment.
#pragma once

#include "platform/cstring.h"

// The variable's value in the ANSI code page; empty when it is not set.
CString EnvironmentVariable(const char* name);
