#include "platform/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "platform/codepage.h"
#include "platform/port_lock.h"
#include "platform/serial_ports.h"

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

// How long Close lets the last bytes (an ESC) leave before it puts the
// line's settings back.
constexpr auto kDrainBound = std::chrono::milliseconds(200);

void CloseDescriptor(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// /dev/tty, or the terminal of standard input, output or error: the user's
// own terminal, never a modem. Links are followed (stat).
bool IsOwnTerminal(const std::string& path)
{
    struct stat device {};
    if (stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode))
        return false;
    if (device.st_rdev == makedev(5, 0))
        return true;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        struct stat standard {};
        if (isatty(fd) && fstat(fd, &standard) == 0 && S_ISCHR(standard.st_mode) && standard.st_rdev == device.st_rdev)
            return true;
    }
    return false;
}

// The process id of another program that holds the port by a lock file;
// 0 for none.
int LockFileHolder(const std::string& path)
{
    for (const std::string& folder : PortLockFolders())
        if (const int pid = LivePortLockHolder(folder, path); pid != 0 && pid != static_cast<int>(getpid()))
            return pid;
    return 0;
}

// Another program's exclusive mode (TIOCEXCL) on a line this run could
// open all the same (root's open is not refused for it): honoured, unless
// it is stale. Stale means that no live process holds the line, as a lock
// file naming no live process: a program set the mode and ended without
// clearing it, while the line stayed open at its other end (a
// pseudo-terminal, a network serial port bridged to one). Not seeing a
// holder proves that there is none only where every process's open files
// are in view; anywhere else the port is held by one unseen.
// Why the port is held when the exclusive mode is another's; none when it
// is stale.
std::optional<PlatformFailure> ExclusiveModeHolder(const std::string& path)
{
    using Kind = PlatformFailure::Kind;
    // The holder search takes 1251 names: a path it cannot name exactly is
    // never judged stale.
    const std::string name = Utf8ToCp1251(path);
    if (Cp1251ToUtf8(name) != path)
        return PlatformFailure::Of(Kind::Held);
    const PortHolderSearch search = SearchPortHolders({DescribeSerialPort(CString(name))});
    if (const std::vector<PortHolder>& holders = search.holders.front(); !holders.empty())
        return PlatformFailure{Kind::Held, 0, holders.front().pid};
    if (search.blindSpot != HolderBlindSpot::None)
        return PlatformFailure{Kind::HeldUnseen, EBUSY, 0};
    return std::nullopt;
}

// TIOCGEXCL (Linux 3.8): a kernel that cannot tell has no mode to honour.
bool InExclusiveMode(int fd)
{
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// What a phone that has stopped the flow has not taken within the bound is
// dropped: a serial driver's close would otherwise wait for it for up to its
// closing_wait (30 s), a wait no signal ends.
void WaitForOutputDrained(int fd)
{
    const auto deadline = Clock::now() + kDrainBound;
    int queued = 0;
    while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && Clock::now() < deadline)
        poll(nullptr, 0, 5);
    if (queued > 0)
        tcflush(fd, TCOFLUSH);
}

} // namespace

struct CSerialDevice::Handles {
    int line = -1;
    int wake = -1;   // eventfd: readable once Wake has been called
    int cancel = -1; // eventfd: readable once CancelWrites has been called
    int cancelError = 0;
    std::string path; // as the file system names it
    termios found{};  // the settings the line had before Configure
    bool foundValid = false;
    std::string lockPath;        // this run's lock file; empty for none
    bool staleExclusive = false; // the line was in an exclusive mode that no live process holds
    bool exclusiveOurs = false;  // the exclusive mode now on the line is this run's to clear
};

// The cancel is made here, not in Open: CancelWrites may come from another
// thread at any moment, an Open under way included.
CSerialDevice::CSerialDevice() : m_handles(std::make_unique<Handles>())
{
    m_handles->cancel = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_handles->cancelError = m_handles->cancel < 0 ? errno : 0;
}

CSerialDevice::~CSerialDevice()
{
    Close();
    CloseDescriptor(m_handles->wake);
    CloseDescriptor(m_handles->cancel);
}

// The program's texts are 1251; the file system's names are UTF-8. For the
// usual ASCII names both are the same bytes.
bool CSerialDevice::Open(const CString& name, PlatformFailure& failure)
{
    return OpenPath(Cp1251ToUtf8(name.str()), failure);
}

bool CSerialDevice::OpenPath(const std::string& path, PlatformFailure& failure)
{
    using Kind = PlatformFailure::Kind;
    const auto fail = [&failure](PlatformFailure why) {
        failure = why;
        return false;
    };
    if (m_handles->wake < 0)
        m_handles->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_handles->wake < 0)
        return fail(LastSystemFailure());
    if (m_handles->cancel < 0)
        return fail(PlatformFailure::System(m_handles->cancelError));
    if (IsOwnTerminal(path))
        return fail(PlatformFailure::Of(Kind::OwnTerminal));
    if (const int holder = LockFileHolder(path))
        return fail({Kind::Held, 0, holder});
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(LastSystemFailure());
    // flock is the lock every run of this program takes; it comes first, so
    // that another run's exclusive mode is known by it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return fail({error == EWOULDBLOCK ? Kind::Held : Kind::System, error, 0});
    }
    const bool exclusive = InExclusiveMode(fd);
    if (const std::optional<PlatformFailure> held = exclusive ? ExclusiveModeHolder(path) : std::nullopt) {
        close(fd);
        return fail(*held);
    }
    m_handles->line = fd;
    m_handles->path = path;
    m_handles->staleExclusive = exclusive;
    return true;
}

