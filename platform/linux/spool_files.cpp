// Every entry is reached through the folder's descriptor (openat and its
// kin), so the folder cannot be swapped for another under a running sender;
// files are opened without following links and without waiting, and used
// only when fstat says they are regular files of one name. Locks are
// open-file-description locks: the kernel drops them when the file is
// closed, and F_OFD_GETLK asks about one without taking it.
#include "platform/spool_files.h"
#include "platform/linux/write_whole.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace {

using Kind = PlatformFailure::Kind;

// O_NOFOLLOW makes the open of a symbolic link fail with ELOOP, which OpenSpoolEntry reports as
// NotRegularFile. O_NONBLOCK matters for a FIFO, whose open would otherwise wait for a writer.
constexpr int kSpoolRead = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
// Without O_CREAT a missing entry is an error, not a new file. O_APPEND puts each write at the
// current end, even when another process has added to the file since the open.
constexpr int kSpoolAppend = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
// The umask cuts this mode when a file is created: under 022 it becomes 0640. Share sets the full
// 0660 again in a shared folder.
constexpr mode_t kSpoolFileMode = 0660;

bool IsSpoolEntryName(const std::string& name)
{
    // A slash would let openat leave the folder, and an absolute path ignores the folder's
    // descriptor altogether.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool SpoolFailed(PlatformFailure& failure) { return Fail(failure, LastSystemFailure()); }

// Only a regular file of one name: a hard link to another user's file is
// never read as a message, nor written through.
bool IsSoleSpoolFile(int fd, struct stat& found, PlatformFailure& failure)
{
    if (fstat(fd, &found) != 0)
        return SpoolFailed(failure);
    if (!S_ISREG(found.st_mode))
        return Fail(failure, PlatformFailure::Of(Kind::NotRegularFile));
    // A count of 0 is refused too: the entry was removed after it was opened. A message WriteNew
    // has linked but not yet freed of its temporary name counts 2.
    if (found.st_nlink != 1)
        return Fail(failure, PlatformFailure::Of(Kind::OtherNames));
    return true;
}

// Returns a descriptor the caller must close, or -1 with failure filled in. The checks run on the
// open descriptor, so the file checked is the file used.
int OpenSpoolEntry(int folder, const std::string& name, int flags, PlatformFailure& failure)
{
    if (!IsSpoolEntryName(name)) {
        Fail(failure, PlatformFailure::System(EINVAL));
        return -1;
    }
    const int fd = openat(folder, name.c_str(), flags, kSpoolFileMode);
    if (fd < 0) {
        failure = {errno == ELOOP ? Kind::NotRegularFile : Kind::System, errno, 0};
        return -1;
    }
    struct stat found {};
    if (!IsSoleSpoolFile(fd, found, failure)) {
        close(fd);
        return -1;
    }
    return fd;
}

struct flock WholeSpoolFile(short type)
{
    // The zeros count: l_start 0 with l_len 0 covers the file to its end however far it grows, and
    // the F_OFD commands require l_pid to be 0.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

int MoveNoReplace(int folder, const std::string& from, const std::string& to)
{
    // An existing target makes this fail with EEXIST and leaves both entries as they were.
    return static_cast<int>(syscall(SYS_renameat2, folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE));
}

} // namespace

struct CSpoolFolder::State {
    // Until Open succeeds this stays -1, and calls relative to it fail with EBADF.
    int folder = -1;
    // A folder shared by its group (set-group-ID, group-writable): every
    // file made in it is readable and writable by the group.
    bool shared = false;
    ~State()
    {
        if (folder >= 0)
            close(folder);
    }
    void Share(int fd) const
    {
        if (shared)
            fchmod(fd, kSpoolFileMode);
    }
};

// Owns the descriptor that carries the lock. A forked child shares the same open file description,
// so the lock lasts until its copy is closed too, at the latest by O_CLOEXEC on exec.
struct CSpoolFolder::CLock::State {
    int fd = -1;
    ~State()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The special members are defined here because destroying a State needs its complete type, which
// the header does not have.
CSpoolFolder::CLock::CLock() = default;
CSpoolFolder::CLock::~CLock() = default;
CSpoolFolder::CLock::CLock(CLock&&) noexcept = default;
CSpoolFolder::CLock& CSpoolFolder::CLock::operator=(CLock&&) noexcept = default;
bool CSpoolFolder::CLock::Held() const { return m_state && m_state->fd >= 0; }
void CSpoolFolder::CLock::Release() { m_state.reset(); }

CSpoolFolder::CSpoolFolder() : m_state(std::make_unique<State>()) {}
CSpoolFolder::~CSpoolFolder() = default;

bool CSpoolFolder::Open(const CString& path, bool create, PlatformFailure& failure)
{
    // EEXIST also covers a plain file under that name; O_DIRECTORY in the open below then refuses
    // it.
    if (create && mkdir(path.str().c_str(), 0775) != 0 && errno != EEXIST)
        return SpoolFailed(failure);
    const int fd = open(path.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return SpoolFailed(failure);
    struct stat found {};
    if (fstat(fd, &found) != 0) {
        close(fd);
        return SpoolFailed(failure);
    }
    m_state->folder = fd;
    // Both bits are needed: mode 02775 counts as shared, 0775 and 02755 do not.
    m_state->shared = (found.st_mode & S_ISGID) && (found.st_mode & S_IWGRP);
    return true;
}

std::vector<std::string> CSpoolFolder::Names() const
{
    std::vector<std::string> names;
    // A fresh open of "." has its own read position, so each listing starts at the first entry,
    // and closedir closes this descriptor rather than the folder's.
    const int fd = openat(m_state->folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return names;
    }
    // Names come in the file system's order, with lock files and WriteNew's temporaries among
    // them.
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (IsSpoolEntryName(name))
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

bool CSpoolFolder::WriteNew(const std::string& name, std::string_view bytes, PlatformFailure& failure)
{
    if (!IsSpoolEntryName(name))
        return Fail(failure, PlatformFailure::System(EINVAL));
    const std::string temporary = ".new-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device()());
    const int fd = openat(m_state->folder, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, kSpoolFileMode);
    if (fd < 0)
        return SpoolFailed(failure);
    m_state->Share(fd);
    // The content is flushed before the entry gets its real name, so a crash cannot leave that
    // name on a half-written message.
    bool written = WriteWhole(fd, bytes) && fsync(fd) == 0;
    if (!written)
        failure = LastSystemFailure();
    close(fd);
    // link(2) never replaces an entry: two messages can never meet under one
    // name. A file system without hard links (FAT on a router's stick) has
    // the same from renameat2's RENAME_NOREPLACE.
    if (written && linkat(m_state->folder, temporary.c_str(), m_state->folder, name.c_str(), 0) != 0) {
        // EEXIST is not in this list: a name already taken fails at once, without trying the
        // rename.
        const bool noLinks = errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP;
        // The rename uses up the temporary name, so this path returns before the unlinkat below.
        if (noLinks && MoveNoReplace(m_state->folder, temporary, name) == 0) {
            fsync(m_state->folder);
            return true;
        }
        failure = LastSystemFailure();
        written = false;
    }
    // Runs on success and failure alike. After a successful link it brings the count back to 1,
    // without which IsSoleSpoolFile would refuse the message.
    unlinkat(m_state->folder, temporary.c_str(), 0);
    // If the folder cannot be flushed the new entry is withdrawn, so that a caller told of failure
    // can send again without making a duplicate.
    if (written && fsync(m_state->folder) != 0) {
        failure = LastSystemFailure();
        unlinkat(m_state->folder, name.c_str(), 0);
        written = false;
    }
    return written;
}

bool CSpoolFolder::Read(const std::string& name, size_t limit, std::string& bytes, PlatformFailure& failure) const
{
    const int fd = OpenSpoolEntry(m_state->folder, name, kSpoolRead, failure);
    if (fd < 0)
        return false;
    struct stat found {};
    fstat(fd, &found);
    // A size equal to the limit passes: with a limit of 100, 100 bytes are read and 101 are
    // TooLong. The caller's bytes are still untouched here.
    if (static_cast<size_t>(found.st_size) > limit) {
        close(fd);
        return Fail(failure, PlatformFailure::Of(Kind::TooLong));
    }
    bytes.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = LastSystemFailure();
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
        // Checked again because the file may grow while it is read; the text exceeds the limit by
        // at most one buffer before the loop stops.
        if (bytes.size() > limit) {
            close(fd);
            return Fail(failure, PlatformFailure::Of(Kind::TooLong));
        }
    }
    close(fd);
    return true;
}

bool CSpoolFolder::Append(const std::string& name, std::string_view bytes, PlatformFailure& failure)
{
    const int fd = OpenSpoolEntry(m_state->folder, name, kSpoolAppend, failure);
    if (fd < 0)
        return false;
    // False does not mean the file is unchanged: when only the flush fails, the bytes have already
    // been appended.
    const bool written = WriteWhole(fd, bytes) && fdatasync(fd) == 0;
    if (!written)
        failure = LastSystemFailure();
    close(fd);
    return written;
}

bool CSpoolFolder::Rename(const std::string& from, const std::string& to, PlatformFailure& failure)
{
    if (!IsSpoolEntryName(from) || !IsSpoolEntryName(to))
        return Fail(failure, PlatformFailure::System(EINVAL));
    // When two processes rename the same entry, one succeeds and the other gets ENOENT, so a
    // rename can serve to claim a message.
    if (MoveNoReplace(m_state->folder, from, to) != 0)
        return SpoolFailed(failure);
    fsync(m_state->folder);
    return true;
}

bool CSpoolFolder::Remove(const std::string& name, PlatformFailure& failure)
{
    if (!IsSpoolEntryName(name))
        return Fail(failure, PlatformFailure::System(EINVAL));
    // Works on the entry itself without opening it; a missing name is a failure with ENOENT.
    if (unlinkat(m_state->folder, name.c_str(), 0) != 0)
        return SpoolFailed(failure);
    fsync(m_state->folder);
    return true;
}

bool CSpoolFolder::TryLock(const std::string& name, CLock& lock, PlatformFailure& failure)
{
    // A write lock needs a descriptor open for writing, hence O_RDWR. The file is made when
    // missing and stays after the lock is released.
    const int fd = OpenSpoolEntry(m_state->folder, name,
                                  O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, failure);
    if (fd < 0)
        return false;
    m_state->Share(fd);
    struct flock whole = WholeSpoolFile(F_WRLCK);
    // The lock belongs to this open, not to the process: a second TryLock on the name from the
    // same process is refused as Held as well.
    if (fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        const int error = errno;
        close(fd);
        return Fail(failure, error == EAGAIN || error == EACCES ? PlatformFailure::Of(Kind::Held)
                                                                : PlatformFailure::System(error));
    }
    // Only now is a lock the caller's object already held let go; a failed attempt leaves it in
    // place.
    lock.m_state = std::make_unique<CLock::State>();
    lock.m_state->fd = fd;
    return true;
}

bool CSpoolFolder::IsLocked(const std::string& name)
{
    PlatformFailure failure;
    const int fd = OpenSpoolEntry(m_state->folder, name, kSpoolRead, failure);
    if (fd < 0)
        return false;
    // Asking about a write lock finds read and write locks alike. The kernel changes l_type to
    // F_UNLCK when nothing conflicts, and a lock held through this process's own CLock counts as
    // held.
    struct flock asked = WholeSpoolFile(F_WRLCK);
    const bool held = fcntl(fd, F_OFD_GETLK, &asked) == 0 && asked.l_type != F_UNLCK;
    close(fd);
    return held;
}
