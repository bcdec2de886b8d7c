#include "platform/sys_error.h"

#include <string>

#include "platform/codepage.h"
#include "platform/win32/windows_api.h"

PlatformFailure LastSystemFailure() { return PlatformFailure::System(static_cast<int>(GetLastError())); }

// System messages only, inserts left as they are, in the user's language.
// Taken as UTF-16 and put into 1251 with the program's own table, so that
// the text reads right whatever the system's ANSI code page; the line
// break and spaces the system ends it with are no part of the reason.
CString SystemErrorText(int code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
        static_cast<DWORD>(code), LANG_USER_DEFAULT, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string wide;
    if (length > 0 && text)
        wide.assign(reinterpret_cast<const char16_t*>(text), length);
    if (text)
        LocalFree(text);
    while (!wide.empty() && wide.back() <= u' ')
        wide.pop_back();
    std::string ansi;
    for (const char32_t codePoint : Utf16ToUnicode(wide)) {
        const int byte = UnicodeToCp1251(codePoint);
        ansi += byte < 0 ? '?' : static_cast<char>(byte);
    }
    return CString(ansi);
}
