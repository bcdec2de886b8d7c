// The port's state file in the user's own temporary folder
// ("%TEMP%\rivazivov-COM4.state"): opened without following a reparse
// point, used only when it is a plain file of one name; written into a new
// file that then replaces the old one whole.
#include "platform/port_state.h"

#include <string>

#include "platform/win32/port_key.h"
#include "platform/win32/windows_api.h"

namespace {

using Kind = PlatformFailure::Kind;

std::string StatePath(const CString& portName)
{
    char folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH)
        return {};
    const std::string key = PortKey(portName);
    return key.empty() ? std::string() : std::string(folder, length) + "rivazivov-" + key + ".state";
}

bool PlainFile(HANDLE file, PlatformFailure& failure)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        return Fail(failure, PlatformFailure::Of(Kind::NotRegularFile));
    if (info.nNumberOfLinks != 1)
        return Fail(failure, PlatformFailure::Of(Kind::OtherNames));
    if (info.nFileSizeHigh != 0 || info.nFileSizeLow > kPortStateLimit)
        return Fail(failure, PlatformFailure::Of(Kind::TooLong));
    return true;
}

} // namespace

bool ReadPortState(const CString& portName, std::string& text, PlatformFailure& failure)
{
    text.clear();
    const std::string path = StatePath(portName);
    if (path.empty())
        return Fail(failure, PlatformFailure::System(ERROR_INVALID_NAME));
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? true
                   : Fail(failure, PlatformFailure::System(static_cast<int>(error)));
    }
    bool ok = PlainFile(file, failure);
    char buffer[kPortStateLimit];
    DWORD read = 0;
    if (ok && !ReadFile(file, buffer, sizeof buffer, &read, nullptr))
        ok = Fail(failure, LastSystemFailure());
    CloseHandle(file);
    if (ok)
        text.assign(buffer, read);
    return ok;
}

bool WritePortState(const CString& portName, const std::string& text, PlatformFailure& failure)
{
    if (text.size() > kPortStateLimit)
        return Fail(failure, PlatformFailure::Of(Kind::TooLong));
    const std::string path = StatePath(portName);
    if (path.empty())
        return Fail(failure, PlatformFailure::System(ERROR_INVALID_NAME));
    const std::string fresh = path + "." + std::to_string(GetCurrentProcessId());
    DeleteFileA(fresh.c_str());
    HANDLE file = CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Fail(failure, LastSystemFailure());
    DWORD written = 0;
    bool ok =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    if (!ok)
        failure = LastSystemFailure();
    CloseHandle(file);
    if (ok && !MoveFileExA(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        ok = Fail(failure, LastSystemFailure());
    if (!ok)
        DeleteFileA(fresh.c_str());
    return ok;
}

bool RemovePortState(const CString& portName, PlatformFailure& failure)
{
    const std::string path = StatePath(portName);
    if (path.empty())
        return Fail(failure, PlatformFailure::System(ERROR_INVALID_NAME));
    if (DeleteFileA(path.c_str()))
        return true;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? true : Fail(failure, PlatformFailure::System(static_cast<int>(error)));
}
