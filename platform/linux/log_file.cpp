#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// O_APPEND: the kernel puts every write at the end of the file, so lines of
// other threads and other runs never overwrite or split each other.
constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A group-writable folder with the set-group-ID bit is shared by its group
// (the packaged /var/log/rivazivov belongs to dialout): a day's file created
// there is made writable for the group too, or the next user of the group
// could not add that day's lines.
void ShareWithFolderGroup(int fd, const std::string& path)
{
    struct stat folder {};
    struct stat file {};
    if (stat(FolderOf(path).c_str(), &folder) != 0 || fstat(fd, &file) != 0)
        return;
    if ((folder.st_mode & S_ISGID) && (folder.st_mode & S_IWGRP) && !(file.st_mode & S_IWGRP))
        fchmod(fd, (file.st_mode & 07777) | S_IWGRP);
}

} // namespace

FileHandle OpenFileForAppend(const CString& path)
{
    int fd = open(path.GetString(), kAppend | O_CREAT | O_EXCL, 0644);
    if (fd >= 0)
        ShareWithFolderGroup(fd, path.str());
    else if (errno == EEXIST)
        fd = open(path.GetString(), kAppend);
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
