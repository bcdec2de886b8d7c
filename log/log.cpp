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

void CLog::Open()
{
    OpenIn(LogFolder());
}

void CLog::OpenIn(const CString& folder)
{
    m_hFile = OpenFileForAppend(JoinPath(folder, GetDateString() + ".txt"));
    if (m_hFile == kInvalidFileHandle)
        PrintOem(Ansi("Не удалось создать или открыть файл лога.\n").str());
}

void CLog::Write(CString text) const
{
    CString line;
    line.Format("%s %s\n", GetTimeString().GetString(), text.GetString());
    AppendToFile(m_hFile, line.str());
    ConsoleWrite(line.str());
}

void PrintOem(std::string_view text)
{
    ConsoleWrite(text);
}
