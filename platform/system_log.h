// One line per outcome in the system's own log, beside the day file, which
// every run shares and which cannot tell runs apart: on Linux syslog with
// the ident rivazivov and the process id (journalctl -t rivazivov); on
// Windows nothing (the day file is all there is).
#pragma once

#include <string_view>

// text: UTF-8.
void SystemLogLine(std::string_view text, bool failure);
