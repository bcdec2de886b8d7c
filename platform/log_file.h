// An append-only file for the log: every write lands whole at the end, even
// with other writers (threads or processes) on the same file.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/cstring.h"

using FileHandle = std::intptr_t;
inline constexpr FileHandle kInvalidFileHandle = -1;

// Opens or creates the file for appending; kInvalidFileHandle on failure.
FileHandle OpenFileForAppend(const CString& path);

// Appends the bytes with one write; false when it did not write them all.
bool AppendToFile(FileHandle file, std::string_view bytes);
