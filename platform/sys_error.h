// The system's error codes and their texts.
#pragma once

#include "platform/cstring.h"

// The code of the last failed system call on this thread.
int LastSystemError();

// The system's own message for the code, in code page 1251; empty when the
// system has none.
CString SystemErrorText(int code);
