// A killed run leaves its exclusive mode (TIOCEXCL) on the line while the
// simulated phone holds the other end. Where a run cannot see every
// process's open files (a container) no run may call that mode stale, and
// the port stays held: tests that go on after a SIGKILL clear it, as the
// administrator would.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace testing_support {

inline void ClearExclusiveMode(const std::string& line)
{
    const int fd = open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    ioctl(fd, TIOCNXCL);
    close(fd);
}

} // namespace testing_support
