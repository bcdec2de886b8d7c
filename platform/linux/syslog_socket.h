// The system log's own socket (/dev/log), written the way the C library's
// syslog() writes it, without its time-zone and strftime code: a datagram
// "<PRI>Mmm dd hh:mm:ss ident[pid]: text" (RFC 3164, local time).
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// The facility is the user's; failure: warning, else information.
std::string SyslogLine(std::string_view ident, int pid, const std::tm& local, bool failure, std::string_view text);

// One line to the socket at socketPath: a datagram, or on a stream socket
// the line and a zero byte; one new connection if the first send fails.
// False when the log did not take it.
bool SendSyslogLine(const char* socketPath, const std::string& line);
