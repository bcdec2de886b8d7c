#include "log/log.h"

#include "platform/ansi.h"
#include "platform/console.h"
#include "platform/local_time.h"
#include "platform/module_path.h"

CString GetTimeString() { return LocalTimeOfDay(); }

CString GetDateString() { return LocalDateForFileName(); }

void CLog::Open()
{
    OpenIn(ExecutableFolder());
}

void CLog::OpenIn(const CString& folder)
{
    m_hFile = OpenFileForAppend(JoinPath(folder, GetDateString() + ".txt"));
    if (m_hFile == kInvalidFileHandle)
        PrintOem(Ansi("Не удалось создать или открыть файл лога.").str());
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
