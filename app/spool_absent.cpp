// A build without the spool (the static builds for routers, where every
// kilobyte of flash counts): --spool says so and sends nothing, "spool" is
// no command word; a direct send is as in every build.
#include "app/spool.h"

#include "platform/ansi.h"

CString SpoolFolder() { return CString(); }

bool IsSpoolWord(const CString&) { return false; }

std::string SpoolPortKey(const std::string& systemName) { return systemName; }

void LogOutcomeToSystem(const PreparedMessage&, int, const std::string&) {}

int SpoolMessage(const CLog& log, const PreparedMessage&)
{
    log.Write(Ansi("В этой сборке нет очереди СМС: отошлите СМС без --spool"));
    return kExitBadCall;
}

int RunSpool(int, char**, const std::vector<CString>&, int) { return kExitBadCall; }
