#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/write_whole.h"

namespace {

// O_APPEND: the kernel puts every write at the end of the file, so lines of
// other threads and other runs never overwrite or split each other.
// O_NOFOLLOW: a link planted under the day's name is not opened through.
// O_NONBLOCK: a FIFO or device planted there is never waited on.
constexpr int kAppend = O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A group-writable folder with the set-group-ID bit is shared by its group
// (the packaged /var/log/rivazivov belongs to dialout): a day's file created
// there is made readable and writable for the group whatever the umask, or
// the next user of the group could not add or read that day's lines.
void ShareWithFolderGroup(int fd, const std::string& path)
{
    struct stat folder {};
    struct stat file {};
    if (stat(FolderOf(path).c_str(), &folder) != 0 || fstat(fd, &file) != 0)
        return;
    constexpr mode_t kGroupShare = S_IRGRP | S_IWGRP;
    if ((folder.st_mode & S_ISGID) && (folder.st_mode & S_IWGRP) && (file.st_mode & kGroupShare) != kGroupShare)
        fchmod(fd, (file.st_mode & 07777) | kGroupShare);
}

using Kind = PlatformFailure::Kind;

// What stands under the name, looked at without opening it (O_PATH: no
// device's open, no FIFO's wait): only a regular file of one name is used.
bool IsPlainRegularFile(const char* path, struct stat& found, PlatformFailure& failure)
{
    const int probe = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (probe < 0)
        return Fail(failure, LastSystemFailure());
    const bool known = fstat(probe, &found) == 0;
    const int error = errno;
    close(probe);
    if (!known)
        return Fail(failure, PlatformFailure::System(error));
    if (!S_ISREG(found.st_mode))
        return Fail(failure, PlatformFailure::Of(Kind::NotRegularFile));
    if (found.st_nlink > 1)
        return Fail(failure, PlatformFailure::Of(Kind::OtherNames));
    return true;
}

// The existing day's file, for reading too where the permissions allow (to
// see how it ends). What is opened must be the very file looked at: a name
// swapped meanwhile is refused.
int OpenExisting(const char* path, PlatformFailure& failure)
{
    struct stat looked {};
    if (!IsPlainRegularFile(path, looked, failure))
        return -1;
    int fd = open(path, O_RDWR | kAppend);
    if (fd < 0 && errno == EACCES)
        fd = open(path, O_WRONLY | kAppend);
    if (fd < 0) {
        Fail(failure, {errno == ELOOP ? Kind::NotRegularFile : Kind::System, errno, 0});
        return -1;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino ||
        !S_ISREG(opened.st_mode)) {
        close(fd);
        Fail(failure, PlatformFailure::Of(Kind::NotRegularFile));
        return -1;
    }
    return fd;
}

} // namespace

FileHandle OpenFileForAppend(const CString& path, PlatformFailure& failure)
{
    // O_EXCL: created here or not at all; a name already taken (a link
    // included, dangling or not) is looked at as an existing file.
    int fd = open(path.GetString(), O_RDWR | O_CREAT | O_EXCL | kAppend, 0644);
    if (fd >= 0)
        ShareWithFolderGroup(fd, path.str());
    else if (errno == EEXIST)
        fd = OpenExisting(path.GetString(), failure);
    else
        Fail(failure, LastSystemFailure());
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd < 0 ? kInvalidFileHandle : static_cast<FileHandle>(fd);
}

bool EndsMidLine(FileHandle file)
{
    struct stat found {};
    const int fd = static_cast<int>(file);
    if (file == kInvalidFileHandle || fstat(fd, &found) != 0 || found.st_size == 0)
        return false;
    char last = '\n';
    return pread(fd, &last, 1, found.st_size - 1) == 1 && last != '\n';
}

bool AppendToFile(FileHandle file, std::string_view bytes, PlatformFailure& failure)
{
    if (file == kInvalidFileHandle)
        return Fail(failure, PlatformFailure::System(EBADF));
    if (!WriteWhole(static_cast<int>(file), bytes))
        return Fail(failure, PlatformFailure::System(errno));
    return true;
}
