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
#include <string>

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
// A process that has ended but not yet been reaped by its parent (a
// zombie, state Z in /proc/PID/stat) holds nothing: its files are closed.
bool Zombie(int pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char stat[512];
    const ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (n <= 0)
        return false;
    stat[n] = '\0';
    // "pid (name) S ...": the name may hold spaces and brackets.
    const char* end = std::strrchr(stat, ')');
    return end && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X');
}

} // namespace

bool IsLiveProcess(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM) && !Zombie(pid); }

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

int PortLockPidOf(const std::string& bytes)
{
    // Text: spaces, one run of digits, then spaces and line feeds only.
    const size_t at = bytes.find_first_not_of(' ');
    const size_t digitsEnd = at == std::string::npos ? at : bytes.find_first_not_of("0123456789", at);
    const bool text =
        at != std::string::npos && digitsEnd != at &&
        (digitsEnd == std::string::npos || bytes.find_first_not_of(" \n", digitsEnd) == std::string::npos);
    if (text) {
        const std::string digits =
            bytes.substr(at, digitsEnd == std::string::npos ? std::string::npos : digitsEnd - at);
        if (digits.size() > 10)
            return 0;
        const long long pid = std::stoll(digits);
        return pid > 0 && pid <= INT_MAX ? static_cast<int>(pid) : 0;
    }
    if (bytes.size() == 4) {
        int pid = 0;
        std::memcpy(&pid, bytes.data(), sizeof pid);
        return pid > 0 ? pid : 0;
    }
    return 0;
}

namespace {

// A lock file as read: only a regular file is judged at all.
struct LockFile {
    bool regular = false;
    int pid = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// O_NOFOLLOW: a link is not read through; O_NONBLOCK: a FIFO is never
// waited on; nothing but a regular file is read.
LockFile ReadLockFile(const std::string& lockPath)
{
    LockFile lock;
    const int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return lock;
    struct stat found {};
    if (fstat(fd, &found) == 0 && S_ISREG(found.st_mode)) {
        lock.regular = true;
        lock.device = found.st_dev;
        lock.inode = found.st_ino;
        // A lock file is a few bytes; more than this is no lock's.
        char text[64];
        ssize_t n;
        do {
            n = read(fd, text, sizeof text);
        } while (n < 0 && errno == EINTR);
        if (n > 0 && n < static_cast<ssize_t>(sizeof text))
            lock.pid = PortLockPidOf(std::string(text, static_cast<size_t>(n)));
    }
    close(fd);
    return lock;
}

// Removes the lock file only while its name still leads to the very file
// that was read: never a link, FIFO or other file put there meanwhile.
void RemoveLockFile(const std::string& lockPath, const LockFile& read)
{
    struct stat now {};
    if (lstat(lockPath.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == read.device &&
        now.st_ino == read.inode)
        unlink(lockPath.c_str());
}

} // namespace

int PortLockPid(const std::string& lockPath) { return ReadLockFile(lockPath).pid; }

int LivePortLockHolder(const std::string& folder, const std::string& devicePath)
{
    const std::string path = LockPath(folder, devicePath);
    if (path.empty())
        return 0;
    const LockFile lock = ReadLockFile(path);
    if (!lock.regular)
        return 0;
    if (IsLiveProcess(lock.pid))
        return lock.pid;
    // A lock that names no live process (or none at all) is stale.
    RemoveLockFile(path, lock);
    return 0;
}

std::string CreatePortLock(const std::string& folder, const std::string& devicePath, PlatformFailure& failure)
{
    // Empty when the device's path did not resolve: realpath's error.
    const std::string path = LockPath(folder, devicePath);
    if (path.empty()) {
        failure = LastSystemFailure();
        return {};
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        failure = LastSystemFailure();
        return {};
    }
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    const ssize_t written = write(fd, text, static_cast<size_t>(length));
    if (written != length)
        failure = PlatformFailure::System(written < 0 ? errno : EIO);
    close(fd);
    if (written != length) {
        unlink(path.c_str());
        return {};
    }
    return path;
}

void RemovePortLock(const std::string& lockPath)
{
    if (lockPath.empty())
        return;
    const LockFile lock = ReadLockFile(lockPath);
    if (lock.regular && lock.pid == static_cast<int>(getpid()))
        RemoveLockFile(lockPath, lock);
}
