// The port's spool: a message handed over with --spool is written to a
// file of its own and sent later by a sender process that drains the
// port's spool oldest first, takes its turn in the port's queue for each
// message like any run, tries again what may pass later and ends when the
// spool is empty. At most one sender per port: it holds the port's lock
// file in the spool, which the system drops when it ends, however.
#pragma once

#include <string>
#include <vector>

#include "app/send_run.h"
#include "log/log.h"
#include "platform/cstring.h"

// The folder: RIVAZIVOV_SPOOL_DIR when set, else the one compiled in,
// else "spool" beside the executable.
inline constexpr char kSpoolFolderVariable[] = "RIVAZIVOV_SPOOL_DIR";
CString SpoolFolder();

// Writes the checked message to its port's spool and sees that a sender
// works on it; the exit code (kExitNotSpooled when it could not be written).
int SpoolMessage(const CLog& log, const PreparedMessage& message);

// "rivazivov spool ...": args after the options, element 1 the word spool;
// firstArgument: where args[1] stands in argv.
int RunSpool(int argc, char** argv, const std::vector<CString>& args, int firstArgument);

bool IsSpoolWord(const CString& word);

// The port's part of the spool's names: the name the system opens, cut to
// letters and digits, and a hash of the whole, so two ports never share
// one. A sender holds "<key>.lock"; a message is "<key>.<id>.sms" while it
// waits, ".failed" once given up; a file set aside gets ".bad" added.
std::string SpoolPortKey(const std::string& systemName);

// What an exit code says of the message, UTF-8 ("СМС отослана").
std::string OutcomeText(int code);

// The line of the system log for one outcome (UTF-8): the port, the
// recipient, the parts, the code and its meaning; id for a spooled one.
std::string SystemLogText(const PreparedMessage& message, int code, const std::string& id);

// That line, to the system log (a build without the spool keeps the day
// file only).
void LogOutcomeToSystem(const PreparedMessage& message, int code, const std::string& id);
