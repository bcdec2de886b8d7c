// A small file of the program's state (what must outlive a run) in a folder
// other users may share: read and replaced whole, never through a link, a
// FIFO or a device under its name, and readable and writable by its owner
// and one group only. A new content appears at once, whole: the next run
// reads either the old one or the new one.
#pragma once

#include <string>
#include <string_view>

#include "platform/sys_error.h"

// The content of the file at path (as the file system names it). False when
// there is none that can be trusted: no such file, a link or anything but a
// regular file of one name, or one that others than its owner and group
// may read or write (failure says which).
bool ReadStateFile(const std::string& path, std::string& content, PlatformFailure& failure);

// Puts content in the file at path in place of what it held (or makes it),
// mode 0660 whatever the umask, with the group of the file at groupOf (a
// device: its users) where this user may give it.
bool ReplaceStateFile(const std::string& path, std::string_view content, const std::string& groupOf,
                      PlatformFailure& failure);

// Removes the file at path when it is a regular file; true when none is
// left there.
bool RemoveStateFile(const std::string& path, PlatformFailure& failure);
