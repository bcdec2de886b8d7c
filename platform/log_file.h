// An append-only file for the log: every write lands whole at the end, even
// with other writers (threads or processes) on the same file. The file is
// opened by a name others may plant (a shared log folder): a link, a FIFO,
// a device or a folder under that name is never opened through, waited on
// or written to.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/cstring.h"
#include "platform/sys_error.h"

using FileHandle = std::intptr_t;
inline constexpr FileHandle kInvalidFileHandle = -1;

// Opens or creates the file for appending, never through a link in its last
// component and never blocking; only a regular file is used. A file made in
// a folder shared by its group (set-group-ID, group-writable) is readable and
// writable by that group whatever the umask. kInvalidFileHandle on failure:
// System, NotRegularFile (a link, FIFO, device or folder) or OtherNames.
FileHandle OpenFileForAppend(const CString& path, PlatformFailure& failure);

// True when the file holds bytes and its last one is not a line feed (a
// line torn by an earlier failed write).
bool EndsMidLine(FileHandle file);

// Appends all the bytes (a write cut short goes on with the rest); false
// when they did not all go.
bool AppendToFile(FileHandle file, std::string_view bytes, PlatformFailure& failure);
