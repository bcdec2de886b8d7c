#include "platform/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/codepage.h"

// Serial line settings without a POSIX counterpart are left out: the driver's
// queue sizes (the kernel's tty buffers are used as they are) and abort on
// error (a line error does not block the tty; a hang-up shows as a failed
// read). The thread priority of the reader is not raised either: that needs
// privileges a user does not have.

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWritePerByte = std::chrono::milliseconds(10);
constexpr auto kWriteExtra = std::chrono::milliseconds(50);

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void CloseDescriptor(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

struct CSerialDevice::Handles {
    int line = -1;
    int wake = -1; // eventfd: readable once Wake has been called
};

CSerialDevice::CSerialDevice() : m_handles(std::make_unique<Handles>()) {}

CSerialDevice::~CSerialDevice()
{
    Close();
    CloseDescriptor(m_handles->wake);
}

bool CSerialDevice::Open(const CString& name, int& error)
{
    if (m_handles->wake < 0)
        m_handles->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_handles->wake < 0) {
        error = errno;
        return false;
    }
    // The program's texts are 1251; the file system's names are UTF-8. For
    // the usual ASCII names both are the same bytes.
    const std::string path = Cp1251ToUtf8(name.str());
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    // Exclusive use: a lock every run of this program takes (it holds for
    // root too, which TIOCEXCL does not stop).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        close(fd);
        return false;
    }
    m_handles->line = fd;
    return true;
}

bool CSerialDevice::Configure(int& error)
{
    const int fd = m_handles->line;
    termios tio{};
    // TIOCEXCL: no other program opens the line while it is ours.
    if (ioctl(fd, TIOCEXCL) != 0 || tcgetattr(fd, &tio) != 0) {
        error = errno;
        return false;
    }
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | INPCK);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, B9600) != 0 || cfsetospeed(&tio, B9600) != 0 || tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool CSerialDevice::IsOpen() const { return m_handles->line >= 0; }

bool CSerialDevice::WriteAll(std::string_view bytes)
{
    const int fd = m_handles->line;
    if (fd < 0)
        return false;
    const auto deadline = Clock::now() + kWritePerByte * bytes.size() + kWriteExtra;
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        pollfd out{fd, POLLOUT, 0};
        const int left = MillisecondsLeft(deadline);
        if (left == 0)
            return false;
        if (poll(&out, 1, left) < 0 && errno != EINTR)
            return false;
        if (out.revents & (POLLERR | POLLHUP | POLLNVAL))
            return false;
    }
    return true;
}

CSerialDevice::WaitResult CSerialDevice::WaitForInput(int& error)
{
    pollfd fds[2] = {{m_handles->wake, POLLIN, 0}, {m_handles->line, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) >= 0)
            break;
        if (errno != EINTR) {
            error = errno;
            return WaitResult::Failed;
        }
    }
    if (fds[0].revents)
        return WaitResult::Woken;
    if (fds[1].revents & POLLNVAL) {
        error = EBADF;
        return WaitResult::Failed;
    }
    // POLLIN, POLLHUP or POLLERR: ReadQueued takes the data or reports why.
    return WaitResult::Input;
}

// The whole pause and no less: ppoll takes the time left to the nanosecond,
// where poll's whole milliseconds would end it up to 1 ms early.
bool CSerialDevice::Pause(std::chrono::milliseconds pause)
{
    pollfd wake{m_handles->wake, POLLIN, 0};
    const auto deadline = Clock::now() + pause;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return true;
        const timespec timeout{static_cast<time_t>(left.count() / 1000000000),
                               static_cast<long>(left.count() % 1000000000)};
        const int n = ppoll(&wake, 1, &timeout, nullptr);
        if (n > 0)
            return false;
        if (n < 0 && errno != EINTR)
            return true;
    }
}

bool CSerialDevice::ReadQueued(std::string& bytes, int& error)
{
    const int fd = m_handles->line;
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) != 0) {
        error = errno;
        return false;
    }
    // Only what is queued now: a phone that never stops talking cannot keep
    // the reader here.
    char buffer[4096];
    int taken = 0;
    while (taken < queued) {
        const int want = queued - taken < static_cast<int>(sizeof buffer) ? queued - taken : sizeof buffer;
        const ssize_t n = read(fd, buffer, static_cast<size_t>(want));
        if (n > 0) {
            bytes.append(buffer, static_cast<size_t>(n));
            taken += static_cast<int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno != EAGAIN) {
            error = errno;
            return false;
        } else {
            break;
        }
    }
    if (taken > 0)
        return true;
    // Nothing queued although the wait woke: a hang-up, if the line says so.
    pollfd line{fd, POLLIN, 0};
    if (poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        char probe;
        const ssize_t n = read(fd, &probe, 1);
        if (n > 0) {
            bytes += probe;
            return true;
        }
        error = n < 0 && errno != EAGAIN ? errno : EIO;
        return false;
    }
    return true;
}

void CSerialDevice::Wake()
{
    if (m_handles->wake < 0)
        return;
    const eventfd_t one = 1;
    while (eventfd_write(m_handles->wake, one) != 0 && errno == EINTR) {
    }
}

void CSerialDevice::Close() { CloseDescriptor(m_handles->line); }
