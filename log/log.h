// The event log: one file per day, one time-stamped line per event, each
// line also shown on the console. The day's file goes to the folder named by
// RIVAZIVOV_LOG_DIR in the environment, else to the folder the build
// compiled in, else beside the executable.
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

    // Opens (or creates) the day's file in LogFolder(). When it cannot, says
    // so on the console and every line goes to the console only.
    void Open();
    // The same in a given folder.
    void OpenIn(const CString& folder);

    // Appends "hh:mm:ss text\n" to the file in one write and echoes it to the
    // console. Safe from any thread; works without a file too.
    void Write(CString text) const;

    // A log that writes nowhere, file or console, and so do its copies: the
    // survey's probes keep none.
    static CLog Nowhere();

    FileHandle m_hFile = kInvalidFileHandle;

private:
    bool m_nowhere = false;
};

// The environment variable that moves the log, when set and not empty.
inline constexpr char kLogFolderVariable[] = "RIVAZIVOV_LOG_DIR";

// The log-failure message for the day's file at path, with why it could
// not be used, each on a line of its own.
CString LogFileFailureText(const CString& path, const PlatformFailure& failure);

// Where the day's file goes, by the rules above.
CString LogFolder();

// Shows 1251 text on the console only, verbatim, with no line break added.
void PrintOem(std::string_view text);

CString GetTimeString();
CString GetDateString();
