#include "platform/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

FileHandle OpenFileForAppend(const CString& path)
{
    // O_APPEND: the kernel puts every write at the end of the file, so lines
    // of other threads and other runs never overwrite or split each other.
    const int fd = open(path.GetString(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    return fd < 0 ? kInvalidFileHandle : static_cast<FileHandle>(fd);
}

bool AppendToFile(FileHandle file, std::string_view bytes)
{
    if (file == kInvalidFileHandle)
        return false;
    ssize_t n;
    do {
        n = write(static_cast<int>(file), bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(bytes.size());
}
