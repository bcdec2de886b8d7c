// Console on POSIX: the program's 1251 text goes out as UTF-8, or in the
// locale's character set when that is another one iconv knows (CP866,
// KOI8-R...). The one 1251 table does the first step; iconv the second.
#include "platform/console.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/codepage.h"

namespace {

std::mutex g_consoleMutex;
iconv_t g_toTerminal = reinterpret_cast<iconv_t>(-1); // none: the terminal takes UTF-8

bool IsUtf8OrPlain(const char* codeset)
{
    return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0 ||
           strcmp(codeset, "ANSI_X3.4-1968") == 0 || strcmp(codeset, "ASCII") == 0 || *codeset == '\0';
}

bool SystemConverts1251()
{
    iconv_t probe = iconv_open("UTF-8", "CP1251");
    if (probe == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(probe);
    return true;
}

// UTF-8 -> terminal character set; a character it lacks becomes '?'.
std::string ToTerminal(const std::string& utf8)
{
    std::string out(utf8.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    iconv(g_toTerminal, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
        if (iconv(g_toTerminal, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            const size_t used = outPtr - out.data();
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        // A character the terminal cannot show: skip its UTF-8 bytes, put '?'.
        do { ++in; --inLeft; } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
        if (outLeft == 0) continue;
        *outPtr++ = '?';
        --outLeft;
    }
    out.resize(outPtr - out.data());
    return out;
}

// Standard streams the parent left closed are opened on /dev/null: else the
// log file or the serial port would get their numbers, and the echo meant
// for the console would land in the log, or go to the phone.
void OpenClosedStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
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
    OpenClosedStandardStreams();
    if (!SystemConverts1251())
        return false;
    // Output piped into a reader that has ended must cost the echo only, as
    // a failed console write does on Windows: without this the first echo
    // after it kills the run, mid-dialogue, with its log unfinished.
    signal(SIGPIPE, SIG_IGN);
    setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (!IsUtf8OrPlain(codeset))
        g_toTerminal = iconv_open(codeset, "UTF-8");
    return true;
}

void ConsoleWrite(std::string_view ansiText)
{
    if (ansiText.empty())
        return;
    const std::string utf8 = Cp1251ToUtf8(ansiText);
    std::lock_guard lock(g_consoleMutex);
    WriteAll(STDOUT_FILENO, g_toTerminal == reinterpret_cast<iconv_t>(-1) ? utf8 : ToTerminal(utf8));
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
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {}
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}
