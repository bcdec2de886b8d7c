// A process of its own console group with no console at all
// (DETACHED_PROCESS), inheriting no handle: the caller's console, pipes
// and Ctrl+C reach it never.
#include "platform/detached_process.h"

#include <string>

#include "platform/win32/windows_api.h"

namespace {

std::wstring Cp1251Wide(const std::string& ansi)
{
    const int length = MultiByteToWideChar(1251, 0, ansi.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    if (length > 0)
        MultiByteToWideChar(1251, 0, ansi.c_str(), -1, wide.data(), length);
    wide.resize(wide.size() - 1);
    return wide;
}

// One argument as the C run time splits a command line back.
std::wstring QuotedArgument(const std::wstring& arg)
{
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

} // namespace

bool StartDetachedSelf(const std::vector<std::string>& args, PlatformFailure& failure)
{
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0)
            return Fail(failure, PlatformFailure::System(static_cast<int>(GetLastError())));
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    std::wstring line = QuotedArgument(exe);
    for (const std::string& arg : args)
        line += L" " + QuotedArgument(Cp1251Wide(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                        &startup, &process))
        return Fail(failure, PlatformFailure::System(static_cast<int>(GetLastError())));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}
