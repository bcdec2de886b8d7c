// Console on POSIX: the program's 1251 text goes out as UTF-8 through the
// program's own table, and only a terminal whose codeset is neither UTF-8 nor
// ASCII (CP866, KOI8-R...) adds a second step, iconv's. Start-up asks the
// system for no converter: when that second step cannot be had, the
// terminal gets UTF-8.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
bool OpenClosedStandardStreams(PlatformFailure& failure)
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number is fd itself, as the lower ones are open.
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null < 0) {
            failure = LastSystemFailure();
            return false;
        }
        if (null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    return true;
}

// How the console is written without ever waiting for it.
enum class OutputKind {
    Blocking, // a regular file or disk: never stops for long
    Private,  // an open file of our own on the same pipe or terminal, non-blocking
    Socket,   // a socket: sent with MSG_DONTWAIT
    Polled,   // no file of our own could be had: written when poll says it may
};

OutputKind g_outputKind = OutputKind::Blocking;
int g_output = STDOUT_FILENO;
int g_stopWaiting = -1;    // eventfd: readable once ConsoleStopWaiting was called
std::string g_pending;     // what the console has not taken yet
bool g_outputGone = false; // the reader has ended: the echo is lost

// More than this left unread is dropped rather than kept.
constexpr size_t kPendingLimit = 1 << 20;

// Standard output is shared with the caller (and whoever else holds the
// pipe or terminal): O_NONBLOCK set on it would reach them too. A pipe or
// terminal is opened anew through /proc, an open file of its own.
void ChooseOutput()
{
    struct stat out {};
    if (fstat(STDOUT_FILENO, &out) != 0 || S_ISREG(out.st_mode) || S_ISBLK(out.st_mode))
        return;
    if (S_ISSOCK(out.st_mode)) {
        g_outputKind = OutputKind::Socket;
        return;
    }
    const int own = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat opened {};
    if (own >= 0 && fstat(own, &opened) == 0 && opened.st_dev == out.st_dev && opened.st_ino == out.st_ino &&
        opened.st_rdev == out.st_rdev) {
        g_output = own;
        g_outputKind = OutputKind::Private;
        return;
    }
    if (own >= 0)
        close(own);
    g_outputKind = OutputKind::Polled;
}

// One write that does not wait; -1 with EAGAIN when the console takes
// nothing now.
ssize_t WriteNow(const char* bytes, size_t size)
{
    switch (g_outputKind) {
    case OutputKind::Blocking:
    case OutputKind::Private: return write(g_output, bytes, size);
    case OutputKind::Socket: return send(g_output, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    case OutputKind::Polled: {
        pollfd out{g_output, POLLOUT, 0};
        if (poll(&out, 1, 0) <= 0 || !(out.revents & POLLOUT)) {
            errno = EAGAIN;
            return -1;
        }
        return write(g_output, bytes, size);
    }
    }
    return -1;
}

// Writes what is pending as far as the console takes it now. The mutex is
// held.
void WritePending()
{
    size_t done = 0;
    while (done < g_pending.size() && !g_outputGone) {
        const ssize_t n = WriteNow(g_pending.data() + done, g_pending.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        g_outputGone = true;
    }
    g_pending.erase(0, done);
    if (g_outputGone)
        g_pending.clear();
}

} // namespace

bool ConsoleStart(PlatformFailure& failure)
{
    if (!OpenClosedStandardStreams(failure))
        return false;
    // Output piped into a reader that has ended must cost the echo only, as
    // a failed console write does on Windows: without this the first echo
    // after it kills the run, mid-dialogue, with its log unfinished.
    signal(SIGPIPE, SIG_IGN);
    g_convertForTerminal = StartTerminalConverter();
    std::lock_guard lock(g_consoleMutex);
    ChooseOutput();
    if (g_stopWaiting < 0)
        g_stopWaiting = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return true;
}

void ConsoleWrite(std::string_view ansiText)
{
    if (ansiText.empty())
        return;
    const std::string utf8 = Cp1251ToUtf8(ansiText);
    const std::string text = g_convertForTerminal ? ConvertForTerminal(utf8) : utf8;
    std::lock_guard lock(g_consoleMutex);
    if (g_pending.size() + text.size() > kPendingLimit)
        return;
    g_pending += text;
    WritePending();
}

void ConsoleDrain()
{
    for (;;) {
        pollfd fds[2] = {{-1, POLLOUT, 0}, {-1, POLLIN, 0}};
        {
            std::lock_guard lock(g_consoleMutex);
            WritePending();
            if (g_pending.empty())
                return;
            fds[0].fd = g_output;
            fds[1].fd = g_stopWaiting;
        }
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents) {
            std::lock_guard lock(g_consoleMutex);
            g_pending.clear();
            return;
        }
    }
}

void ConsoleStopWaiting()
{
    std::lock_guard lock(g_consoleMutex);
    g_pending.clear();
    if (g_stopWaiting >= 0)
        eventfd_write(g_stopWaiting, 1);
}

void WaitForKey()
{
    char key;
    if (!isatty(STDIN_FILENO))
        return;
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

namespace {

// Waits until standard input has something to read (or its end), or
// ConsoleStopWaiting is called: false then. The input's open file is the
// caller's too, so its O_NONBLOCK is left as found.
bool WaitForInput()
{
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_stopWaiting, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0)
        if (errno != EINTR)
            return true; // the read says why
    return fds[1].revents == 0;
}

} // namespace

bool ReadStandardInput(std::string& bytes, size_t limit, PlatformFailure& failure)
{
    char buffer[4096];
    while (bytes.size() <= limit) {
        if (!WaitForInput()) {
            failure = PlatformFailure::Of(PlatformFailure::Kind::Cancelled);
            return false;
        }
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n < 0) {
            failure = LastSystemFailure();
            return false;
        }
        if (n == 0)
            return true;
        bytes.append(buffer, std::min(static_cast<size_t>(n), limit + 1 - bytes.size()));
    }
    failure = PlatformFailure::Of(PlatformFailure::Kind::TooLong);
    return false;
}
