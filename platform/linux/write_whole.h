// Writing every byte to a file descriptor, the Linux half's files' one way.
#pragma once

#include <cerrno>
#include <string_view>

#include <unistd.h>

// False with errno set (EIO for a write that took nothing) when not every
// byte went; a write a signal cut short goes on.
inline bool WriteWhole(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}
