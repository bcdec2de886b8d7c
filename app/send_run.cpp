#include "app/send_run.h"

#include "log/log.h"
#include "platform/ansi.h"

int RunSend(const std::vector<CString>& argv, int argc)
{
    (void)argv;
    (void)argc;
    CLog log;
    log.Open();
    log.Write(Ansi("Запуск программы"));
    return kExitNotSent;
}
