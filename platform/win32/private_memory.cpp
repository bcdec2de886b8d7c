#include "platform/private_memory.h"

#include "platform/win32/windows_api.h"

// No Windows Error Reporting dialog nor report for this process: a dump of
// it is then written only where an administrator has set up LocalDumps.
void KeepMemoryPrivate() { SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX); }
