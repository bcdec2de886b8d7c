#include "platform/state_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/linux/group_file.h"
#include "platform/linux/write_whole.h"

namespace {

using Kind = PlatformFailure::Kind;

constexpr int kRead = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
constexpr size_t kLimit = 4096; // a state file is a line or two

bool Trusted(const struct stat& file, PlatformFailure& failure)
{
    if (!S_ISREG(file.st_mode))
        return Fail(failure, PlatformFailure::Of(Kind::NotRegularFile));
    if (file.st_nlink != 1)
        return Fail(failure, PlatformFailure::Of(Kind::OtherNames));
    if ((file.st_mode & 07007) != 0)
        return Fail(failure, PlatformFailure::Of(Kind::OpenToOthers));
    return true;
}

// What stands under the name is looked at before it is opened (O_PATH: no
// device's open, no FIFO's wait), then that same file is opened through
// its descriptor, so that nothing put under the name in between is. -1
// when it is not a regular file of one name that others may not use
// (failure says why).
int OpenTrusted(const std::string& path, int flags, PlatformFailure& failure)
{
    const int probe = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (probe < 0) {
        failure = PlatformFailure::System(errno);
        return -1;
    }
    struct stat looked {};
    const bool looks = fstat(probe, &looked) == 0 ? Trusted(looked, failure) : Fail(failure, LastSystemFailure());
    if (!looks) {
        close(probe);
        return -1;
    }
    // The descriptor's name in /proc is a link that leads to the file itself.
    int fd = open(("/proc/self/fd/" + std::to_string(probe)).c_str(), flags & ~O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) // no /proc: by its name, checked below
        fd = open(path.c_str(), flags | O_NOFOLLOW);
    const int error = errno;
    close(probe);
    if (fd < 0) {
        failure = {error == ELOOP ? Kind::NotRegularFile : Kind::System, error, 0};
        return -1;
    }
    struct stat file {};
    bool trusted = fstat(fd, &file) == 0 ? Trusted(file, failure) : Fail(failure, LastSystemFailure());
    if (trusted && (file.st_dev != looked.st_dev || file.st_ino != looked.st_ino))
        trusted = Fail(failure, PlatformFailure::Of(Kind::NotRegularFile));
    if (!trusted) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool ReadStateFile(const CString& name, std::string& content, PlatformFailure& failure)
{
    const int fd = OpenTrusted(name.str(), kRead, failure);
    if (fd < 0)
        return false;
    content.clear();
    char buffer[kLimit];
    ssize_t n = 0;
    bool trusted = true;
    while (trusted && content.size() < kLimit && (n = read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            trusted = Fail(failure, LastSystemFailure());
        else
            content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (trusted && content.size() >= kLimit)
        trusted = Fail(failure, PlatformFailure::Of(Kind::TooLong));
    return trusted;
}

namespace {

// Another user's file under the name, in a folder with the sticky bit (the
// packaged log folder): it may not be renamed over or removed, but the
// group may write it. Its content is replaced where it stands, when it is
// one this run can trust.
bool RewriteInPlace(const std::string& path, std::string_view content, PlatformFailure& failure)
{
    const int fd = OpenTrusted(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, failure);
    if (fd < 0)
        return false;
    bool done = true;
    if (!(ftruncate(fd, 0) == 0 && WriteWhole(fd, content) && fsync(fd) == 0))
        done = Fail(failure, LastSystemFailure());
    close(fd);
    return done;
}

} // namespace

// Written under a name of its own, flushed to the disk, then renamed over
// the old one: a crash or a reader in between sees either content whole.
bool ReplaceStateFile(const CString& name, std::string_view content, const std::string& groupOf,
                      PlatformFailure& failure)
{
    const std::string& path = name.str();
    const std::string draft = path + "." + std::to_string(getpid()) + "." + std::to_string(std::random_device()());
    const int fd = open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0)
        return Fail(failure, LastSystemFailure());
    struct stat device {};
    if (!groupOf.empty() && stat(groupOf.c_str(), &device) == 0)
        (void)!fchown(fd, static_cast<uid_t>(-1), device.st_gid);
    bool done = fchmod(fd, 0660) == 0 && WriteWhole(fd, content) && fsync(fd) == 0;
    const int error = done ? 0 : (errno != 0 ? errno : EIO);
    close(fd);
    if (done && rename(draft.c_str(), path.c_str()) == 0)
        return true;
    const int renameError = errno;
    unlink(draft.c_str());
    if (done && (renameError == EPERM || renameError == EACCES))
        return RewriteInPlace(path, content, failure);
    failure = PlatformFailure::System(done ? renameError : error);
    return false;
}

// Another user's file in a sticky folder cannot be removed: emptied, it
// says nothing.
bool RemoveStateFile(const CString& name, PlatformFailure& failure)
{
    const std::string& path = name.str();
    struct stat found {};
    if (lstat(path.c_str(), &found) != 0)
        return errno == ENOENT ? true : Fail(failure, LastSystemFailure());
    if (!S_ISREG(found.st_mode))
        return Fail(failure, PlatformFailure::Of(Kind::NotRegularFile));
    if (unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    if (errno != EPERM && errno != EACCES)
        return Fail(failure, LastSystemFailure());
    return RewriteInPlace(path, {}, failure);
}

int CreateGroupFile(const std::string& path, gid_t group, int flags)
{
    const std::string draft = path + "." + std::to_string(getpid()) + "." + std::to_string(std::random_device()());
    const int fd = open(draft.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    (void)!fchown(fd, static_cast<uid_t>(-1), group);
    if (fchmod(fd, 0660) == 0 && renameat2(AT_FDCWD, draft.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return fd;
    const int error = errno;
    unlink(draft.c_str());
    close(fd);
    errno = error;
    return -1;
}

namespace {

// The lock file, or the one another made first.
int OpenLockFile(const std::string& path, const std::string& groupOf, PlatformFailure& failure)
{
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = OpenTrusted(path, kFlags, failure);
    if (fd >= 0 || failure.kind != Kind::System || failure.code != ENOENT)
        return fd;
    struct stat device {};
    const gid_t group =
        !groupOf.empty() && stat(groupOf.c_str(), &device) == 0 ? device.st_gid : static_cast<gid_t>(-1);
    fd = CreateGroupFile(path, group, kFlags);
    if (fd >= 0)
        return fd;
    if (errno != EEXIST) {
        failure = LastSystemFailure();
        return -1;
    }
    return OpenTrusted(path, kFlags, failure);
}

} // namespace

bool CStateLock::TryTake(const CString& path, const std::string& groupOf, PlatformFailure& failure)
{
    Release();
    const int fd = OpenLockFile(path.str(), groupOf, failure);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        failure = errno == EWOULDBLOCK ? PlatformFailure::Of(Kind::Held) : LastSystemFailure();
        close(fd);
        return false;
    }
    m_handle = fd;
    return true;
}

void CStateLock::Release()
{
    if (m_handle != kNone)
        close(static_cast<int>(m_handle)); // the hold goes with it
    m_handle = kNone;
}
