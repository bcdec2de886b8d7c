// Where the running executable lives.
#pragma once

#include "platform/cstring.h"

// Folder of the running executable, without a trailing separator.
CString ExecutableFolder();

// folder + the system's path separator + name.
CString JoinPath(const CString& folder, const CString& name);
