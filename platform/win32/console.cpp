// The console on Windows. The program's text is code page 1251 whatever the
// system's ANSI code page; it is converted with the program's own table to
// Unicode and then shown: with WriteConsoleW on a console, or, when standard
// output is redirected, as bytes of the console's output code page (the OEM
// code page by default), converted as CharToOemA converts. On a system whose
// ANSI code page is 1251 the bytes are exactly those of CharToOemA.
#include "platform/console.h"

#include <conio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "platform/codepage.h"
#include "platform/win32/windows_api.h"

namespace {

std::mutex g_consoleMutex;
HANDLE g_output = INVALID_HANDLE_VALUE;
bool g_outputIsConsole = false;
// The thread that reads standard input, and whether ConsoleStopWaiting
// has ended its read: a read of a pipe waits for its writer for as long as
// the writer takes.
HANDLE g_mainThread = nullptr;
std::atomic<bool> g_stopWaiting{false};
std::atomic<bool> g_readingInput{false}; // only that read is cancelled, never a write of the log

std::wstring Cp1251ToUtf16(std::string_view text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (const char byte : text)
        wide += static_cast<wchar_t>(Cp1251ToUnicode(static_cast<unsigned char>(byte)));
    return wide;
}

UINT RedirectedCodePage()
{
    const UINT console = GetConsoleOutputCP();
    return console != 0 ? console : GetOEMCP();
}

// Best-fit conversion with the system's default character, as CharToOemA.
std::string ToCodePage(const std::wstring& wide, UINT codePage)
{
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), size, bytes.data(), length, nullptr, nullptr);
    return bytes;
}

bool IsConsole(HANDLE handle)
{
    DWORD mode;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

} // namespace

bool ConsoleStart(PlatformFailure& failure)
{
    // The one thing the start needs from the system: the running module.
    if (GetModuleHandleA(nullptr) == nullptr) {
        failure = LastSystemFailure();
        return false;
    }
    g_output = GetStdHandle(STD_OUTPUT_HANDLE);
    g_outputIsConsole = IsConsole(g_output);
    if (!g_mainThread)
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &g_mainThread, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    return true;
}

void ConsoleWrite(std::string_view ansiText)
{
    if (ansiText.empty() || g_output == nullptr || g_output == INVALID_HANDLE_VALUE)
        return;
    const std::wstring wide = Cp1251ToUtf16(ansiText);
    std::lock_guard lock(g_consoleMutex);
    if (g_outputIsConsole) {
        DWORD written = 0;
        WriteConsoleW(g_output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    const std::string bytes = ToCodePage(wide, RedirectedCodePage());
    DWORD written = 0;
    WriteFile(g_output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// A console window or a file takes the text at once; a pipe that does not
// drain still holds a write here (Windows has no write that does not wait
// on an anonymous pipe opened for synchronous use).
void ConsoleDrain() {}

void ConsoleStopWaiting()
{
    g_stopWaiting = true;
    // The read may be about to begin, with nothing yet to cancel: tried
    // again until it is cancelled or has returned (a second at most).
    for (int tries = 0; g_mainThread && g_readingInput && tries < 1000; ++tries) {
        if (CancelSynchronousIo(g_mainThread))
            return;
        Sleep(1);
    }
}

void WaitForKey()
{
    // A script's input is no keyboard: return at once instead of hanging.
    if (!IsConsole(GetStdHandle(STD_INPUT_HANDLE)))
        return;
    _getch();
}

bool StandardInputIsTerminal() { return IsConsole(GetStdHandle(STD_INPUT_HANDLE)); }

bool ReadStandardInput(std::string& bytes, size_t limit, PlatformFailure& failure)
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[4096];
    while (bytes.size() <= limit) {
        DWORD got = 0;
        if (g_stopWaiting) {
            failure = PlatformFailure::Of(PlatformFailure::Kind::Cancelled);
            return false;
        }
        // A pipe whose writer has closed it ends the input.
        g_readingInput = true;
        const BOOL read = ReadFile(input, buffer, sizeof buffer, &got, nullptr);
        g_readingInput = false;
        if (!read) {
            if (GetLastError() == ERROR_BROKEN_PIPE)
                return true;
            if (GetLastError() == ERROR_OPERATION_ABORTED) {
                failure = PlatformFailure::Of(PlatformFailure::Kind::Cancelled);
                return false;
            }
            failure = LastSystemFailure();
            return false;
        }
        if (got == 0)
            return true;
        bytes.append(buffer, std::min(static_cast<size_t>(got), limit + 1 - bytes.size()));
    }
    failure = PlatformFailure::Of(PlatformFailure::Kind::TooLong);
    return false;
}
