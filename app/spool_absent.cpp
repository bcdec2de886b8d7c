// A build without the spool (the static builds for routers, where every
// kilobyte of flash counts): --spool and "rivazivov spool" say so and send
// nothing; a direct send is as in every build.
#include "app/spool.h"

#include "platform/ansi.h"
#include "platform/module_path.h"

namespace {

const char kAbsent[] = "Очередь СМС (--spool, rivazivov spool) в этой сборке недоступна: отошлите СМС без --spool";

} // namespace

CString SpoolFolder() { return JoinPath(ExecutableFolder(), "spool"); }

bool IsSpoolWord(const CString& word)
{
    CString lower = word;
    return lower.MakeLower() == "spool";
}

std::string SpoolPortKey(const std::string& systemName) { return systemName; }

SpoolHelp SpoolHelpTexts() { return {"", "", ""}; }

void LogOutcomeToSystem(const PreparedMessage&, int, const std::string&) {}

int SpoolMessage(const CLog& log, const PreparedMessage&)
{
    log.Write(Ansi(kAbsent));
    return kExitBadCall;
}

int RunSpool(int, char**, const std::vector<CString>&, int)
{
    PrintOem((Ansi(kAbsent) + "\n").str());
    return kExitBadCall;
}
