// The port's state file beside its queue file, in a folder every user may
// write (the system's lock folder): read without following a link or
// waiting on a FIFO, and only from a regular file with one name that this
// user or root owns and nobody else may write; written into a new file of
// its own (O_EXCL) that is then renamed over the old name, so that a reader
// sees the old text or the new, whole.
#include "platform/port_state.h"
#include "platform/linux/write_whole.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/codepage.h"
#include "platform/linux/port_files.h"

namespace {

using Kind = PlatformFailure::Kind;

std::string StatePath(const CString& portName, PlatformFailure& failure)
{
    return PortRunFilePath(Cp1251ToUtf8(portName.str()), ".state", failure);
}

// The first line of a state: the device's change time, which a new device
// under the same name does not share.
std::string DeviceLine(const CString& portName)
{
    struct stat device {};
    if (stat(Cp1251ToUtf8(portName.str()).c_str(), &device) != 0)
        return "device=?\n";
    return "device=" + std::to_string(device.st_ctim.tv_sec) + "." + std::to_string(device.st_ctim.tv_nsec) + "\n";
}

// This user's or root's, a regular file with one name, written by them only.
bool Trusted(const struct stat& file, PlatformFailure& failure)
{
    if (!S_ISREG(file.st_mode))
        return Fail(failure, PlatformFailure::Of(Kind::NotRegularFile));
    if (file.st_nlink != 1)
        return Fail(failure, PlatformFailure::Of(Kind::OtherNames));
    if ((file.st_uid != geteuid() && file.st_uid != 0) || (file.st_mode & (S_IWGRP | S_IWOTH)))
        return Fail(failure, PlatformFailure::System(EPERM));
    if (file.st_size > static_cast<off_t>(kPortStateLimit))
        return Fail(failure, PlatformFailure::Of(Kind::TooLong));
    return true;
}

} // namespace

bool ReadPortState(const CString& portName, std::string& text, PlatformFailure& failure)
{
    text.clear();
    const std::string path = StatePath(portName, failure);
    if (path.empty())
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        return Fail(failure, errno == ELOOP ? PlatformFailure::Of(Kind::NotRegularFile) : LastSystemFailure());
    }
    struct stat file {};
    bool ok = fstat(fd, &file) == 0 ? Trusted(file, failure) : Fail(failure, LastSystemFailure());
    char buffer[kPortStateLimit];
    ssize_t n = 0;
    while (ok && (n = read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || text.size() + static_cast<size_t>(n) > kPortStateLimit) {
            ok = Fail(failure, n < 0 ? LastSystemFailure() : PlatformFailure::Of(Kind::TooLong));
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    const std::string device = DeviceLine(portName);
    if (!ok || text.compare(0, device.size(), device) != 0)
        text.clear(); // another device's, or nothing to be read
    else
        text.erase(0, device.size());
    return ok;
}

bool WritePortState(const CString& portName, const std::string& state, PlatformFailure& failure)
{
    const std::string text = DeviceLine(portName) + state;
    if (text.size() > kPortStateLimit)
        return Fail(failure, PlatformFailure::Of(Kind::TooLong));
    const std::string path = StatePath(portName, failure);
    if (path.empty())
        return false;
    const std::string fresh = path + "." + std::to_string(getpid());
    unlink(fresh.c_str()); // a file of an earlier process with this id, or nothing we may remove
    const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0)
        return Fail(failure, LastSystemFailure());
    bool ok = fchmod(fd, 0644) == 0 && WriteWhole(fd, text);
    if (!ok)
        failure = LastSystemFailure();
    if (close(fd) != 0 && ok)
        ok = Fail(failure, LastSystemFailure());
    if (ok && rename(fresh.c_str(), path.c_str()) != 0)
        ok = Fail(failure, LastSystemFailure());
    if (!ok)
        unlink(fresh.c_str());
    return ok;
}

bool RemovePortState(const CString& portName, PlatformFailure& failure)
{
    const std::string path = StatePath(portName, failure);
    if (path.empty())
        return false;
    struct stat file {};
    if (lstat(path.c_str(), &file) != 0)
        return errno == ENOENT ? true : Fail(failure, LastSystemFailure());
    if (!S_ISREG(file.st_mode) || file.st_uid != geteuid())
        return Fail(failure, PlatformFailure::System(EPERM)); // not ours to remove
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return Fail(failure, LastSystemFailure());
    return true;
}
