// Names are code page 1251 paths, as the log's; a reparse point (a link or
// junction) under the name is opened as itself and refused.
#include "platform/state_file.h"

#include <random>

#include "platform/win32/windows_api.h"

namespace {

using Kind = PlatformFailure::Kind;

// Size of the read buffer and an exclusive bound: 4095 bytes are accepted, 4096 are not, because a
// full buffer cannot tell whether more follows. Content given to ReplaceStateFile has to stay
// below it to be readable again.
constexpr DWORD kLimit = 4096;

} // namespace

// Sets content only on success; on failure the caller's string keeps its old value.
bool ReadStateFile(const CString& name, std::string& content, PlatformFailure& failure)
{
    const std::string& path = name.str();
    // Write sharing is left out, so the open fails while someone has the file open for writing,
    // and no writer can open it during the read.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Fail(failure, LastSystemFailure());
    BY_HANDLE_FILE_INFORMATION info{};
    // The checks look at the open handle, not at the name again, so they concern the very file
    // that is read.
    bool trusted = GetFileInformationByHandle(file, &info) != 0;
    if (!trusted)
        failure = LastSystemFailure();
    else if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        trusted = Fail(failure, PlatformFailure::Of(Kind::NotRegularFile));
    else if (info.nNumberOfLinks != 1)
        trusted = Fail(failure, PlatformFailure::Of(Kind::OtherNames));
    char buffer[kLimit];
    DWORD n = 0;
    if (trusted && !ReadFile(file, buffer, kLimit, &n, nullptr))
        trusted = Fail(failure, LastSystemFailure());
    CloseHandle(file);
    if (trusted && n >= kLimit)
        trusted = Fail(failure, PlatformFailure::Of(Kind::TooLong));
    if (trusted)
        content.assign(buffer, n);
    return trusted;
}

// The file takes the folder's permissions; written under a name of its own
// and moved over the old one once flushed.
bool ReplaceStateFile(const CString& name, std::string_view content, const std::string&, PlatformFailure& failure)
{
    const std::string& path = name.str();
    // The draft lies beside the target, for example "state.4120.77" for "state", so the move stays
    // on one volume. The old content remains under its name until then.
    const std::string draft =
        path + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(std::random_device()());
    const HANDLE file =
        CreateFileA(draft.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Fail(failure, LastSystemFailure());
    DWORD written = 0;
    // A short write counts as failure, and the flush comes before the move so that the new name
    // does not stand for data still in the cache.
    bool done = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                written == content.size() && FlushFileBuffers(file);
    if (!done)
        failure = LastSystemFailure();
    // Opened without sharing, the draft must be closed before it can be moved.
    CloseHandle(file);
    // Unlike the spool's WriteNew, this replaces an existing file.
    if (done && !MoveFileExA(draft.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failure = LastSystemFailure();
        done = false;
    }
    if (!done)
        DeleteFileA(draft.c_str());
    return done;
}

bool RemoveStateFile(const CString& name, PlatformFailure& failure)
{
    const std::string& path = name.str();
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // A file or folder that is already missing counts as removed, so a repeated call succeeds.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND
                   ? true
                   : Fail(failure, LastSystemFailure());
    if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        return Fail(failure, PlatformFailure::Of(Kind::NotRegularFile));
    return DeleteFileA(path.c_str()) ? true : Fail(failure, LastSystemFailure());
}

// Share modes let every run open it; LockFileEx holds its first byte.
bool CStateLock::TryTake(const CString& path, const std::string&, PlatformFailure& failure)
{
    // The earlier lock goes first, even if the new attempt then fails. Otherwise taking the same
    // path again would collide with this object's own handle.
    Release();
    const HANDLE file = CreateFileA(path.str().c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Fail(failure, LastSystemFailure());
    BY_HANDLE_FILE_INFORMATION info{};
    bool usable = GetFileInformationByHandle(file, &info) != 0;
    if (!usable)
        failure = LastSystemFailure();
    else if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        usable = Fail(failure, PlatformFailure::Of(Kind::NotRegularFile));
    OVERLAPPED at{};
    // Does not wait: a byte locked through another handle gives Held at once. The error is read
    // before CloseHandle below can change it.
    if (usable && !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        failure = GetLastError() == ERROR_LOCK_VIOLATION ? PlatformFailure::Of(Kind::Held) : LastSystemFailure();
        usable = false;
    }
    if (!usable) {
        CloseHandle(file);
        return false;
    }
    // From here the object owns the handle, kept as an integer until Release; on the failure paths
    // m_handle stays kNone.
    m_handle = reinterpret_cast<intptr_t>(file);
    return true;
}

void CStateLock::Release()
{
    if (m_handle != kNone)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle)); // the lock goes with it
    // Marks the handle as gone, so a second Release does not close it again.
    m_handle = kNone;
}
