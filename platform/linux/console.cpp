// Console on POSIX: the program's 1251 text goes out as UTF-8 through the
// program's own table, and only a terminal whose codeset is neither UTF-8 nor
// ASCII (CP866, KOI8-R...) adds a second step, iconv's. Start-up asks the
// system for no converter: when that second step cannot be had, the
// terminal gets UTF-8.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

#include "platform/codepage.h"
#include "platform/linux/terminal_converter.h"

namespace {

std::mutex g_consoleMutex;
bool g_convertForTerminal = false; // false: the terminal takes UTF-8

// Standard streams the parent left closed are opened on /dev/null: else the
// log file or the serial port would get their numbers, and the echo meant
// for the console would land in the log, or go to the phone. False when one
// stays closed (no /dev/null, no descriptors left).
bool OpenClosedStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number is fd itself, as the lower ones are open.
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null < 0)
            return false;
        if (null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    return true;
}

void WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

bool ConsoleStart()
{
    if (!OpenClosedStandardStreams())
        return false;
    // Output piped into a reader that has ended must cost the echo only, as
    // a failed console write does on Windows: without this the first echo
    // after it kills the run, mid-dialogue, with its log unfinished.
    signal(SIGPIPE, SIG_IGN);
    g_convertForTerminal = StartTerminalConverter();
    return true;
}

void ConsoleWrite(std::string_view ansiText)
{
    if (ansiText.empty())
        return;
    const std::string utf8 = Cp1251ToUtf8(ansiText);
    std::lock_guard lock(g_consoleMutex);
    WriteAll(STDOUT_FILENO, g_convertForTerminal ? ConvertForTerminal(utf8) : utf8);
}

void WaitForKey()
{
    char key;
    if (!isatty(STDIN_FILENO)) {
        pollfd waiting{STDIN_FILENO, POLLIN, 0};
        if (poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN))
            (void)!read(STDIN_FILENO, &key, 1);
        return;
    }
    termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return;
    termios raw = saved;
    // ISIG off as well: Ctrl-C is then a key like any other and the
    // terminal's mode is always restored.
    raw.c_lflag &= ~(ICANON | ECHO | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

bool ReadStandardInput(std::string& bytes, size_t limit)
{
    char buffer[4096];
    while (bytes.size() <= limit) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(buffer, std::min(static_cast<size_t>(n), limit + 1 - bytes.size()));
    }
    return false;
}
