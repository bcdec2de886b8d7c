// A small file of the program's state (what must outlive a run) in a folder
// other users may share: read and replaced whole, never through a link, a
// FIFO or a device under its name, and readable and writable by its owner
// and one group only. A new content appears at once, whole: the next run
// reads either the old one or the new one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cstring.h"
#include "platform/sys_error.h"

// Paths are named as the log's are: the file system's own bytes on Linux,
// code page 1251 on Windows.

// The content of the file at path. False when
// there is none that can be trusted: no such file, a link or anything but a
// regular file of one name, or one that others than its owner and group
// may read or write (failure says which).
bool ReadStateFile(const CString& path, std::string& content, PlatformFailure& failure);

// Puts content in the file at path in place of what it held (or makes it),
// mode 0660 whatever the umask, with the group of the file at groupOf (a
// device, as the system names it: its users) where this user may give it.
// Another user's file in a folder with the sticky bit is written where it
// stands, when the group may write it.
bool ReplaceStateFile(const CString& path, std::string_view content, const std::string& groupOf,
                      PlatformFailure& failure);

// Removes the file at path when it is a regular file (or, another user's
// in a folder with the sticky bit, empties it); true when it says nothing
// any more.
bool RemoveStateFile(const CString& path, PlatformFailure& failure);

// An exclusive hold on a lock file beside the state files, among the
// processes that take it: made when missing (mode 0660 whatever the umask,
// with the group of the file at groupOf where this user may give it), and
// opened only as a regular file of one name that others may not use. The
// hold ends when Release is called, the object goes, or the process ends in
// any way.
class CStateLock {
public:
    CStateLock() = default;
    ~CStateLock() { Release(); }
    CStateLock(const CStateLock&) = delete;
    CStateLock& operator=(const CStateLock&) = delete;

    // Takes the hold at once or not at all: false when another process has
    // it (failure: Held) or the file cannot be used (failure says why).
    bool TryTake(const CString& path, const std::string& groupOf, PlatformFailure& failure);
    void Release();
    bool Held() const { return m_handle != kNone; }

private:
    static constexpr intptr_t kNone = -1;
    intptr_t m_handle = kNone; // a descriptor on POSIX, a HANDLE on Windows
};
