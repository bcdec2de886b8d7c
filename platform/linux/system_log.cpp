#include "platform/system_log.h"

#include "platform/linux/syslog_socket.h"
#include "platform/linux/time_zone.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

void AppendTwoDigits(std::string& text, int value, char pad)
{
    text += value >= 10 ? static_cast<char>('0' + value / 10 % 10) : pad;
    text += static_cast<char>('0' + value % 10);
}

// A socket connected to the log: a datagram one, or a stream one where the
// log listens on a stream (connect says EPROTOTYPE); -1 if none.
int ConnectToLog(const char* socketPath, int& type)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
    for (int kind : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = socket(AF_UNIX, kind | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            type = kind;
            return fd;
        }
        const int error = errno;
        close(fd);
        if (error != EPROTOTYPE)
            return -1;
    }
    return -1;
}

enum class Sent { Yes, Refused, NoLog };

Sent SendOnce(const char* socketPath, const std::string& line)
{
    int type = SOCK_DGRAM;
    const int fd = ConnectToLog(socketPath, type);
    if (fd < 0)
        return Sent::NoLog;
    // A stream carries the zero byte that ends the line.
    const size_t size = line.size() + (type == SOCK_STREAM);
    const bool sent = send(fd, line.c_str(), size, MSG_NOSIGNAL) >= 0;
    close(fd);
    return sent ? Sent::Yes : Sent::Refused;
}

} // namespace

std::string SyslogLine(std::string_view ident, int pid, const std::tm& local, bool failure, std::string_view text)
{
    static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::string line = "<";
    line += std::to_string(LOG_MAKEPRI(LOG_USER, failure ? LOG_WARNING : LOG_INFO));
    line += '>';
    line.append(kMonths + 3 * (local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0), 3);
    line += ' ';
    AppendTwoDigits(line, local.tm_mday, ' ');
    line += ' ';
    AppendTwoDigits(line, local.tm_hour, '0');
    line += ':';
    AppendTwoDigits(line, local.tm_min, '0');
    line += ':';
    AppendTwoDigits(line, local.tm_sec, '0');
    line += ' ';
    line.append(ident);
    line += '[';
    line += std::to_string(pid);
    line += "]: ";
    line.append(text);
    return line;
}

bool SendSyslogLine(const char* socketPath, const std::string& line)
{
    // A log that took the connection and not the line may have restarted
    // since: one more connection, as syslog() makes.
    Sent sent = SendOnce(socketPath, line);
    if (sent == Sent::Refused)
        sent = SendOnce(socketPath, line);
    return sent == Sent::Yes;
}

void SystemLogLine(std::string_view text, bool failure)
{
    const int savedErrno = errno;
    SendSyslogLine("/dev/log", SyslogLine("rivazivov", static_cast<int>(getpid()), LocalNow(), failure, text));
    errno = savedErrno;
}