bool CSerialDevice::Configure(PlatformFailure& failure)
{
    Handles& h = *m_handles;
    const int fd = h.line;
    // A mode set by another program since the open is that program's.
    if (!h.staleExclusive && InExclusiveMode(fd)) {
        failure = PlatformFailure::Of(PlatformFailure::Kind::Held);
        return false;
    }
    // TIOCEXCL: no other program opens the line while it is ours.
    if (tcgetattr(fd, &h.found) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        failure = LastSystemFailure();
        return false;
    }
    h.exclusiveOurs = true;
    h.foundValid = true;
    termios tio = h.found;
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | INPCK | IXON | IXOFF | IXANY);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, B9600) != 0 || cfsetospeed(&tio, B9600) != 0 || tcsetattr(fd, TCSANOW, &tio) != 0) {
        failure = LastSystemFailure();
        return false;
    }
    // Other programs that keep the convention see the port taken; where the
    // lock folder is not writable the run goes on without a lock file.
    for (const std::string& folder : PortLockFolders()) {
        PlatformFailure noLock;
        h.lockPath = CreatePortLock(folder, h.path, noLock);
        if (!h.lockPath.empty())
            break;
    }
    return true;
}

void CSerialDevice::DiscardInput()
{
    if (m_handles->line >= 0)
        tcflush(m_handles->line, TCIFLUSH);
}

void CSerialDevice::DiscardPending()
{
    if (m_handles->line >= 0)
        tcflush(m_handles->line, TCIOFLUSH);
}

bool CSerialDevice::IsOpen() const { return m_handles->line >= 0; }

bool CSerialDevice::WriteAll(std::string_view bytes, PlatformFailure& failure)
{
    using Kind = PlatformFailure::Kind;
    const auto fail = [&failure](PlatformFailure why) {
        failure = why;
        return false;
    };
    const int fd = m_handles->line;
    if (fd < 0)
        return fail(PlatformFailure::System(EBADF));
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
            return fail(LastSystemFailure());
        pollfd fds[2] = {{fd, POLLOUT, 0}, {m_handles->cancel, POLLIN, 0}};
        const int left = MillisecondsLeft(deadline);
        if (left == 0)
            return fail(PlatformFailure::Of(Kind::TimedOut));
        if (poll(fds, 2, left) < 0 && errno != EINTR)
            return fail(LastSystemFailure());
        if (fds[1].revents)
            return fail(PlatformFailure::Of(Kind::Cancelled));
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return fail(PlatformFailure::System(fds[0].revents & POLLNVAL ? EBADF : EIO));
    }
    return true;
}

CSerialDevice::WaitResult CSerialDevice::WaitForInput(PlatformFailure& failure)
{
    pollfd fds[2] = {{m_handles->wake, POLLIN, 0}, {m_handles->line, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) >= 0)
            break;
        if (errno != EINTR) {
            failure = LastSystemFailure();
            return WaitResult::Failed;
        }
    }
    if (fds[0].revents)
        return WaitResult::Woken;
    if (fds[1].revents & POLLNVAL) {
        failure = PlatformFailure::System(EBADF);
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

bool CSerialDevice::ReadQueued(std::string& bytes, PlatformFailure& failure)
{
    const int fd = m_handles->line;
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) != 0) {
        failure = LastSystemFailure();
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
            failure = LastSystemFailure();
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
        failure = PlatformFailure::System(n < 0 && errno != EAGAIN ? errno : EIO);
        return false;
    }
    return true;
}

size_t CSerialDevice::QueuedInput() const
{
    int queued = 0;
    if (m_handles->line < 0 || ioctl(m_handles->line, FIONREAD, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<size_t>(queued);
}

void CSerialDevice::Wake()
{
    if (m_handles->wake < 0)
        return;
    const eventfd_t one = 1;
    while (eventfd_write(m_handles->wake, one) != 0 && errno == EINTR) {
    }
}

void CSerialDevice::CancelWrites()
{
    if (m_handles->cancel < 0)
        return;
    const eventfd_t one = 1;
    while (eventfd_write(m_handles->cancel, one) != 0 && errno == EINTR) {
    }
}

void CSerialDevice::Close()
{
    Handles& h = *m_handles;
    if (h.line >= 0 && h.foundValid) {
        WaitForOutputDrained(h.line);
        tcsetattr(h.line, TCSANOW, &h.found);
    }
    // TIOCEXCL outlives this descriptor while anyone else has the line
    // open: cleared, so that later opens are not refused for it; but only
    // the mode this run set (or found stale), never another program's.
    if (h.line >= 0 && h.exclusiveOurs)
        ioctl(h.line, TIOCNXCL);
    h.foundValid = false;
    h.staleExclusive = false;
    h.exclusiveOurs = false;
    CloseDescriptor(h.line);
    RemovePortLock(h.lockPath);
    h.lockPath.clear();
}
