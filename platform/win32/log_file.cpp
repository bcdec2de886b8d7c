#include "platform/log_file.h"

#include "platform/win32/windows_api.h"

namespace {

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

} // namespace

FileHandle OpenFileForAppend(const CString& path)
{
    // FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write
    // at the end of the file, so lines of the receive thread and of another
    // run on the same day never overwrite or split each other. Sharing reads
    // and writes lets that other run open the same day's file.
    const HANDLE file = CreateFileA(path.GetString(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
