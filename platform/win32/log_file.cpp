#include "platform/log_file.h"

#include <string>

#include "platform/win32/windows_api.h"

namespace {

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at
// the end of the file, so lines of the receive thread and of another run on
// the same day never overwrite or split each other. Sharing reads and writes
// lets that other run open the same day's file.
constexpr DWORD kAccess = FILE_APPEND_DATA;
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A full path too long for CreateFileA (an executable deep in a folder
// tree): opened with CreateFileW in the \\?\ form, which has no such limit.
HANDLE CreateLongPath(const std::string& path)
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
    return CreateFileW(wide.c_str(), kAccess, kShare, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

FileHandle OpenFileForAppend(const CString& path)
{
    const HANDLE file = path.GetLength() < MAX_PATH ? CreateFileA(path.GetString(), kAccess, kShare, nullptr,
                                                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                                                    : CreateLongPath(path.str());
    return file == INVALID_HANDLE_VALUE ? kInvalidFileHandle : reinterpret_cast<FileHandle>(file);
}

bool AppendToFile(FileHandle file, std::string_view bytes)
{
    if (file == kInvalidFileHandle)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(AsHandle(file), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    return ok && written == bytes.size();
}
