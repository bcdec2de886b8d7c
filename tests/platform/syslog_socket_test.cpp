// The system log's line, written by the program itself: byte for byte the
// line the C library's syslog() sends (compared where this machine lets a
// test give a process a /dev/log of its own), on a datagram or a stream
// socket, and nothing when no log listens.
#include "platform/linux/syslog_socket.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/run_command.h"

namespace {

using testing_support::TempDir;

std::tm At(int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = 127;
    t.tm_mon = month;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(SyslogSocket, LineHasPriorityStampIdentAndPid)
{
    struct Case {
        std::tm local;
        bool failure;
        const char* expected;
    };
    const Case cases[] = {
        {At(0, 2, 6, 9, 8), false, "<14>Jan  2 06:09:08 rivazivov[42]: СМС отослана"},
        {At(11, 31, 23, 59, 60), true, "<12>Dec 31 23:59:60 rivazivov[42]: СМС отослана"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyslogLine("rivazivov", 42, c.local, c.failure, "СМС отослана"), c.expected);
}

int BoundSocket(const std::string& path, int type)
{
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && listen(fd, 4) != 0))
        return -1;
    return fd;
}

std::string Received(int fd)
{
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

TEST(SyslogSocket, DatagramLogGetsTheLineAlone)
{
    TempDir dir;
    const std::string path = dir.Path() + "/log";
    const int log = BoundSocket(path, SOCK_DGRAM);
    ASSERT_GE(log, 0);
    ASSERT_TRUE(SendSyslogLine(path.c_str(), "<14>Jan  2 06:09:08 rivazivov[42]: text"));
    EXPECT_EQ(Received(log), "<14>Jan  2 06:09:08 rivazivov[42]: text");
    close(log);
}

TEST(SyslogSocket, StreamLogGetsTheLineAndAZeroByte)
{
    TempDir dir;
    const std::string path = dir.Path() + "/log";
    const int log = BoundSocket(path, SOCK_STREAM);
    ASSERT_GE(log, 0);
    ASSERT_TRUE(SendSyslogLine(path.c_str(), "<12>Jan  2 06:09:08 rivazivov[42]: text"));
    const int connection = accept(log, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    std::string bytes, part;
    while (!(part = Received(connection)).empty())
        bytes += part;
    EXPECT_EQ(bytes, std::string("<12>Jan  2 06:09:08 rivazivov[42]: text", 40));
    close(connection);
    close(log);
}

TEST(SyslogSocket, NoLogListeningTakesNothing)
{
    TempDir dir;
    EXPECT_FALSE(SendSyslogLine((dir.Path() + "/log").c_str(), "<14>Jan  2 06:09:08 rivazivov[42]: text"));
    const std::string file = dir.Path() + "/file";
    close(creat(file.c_str(), 0600));
    EXPECT_FALSE(SendSyslogLine(file.c_str(), "<14>Jan  2 06:09:08 rivazivov[42]: text"));
}

// A child with a /dev of its own, where a socket of the test's is the log:
// the C library's syslog() and the program's line, one after the other.
// The two lines, or nothing when this machine gives no process a mount
// namespace (not root).
std::pair<std::string, std::string> CLibraryAndOwnLines(const std::string& text, bool failure, int& status)
{
    TempDir dir;
    const int log = BoundSocket(dir.Path() + "/log", SOCK_DGRAM);
    if (log < 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(dir.Path().c_str(), "/dev", nullptr, MS_BIND, nullptr) != 0)
            _exit(3);
        const std::time_t now = std::time(nullptr);
        openlog("rivazivov", LOG_PID, LOG_USER);
        syslog(failure ? LOG_WARNING : LOG_INFO, "%s", text.c_str());
        closelog();
        if (std::time(nullptr) != now)
            _exit(5); // a new second began: another try
        std::tm local{};
        localtime_r(&now, &local);
        _exit(SendSyslogLine("/dev/log", SyslogLine("rivazivov", static_cast<int>(getpid()), local, failure, text))
                  ? 0
                  : 4);
    }
    status = -1;
    waitpid(child, &status, 0);
    std::pair<std::string, std::string> lines;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        lines.first = Received(log);
        lines.second = Received(log);
    }
    close(log);
    return lines;
}

TEST(SyslogSocket, SameBytesAsTheCLibrarysSyslog)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a /dev of a child's own needs root";
    for (const bool failure : {false, true}) {
        int status = 0;
        std::pair<std::string, std::string> lines;
        for (int attempt = 0; attempt < 5 && lines.first.empty(); ++attempt) {
            lines = CLibraryAndOwnLines("СМС 20270102-061928 отослана: 79210000000", failure, status);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 5)
                break;
        }
        const auto& [theirs, ours] = lines;
        if (theirs.empty())
            GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(ours, theirs);
    }
}

} // namespace
