// The event log: one file per day beside the executable, one time-stamped
// line per event, each line also shown on the console.
#pragma once

#include <string_view>

#include "platform/cstring.h"
#include "platform/log_file.h"

class CLog {
public:
    CLog() = default;
    CLog(const CLog&) = default;
    CLog& operator=(const CLog&) = default;
    // Never closes the file: every copy shares it until the process ends.
    virtual ~CLog() = default;

    // Opens (or creates) the day's file in the executable's folder.
    void Open();
    // The same in a given folder.
    void OpenIn(const CString& folder);

    // Appends "hh:mm:ss text\n" to the file in one write and echoes it to the
    // console. Safe from any thread; works without a file too.
    void Write(CString text) const;

    FileHandle m_hFile = kInvalidFileHandle;
};

// Shows 1251 text on the console only, verbatim, with no line break added.
void PrintOem(std::string_view text);

CString GetTimeString();
CString GetDateString();
