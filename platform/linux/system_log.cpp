#include "platform/system_log.h"

#include <syslog.h>

#include <string>

void SystemLogLine(std::string_view text, bool failure)
{
    const std::string line(text);
    openlog("rivazivov", LOG_PID, LOG_USER);
    syslog(failure ? LOG_WARNING : LOG_INFO, "%s", line.c_str());
    closelog();
}
