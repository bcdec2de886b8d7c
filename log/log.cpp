#include "log/log.h"

#include "platform/ansi.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/local_time.h"
#include "platform/module_path.h"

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

void CLog::OpenIn(const CString& folder)
{
    m_hFile = OpenFileForAppend(JoinPath(folder, GetDateString() + ".txt"));
    if (m_hFile == kInvalidFileHandle)
        PrintOem(Ansi("Не удалось создать или открыть файл лога.\n").str());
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

} // namespace

void CLog::Write(CString text) const
{
    CString line;
    line.Format("%s %s\n", GetTimeString().GetString(), EscapedForLog(text).GetString());
    AppendToFile(m_hFile, line.str());
    ConsoleWrite(line.str());
}

void PrintOem(std::string_view text) { ConsoleWrite(text); }
