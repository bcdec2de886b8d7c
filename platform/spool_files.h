// The spool's folder: small files that several users and a root process
// share, so every name in it may have been planted by someone else. Files
// are named by plain names inside the folder (no separators); a file is
// written whole under a temporary name and renamed in, so it is either
// there complete or not at all, and survives a power cut once the call has
// returned. Nothing here follows a link, opens a FIFO or device, or blocks.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cstring.h"
#include "platform/sys_error.h"

class CSpoolFolder {
public:
    CSpoolFolder();
    ~CSpoolFolder();
    CSpoolFolder(const CSpoolFolder&) = delete;
    CSpoolFolder& operator=(const CSpoolFolder&) = delete;

    // Opens the folder, making it (and no parent) when create is set.
    bool Open(const CString& path, bool create, PlatformFailure& failure);

    // The names in the folder, in no order.
    std::vector<std::string> Names() const;

    // Writes bytes under a new name, durably: a temporary name, synced,
    // renamed to name (never over an existing one), the folder synced.
    // Nothing is left behind when it fails.
    bool WriteNew(const std::string& name, std::string_view bytes, PlatformFailure& failure);

    // The whole file when it is a regular file of one name, at most limit
    // bytes: NotRegularFile (a link, FIFO, device, folder), OtherNames (a
    // hard link), TooLong, or System (ENOENT: gone).
    bool Read(const std::string& name, size_t limit, std::string& bytes, PlatformFailure& failure) const;

    // Appends bytes at the end of the file, synced before it returns; the
    // same files only as Read.
    bool Append(const std::string& name, std::string_view bytes, PlatformFailure& failure);

    // Renames within the folder (any kind of entry, never through it),
    // the folder synced; an entry under to is not replaced.
    bool Rename(const std::string& from, const std::string& to, PlatformFailure& failure);
    bool Remove(const std::string& name, PlatformFailure& failure);

    // A lock on the named file (made when missing), held while the handle
    // lives and dropped by the system when the process ends, however.
    class CLock {
    public:
        CLock();
        ~CLock();
        CLock(CLock&&) noexcept;
        CLock& operator=(CLock&&) noexcept;
        bool Held() const;
        void Release();
        struct State;

    private:
        friend class CSpoolFolder;
        std::unique_ptr<State> m_state;
    };
    // Takes the lock without waiting; false when another process holds it
    // (failure Held) or the file cannot be used.
    bool TryLock(const std::string& name, CLock& lock, PlatformFailure& failure);
    // Whether another process holds the lock now; where that cannot be
    // asked without taking it, the lock is taken and given back at once.
    bool IsLocked(const std::string& name);

    struct State;

private:
    std::unique_ptr<State> m_state;
};
