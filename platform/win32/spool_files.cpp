// The spool on Windows: entries named inside one folder, a reparse point
// (symbolic link, junction) under a name never opened through, only plain
// disk files of one name used; a file is made under a temporary name,
// flushed and moved in with write-through. The sender's lock is a byte
// range lock, which the system drops when the process ends.
#include "platform/spool_files.h"

#include <random>

#include "platform/win32/windows_api.h"

namespace {

using Kind = PlatformFailure::Kind;

// Delete sharing lets another handle rename or remove an entry while it is open here. Read and
// write sharing let a second TryLock get as far as LockFileEx, where a taken lock shows as a lock
// violation, not as a sharing violation from the open.
constexpr DWORD kSpoolShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The name is joined to the folder by a backslash, so a separator would lead out of the folder,
// and a colon could name a drive or an alternate stream: "a\b", "C:x" and "job:x" are all refused.
bool IsSpoolEntryName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

// Reads the thread's last error, so it has to run before CloseHandle or another system call can
// overwrite that value.
bool SpoolFailed(PlatformFailure& failure)
{
    return Fail(failure, PlatformFailure::System(static_cast<int>(GetLastError())));
}

// A folder or reparse point under the name is not opened at all.
bool IsPlainSpoolEntry(const std::string& path, PlatformFailure& failure)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true; // the open says why, or makes it
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return Fail(failure, PlatformFailure::Of(Kind::NotRegularFile));
    return true;
}

// Checks twice: by name before the open, then on the open handle, because the entry under the name
// may change in between. On failure no handle stays open and failure holds the reason.
HANDLE OpenSpoolEntry(const std::string& path, DWORD access, DWORD disposition, PlatformFailure& failure)
{
    if (!IsPlainSpoolEntry(path, failure))
        return INVALID_HANDLE_VALUE;
    // With FILE_FLAG_OPEN_REPARSE_POINT a link is opened as itself, so the attributes read below
    // are the link's own and not its target's.
    HANDLE file = CreateFileA(path.c_str(), access, kSpoolShare, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SpoolFailed(failure);
        return file;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    PlatformFailure why;
    // The type test turns away devices, which a reserved name such as NUL can open although it
    // passes the name check. A link count of 2 means the same file is also reachable by another
    // name, reported apart as OtherNames.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        why = PlatformFailure::Of(Kind::NotRegularFile);
    else if (info.nNumberOfLinks != 1)
        why = PlatformFailure::Of(Kind::OtherNames);
    else
        return file;
    CloseHandle(file);
    failure = why;
    return INVALID_HANDLE_VALUE;
}

// Writes in pieces of at most 1 MiB, so each length fits a DWORD: 2,500,000 bytes go as 1,048,576,
// 1,048,576 and 402,848. Empty input succeeds without a write.
bool WriteWholeSpoolFile(HANDLE file, std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 20));
        // A write that reports success but takes nothing counts as a failure; otherwise the loop
        // would not end.
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

} // namespace

struct CSpoolFolder::State {
    std::string folder;
    // Joins without checking; methods given an entry name run IsSpoolEntryName first.
    std::string PathOf(const std::string& name) const { return folder + "\\" + name; }
};

