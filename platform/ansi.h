// The program's own texts are written in the sources as UTF-8 literals and
// used as code page 1251, the program's one text encoding.
#pragma once

#include <string_view>

#include "platform/codepage.h"
#include "platform/cstring.h"

inline CString Ansi(std::string_view utf8) { return CString(Utf8ToCp1251(utf8)); }
