#include "platform/sys_error.h"

#include "platform/win32/windows_api.h"

int LastSystemError() { return static_cast<int>(GetLastError()); }

CString SystemErrorText(int code)
{
    // System messages only, inserts left as they are, in the user's language;
    // the text is used unaltered, its line break included.
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
        static_cast<DWORD>(code), LANG_USER_DEFAULT, reinterpret_cast<char*>(&text), 0, nullptr);
    CString result = length > 0 && text ? CString(text, static_cast<int>(length)) : CString();
    if (text)
        LocalFree(text);
    return result;
}