// Owns the open handle whose byte range is locked; closing the handle is what gives the lock up.
struct CSpoolFolder::CLock::State {
    HANDLE file = INVALID_HANDLE_VALUE;
    ~State()
    {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
};

// The special members are defined after State, since destroying what m_state holds needs the
// complete type.
CSpoolFolder::CLock::CLock() = default;
CSpoolFolder::CLock::~CLock() = default;
CSpoolFolder::CLock::CLock(CLock&&) noexcept = default;
// Assigning over a held lock closes its handle, and the source is left holding nothing.
CSpoolFolder::CLock& CSpoolFolder::CLock::operator=(CLock&&) noexcept = default;
bool CSpoolFolder::CLock::Held() const { return m_state && m_state->file != INVALID_HANDLE_VALUE; }
void CSpoolFolder::CLock::Release() { m_state.reset(); }

CSpoolFolder::CSpoolFolder() : m_state(std::make_unique<State>()) {}
CSpoolFolder::~CSpoolFolder() = default;

// The folder is stored only after each check has passed, so a failed Open leaves the earlier one
// in use.
bool CSpoolFolder::Open(const CString& path, bool create, PlatformFailure& failure)
{
    // An existing entry is accepted at this point, and the attribute test below tells a folder
    // from a file of that name. Only the last part of the path is created.
    if (create && !CreateDirectoryA(path.str().c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return SpoolFailed(failure);
    const DWORD attributes = GetFileAttributesA(path.str().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return SpoolFailed(failure);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fail(failure, PlatformFailure::System(ERROR_DIRECTORY));
    m_state->folder = path.str();
    return true;
}

// Lists names without opening them, in the order the file system gives, subfolders included; Read
// may still refuse one. A search that cannot start gives an empty list.
std::vector<std::string> CSpoolFolder::Names() const
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(m_state->PathOf("*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = found.cFileName;
        if (IsSpoolEntryName(name))
            names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

bool CSpoolFolder::WriteNew(const std::string& name, std::string_view bytes, PlatformFailure& failure)
{
    if (!IsSpoolEntryName(name))
        return Fail(failure, PlatformFailure::System(ERROR_INVALID_NAME));
    // The temporary lies in the same folder, so the final move is a rename within one volume.
    const std::string temporary =
        m_state->PathOf(".new-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(std::random_device()()));
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return SpoolFailed(failure);
    bool written = WriteWholeSpoolFile(file, bytes) && FlushFileBuffers(file);
    if (!written)
        SpoolFailed(failure);
    // The temporary was opened without sharing, so it must be closed before the move. The error is
    // recorded first because closing could change it.
    CloseHandle(file);
    // Without MOVEFILE_REPLACE_EXISTING: an entry under the name is never replaced.
    if (written && !MoveFileExA(temporary.c_str(), m_state->PathOf(name).c_str(), MOVEFILE_WRITE_THROUGH)) {
        SpoolFailed(failure);
        written = false;
    }
    // The reason is already in failure, so the result of this clean-up does not alter it.
    if (!written)
        DeleteFileA(temporary.c_str());
    return written;
}

// The limit is inclusive: with 100, a file of 100 bytes is read and one of 101 is TooLong. The
// output is overwritten once the size is accepted, so it is meaningful only when true is returned.
bool CSpoolFolder::Read(const std::string& name, size_t limit, std::string& bytes, PlatformFailure& failure) const
{
    if (!IsSpoolEntryName(name))
        return Fail(failure, PlatformFailure::System(ERROR_INVALID_NAME));
    HANDLE file = OpenSpoolEntry(m_state->PathOf(name), GENERIC_READ, OPEN_EXISTING, failure);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || static_cast<unsigned long long>(size.QuadPart) > limit) {
        CloseHandle(file);
        return Fail(failure, PlatformFailure::Of(Kind::TooLong));
    }
    bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    const bool whole =
        bytes.empty() ||
        (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) && read == bytes.size());
    if (!whole)
        SpoolFailed(failure);
    CloseHandle(file);
    return whole;
}

bool CSpoolFolder::Append(const std::string& name, std::string_view bytes, PlatformFailure& failure)
{
    if (!IsSpoolEntryName(name))
        return Fail(failure, PlatformFailure::System(ERROR_INVALID_NAME));
    // Append access without general write access puts each write at the end of the file.
    // FILE_READ_ATTRIBUTES is there for the handle checks in OpenSpoolEntry, and OPEN_EXISTING
    // means a missing entry is not created.
    HANDLE file =
        OpenSpoolEntry(m_state->PathOf(name), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, OPEN_EXISTING, failure);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool written = WriteWholeSpoolFile(file, bytes) && FlushFileBuffers(file);
    if (!written)
        SpoolFailed(failure);
    CloseHandle(file);
    return written;
}

bool CSpoolFolder::Rename(const std::string& from, const std::string& to, PlatformFailure& failure)
{
    if (!IsSpoolEntryName(from) || !IsSpoolEntryName(to))
        return Fail(failure, PlatformFailure::System(ERROR_INVALID_NAME));
    // An existing entry under the new name makes the move fail, as in WriteNew.
    if (!MoveFileExA(m_state->PathOf(from).c_str(), m_state->PathOf(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return SpoolFailed(failure);
    return true;
}

// A missing entry is a failure here, unlike in RemoveStateFile.
bool CSpoolFolder::Remove(const std::string& name, PlatformFailure& failure)
{
    if (!IsSpoolEntryName(name))
        return Fail(failure, PlatformFailure::System(ERROR_INVALID_NAME));
    if (!DeleteFileA(m_state->PathOf(name).c_str()))
        return SpoolFailed(failure);
    return true;
}

// Creates the lock file if needed and locks its first byte without waiting. The byte need not
// exist, so an empty file will do.
bool CSpoolFolder::TryLock(const std::string& name, CLock& lock, PlatformFailure& failure)
{
    if (!IsSpoolEntryName(name))
        return Fail(failure, PlatformFailure::System(ERROR_INVALID_NAME));
    HANDLE file = OpenSpoolEntry(m_state->PathOf(name), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, failure);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED at{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        // Saved before CloseHandle, which may replace the last error.
        const DWORD error = GetLastError();
        CloseHandle(file);
        return Fail(failure, error == ERROR_LOCK_VIOLATION ? PlatformFailure::Of(Kind::Held)
                                                           : PlatformFailure::System(static_cast<int>(error)));
    }
    // A lock the caller already held in this object is let go only now, after the new one is
    // taken.
    lock.m_state = std::make_unique<CLock::State>();
    lock.m_state->file = file;
    return true;
}

// Probes by taking the lock, which is released again when the local goes out of scope. The probe
// creates a missing lock file, and a failure other than Held gives false.
bool CSpoolFolder::IsLocked(const std::string& name)
{
    CLock lock;
    PlatformFailure failure;
    return !TryLock(name, lock, failure) && failure.kind == Kind::Held;
}
