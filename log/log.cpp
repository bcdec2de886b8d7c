#include "log/log.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/ansi.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/local_time.h"
#include "platform/module_path.h"
#include "platform/sys_error.h"

CString GetTimeString() { return LocalTimeOfDay(); }

CString GetDateString() { return LocalDateForFileName(); }

#ifndef RIVAZIVOV_DEFAULT_LOG_DIR
#define RIVAZIVOV_DEFAULT_LOG_DIR ""
#endif

CString LogFolder()
{
    if (const CString chosen = EnvironmentVariable(kLogFolderVariable); !chosen.IsEmpty())
        return chosen;
    if (const CString built = RIVAZIVOV_DEFAULT_LOG_DIR; !built.IsEmpty())
        return built;
    return ExecutableFolder();
}

void CLog::Open() { OpenIn(LogFolder()); }

namespace {

// How long a line another run is writing may take to be whole.
constexpr auto kTornLineLook = std::chrono::milliseconds(20);

} // namespace

CString LogFileFailureText(const CString& path, const PlatformFailure& failure)
{
    CString why;
    switch (failure.kind) {
    case PlatformFailure::Kind::NotRegularFile:
        why = Ansi("это не обычный файл (ссылка, канал, устройство или папка)");
        break;
    case PlatformFailure::Kind::OtherNames: why = Ansi("у файла есть другие имена (жёсткая ссылка)"); break;
    default: why = SystemErrorTextOrCode(failure.code); break;
    }
    return Ansi("Не удалось создать или открыть файл лога.\n") + path + ": " + why + "\n";
}

void CLog::OpenIn(const CString& folder)
{
    const CString path = JoinPath(folder, GetDateString() + ".txt");
    PlatformFailure failure;
    m_hFile = OpenFileForAppend(path, failure);
    if (m_hFile == kInvalidFileHandle) {
        PrintOem(LogFileFailureText(path, failure).str());
        return;
    }
    // A line torn by an earlier failed write is ended, so that this run's
    // first line starts a line of its own. Another run's line being written
    // this moment can also show a file ending mid-line (the size grows page
    // by page while it is copied): a torn line is one that stays so.
    if (EndsMidLine(m_hFile)) {
        std::this_thread::sleep_for(kTornLineLook);
        if (EndsMidLine(m_hFile))
            AppendToFile(m_hFile, "\n", failure);
    }
}

namespace {

// The one byte code page 1251 leaves unassigned: a converter of the day's
// file (iconv -f CP1251) would stop at it.
constexpr unsigned char kUnassigned1251 = 0x98;

// Control characters in a line's text (a port name, a number, a phone's
// reply: text from outside) are shown escaped, so that one event is always
// one line of the log and nothing can pass for a line of its own; so are
// DEL and the byte 1251 does not assign, so that the whole file converts,
// and the backslash itself, so that every escape reads one way.
CString EscapedForLog(const CString& text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text.str()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F && byte != kUnassigned1251 && c != '\\') {
            out += c;
            continue;
        }
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return CString(out);
}

// The file a write failed on, once said: the failure is told once, and the
// next line that goes starts on a line of its own.
std::atomic<FileHandle> g_failedFile{kInvalidFileHandle};

void AppendLine(FileHandle file, const std::string& line)
{
    if (file == kInvalidFileHandle)
        return;
    const bool afterFailure = g_failedFile == file;
    PlatformFailure failure;
    if (AppendToFile(file, afterFailure ? "\n" + line : line, failure)) {
        if (afterFailure)
            g_failedFile.compare_exchange_strong(file, kInvalidFileHandle);
        return;
    }
    g_failedFile = file;
    static std::atomic<bool> told{false};
    if (told.exchange(true))
        return;
    ConsoleWrite((Ansi("Не удалось записать строку в файл лога: ") + SystemErrorTextOrCode(failure.code) + "\n").str());
}

} // namespace

CLog CLog::Nowhere()
{
    CLog log;
    log.m_nowhere = true;
    return log;
}

void CLog::Write(CString text) const
{
    if (m_nowhere)
        return;
    CString line;
    line.Format("%s %s\n", GetTimeString().GetString(), EscapedForLog(text).GetString());
    AppendLine(m_hFile, line.str());
    ConsoleWrite(line.str());
}

void PrintOem(std::string_view text) { ConsoleWrite(text); }
