#include "platform/system_log.h"

// Windows keeps the day file only: an event log source would need an
// installer's registration.
void SystemLogLine(std::string_view, bool) {}
