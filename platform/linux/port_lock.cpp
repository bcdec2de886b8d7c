#include "platform/port_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kLockFolders[] = {"/var/lock", "/run/lock"};
constexpr const char kDevices[] = "/dev/";

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string LockPath(const std::string& folder, const std::string& devicePath)
{
    const std::string name = PortLockName(devicePath);
    return name.empty() ? std::string() : folder + "/" + name;
}

// kill(pid, 0) tells whether the process exists; EPERM says it does, but
// is someone else's.
bool ProcessAlive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

} // namespace

std::vector<std::string> PortLockFolders()
{
    std::vector<std::string> folders;
    std::vector<std::string> seen;
    for (const char* folder : kLockFolders) {
        const std::string real = RealPath(folder);
        bool known = real.empty();
        for (const std::string& other : seen)
            known = known || other == real;
        if (known)
            continue;
        seen.push_back(real);
        folders.push_back(folder);
    }
    return folders;
}

std::string PortLockName(const std::string& devicePath)
{
    std::string device = RealPath(devicePath);
    if (device.empty())
        return {};
    if (device.compare(0, sizeof kDevices - 1, kDevices) == 0)
        device.erase(0, sizeof kDevices - 1);
    else
        device.erase(0, 1);
    for (char& c : device)
        if (c == '/')
            c = '_';
    return "LCK.." + device;
}

// Ten ASCII digits and a line feed (the usual form), or the four-byte
// binary number of old UUCP.
int PortLockPid(const std::string& lockPath)
{
    const int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    char text[32] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n == 4 && (text[0] < ' ' || text[3] < ' ')) {
        int pid = 0;
        std::memcpy(&pid, text, sizeof pid);
        return pid > 0 ? pid : 0;
    }
    if (n <= 0)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 && pid <= INT_MAX ? static_cast<int>(pid) : 0;
}

int LivePortLockHolder(const std::string& folder, const std::string& devicePath)
{
    const std::string path = LockPath(folder, devicePath);
    if (path.empty() || access(path.c_str(), F_OK) != 0)
        return 0;
    const int pid = PortLockPid(path);
    if (ProcessAlive(pid))
        return pid;
    // A lock that names no live process (or none at all) is stale.
    unlink(path.c_str());
    return 0;
}

std::string CreatePortLock(const std::string& folder, const std::string& devicePath)
{
    const std::string path = LockPath(folder, devicePath);
    if (path.empty())
        return {};
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return {};
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    const bool written = write(fd, text, static_cast<size_t>(length)) == length;
    close(fd);
    if (!written) {
        unlink(path.c_str());
        return {};
    }
    return path;
}

void RemovePortLock(const std::string& lockPath)
{
    if (!lockPath.empty() && PortLockPid(lockPath) == static_cast<int>(getpid()))
        unlink(lockPath.c_str());
}
