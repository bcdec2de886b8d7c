#include "platform/private_memory.h"

#include <sys/prctl.h>
#include <sys/resource.h>

// Not dumpable: no core file, even where core_pattern hands dumps to a
// program that ignores the size limit; /proc/PID/mem and the process's
// descriptors become root's alone. The zero limit covers a kernel set to
// dump what is not dumpable (suid_dumpable 2) into a file.
void KeepMemoryPrivate()
{
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}
