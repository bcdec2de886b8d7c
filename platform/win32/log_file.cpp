#include "platform/log_file.h"

#include <string>

#include "platform/win32/windows_api.h"

namespace {

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at
// the end of the file, so lines of the receive thread and of another run on
// the same day never overwrite or split each other. FILE_READ_DATA: to see
// how the file ends. Sharing reads and writes lets that other run open the
// same day's file.
constexpr DWORD kAccess = FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES;
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
// A link or junction planted under the day's name is opened as itself, not
// followed: it is then refused below.
constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

HANDLE Create(const std::string& path, DWORD access)
{
    return CreateFileA(path.c_str(), access, kShare, nullptr, OPEN_ALWAYS, kFlags, nullptr);
}

// A full path too long for CreateFileA (an executable deep in a folder
// tree): opened with CreateFileW in the \\?\ form, which has no such limit.
HANDLE CreateLongPath(const std::string& path, DWORD access)
{
    std::string prefixed;
    if (path.size() > 2 && path[1] == ':' && path[2] == '\\')
        prefixed = "\\\\?\\" + path;
    else if (path.rfind("\\\\", 0) == 0 && path.rfind("\\\\?\\", 0) != 0)
        prefixed = "\\\\?\\UNC\\" + path.substr(2);
    else
        prefixed = path;
    const int length = MultiByteToWideChar(CP_ACP, 0, prefixed.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return INVALID_HANDLE_VALUE;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, prefixed.c_str(), -1, wide.data(), length);
    return CreateFileW(wide.c_str(), access, kShare, nullptr, OPEN_ALWAYS, kFlags, nullptr);
}

HANDLE Open(const std::string& path, DWORD access)
{
    return path.size() < MAX_PATH ? Create(path, access) : CreateLongPath(path, access);
}

// Only a plain file on a disk, of one name, is used: not a reparse point
// (symbolic link, junction), not a folder, not a device or pipe.
bool IsPlainFile(HANDLE file, PlatformFailure& failure)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        failure = PlatformFailure::Of(PlatformFailure::Kind::NotRegularFile);
        return false;
    }
    if (!GetFileInformationByHandle(file, &info)) {
        failure = LastSystemFailure();
        return false;
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        failure = PlatformFailure::Of(PlatformFailure::Kind::NotRegularFile);
        return false;
    }
    if (info.nNumberOfLinks > 1) {
        failure = PlatformFailure::Of(PlatformFailure::Kind::OtherNames);
        return false;
    }
    return true;
}

} // namespace

FileHandle OpenFileForAppend(const CString& path, PlatformFailure& failure)
{
    HANDLE file = Open(path.str(), kAccess);
    // A file another run made without reading for others: append only.
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        file = Open(path.str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE) {
        failure = LastSystemFailure();
        return kInvalidFileHandle;
    }
    if (!IsPlainFile(file, failure)) {
        CloseHandle(file);
        return kInvalidFileHandle;
    }
    return reinterpret_cast<FileHandle>(file);
}

bool EndsMidLine(FileHandle file)
{
    LARGE_INTEGER size{};
    if (file == kInvalidFileHandle || !GetFileSizeEx(AsHandle(file), &size) || size.QuadPart == 0)
        return false;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
    char last = '\n';
    DWORD read = 0;
    return ReadFile(AsHandle(file), &last, 1, &read, &at) && read == 1 && last != '\n';
}

bool AppendToFile(FileHandle file, std::string_view bytes, PlatformFailure& failure)
{
    if (file == kInvalidFileHandle) {
        failure = PlatformFailure::System(ERROR_INVALID_HANDLE);
        return false;
    }
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD length = static_cast<DWORD>(bytes.size());
        if (!WriteFile(AsHandle(file), bytes.data(), length, &written, nullptr) || written == 0) {
            failure = LastSystemFailure();
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}
