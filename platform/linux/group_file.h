// A file that other processes find under its name only once it is whole:
// made under a name of its own (exclusively, no link followed), given the
// group (where this user may give it) and mode 0660 whatever the umask,
// then renamed into place without replacing anything. The Linux half's
// shared files (the port's queue, the SIM's lock) are made so.
#pragma once

#include <sys/types.h>

#include <string>

// The new file's descriptor, opened with flags (O_RDWR and the like); -1
// with errno when it cannot be made (EEXIST: another made it first).
int CreateGroupFile(const std::string& path, gid_t group, int flags);
