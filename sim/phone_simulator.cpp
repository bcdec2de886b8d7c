// The simulator's I/O: a pseudo-terminal whose slave is the "serial port" and
// whose master is the phone, served by one thread that sleeps in poll().
#include "sim/phone_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/at_phone.h"

namespace sim {
namespace {

// A write that makes no progress for this long goes nowhere: nobody reads
// the line, and the rest of the reply is dropped.
constexpr int kWriteStallMs = 2000;
// How often the phone looks whether its client has read the line.
constexpr int kReadPollMs = 5;
// A status line is dropped while the line holds this much nobody has read:
// a flood with nobody listening must not stall the phone's answers.
constexpr int kUnreadStatusBytes = 1024;

using Clock = std::chrono::steady_clock;

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void Signal(int eventFd)
{
    uint64_t one = 1;
    if (::write(eventFd, &one, sizeof one) < 0) {
        // an eventfd write fails only on overflow, and then it is already signalled
    }
}

} // namespace

struct PhoneSimulator::Impl {
    explicit Impl(Options opts) : options(std::move(opts)), journal(options.onEvent), phone(options, journal)
    {
        std::stable_sort(options.startupLines.begin(), options.startupLines.end(),
                         [](const TimedLine& a, const TimedLine& b) { return a.atMs < b.atMs; });
    }

    Options options;
    Journal journal;
    AtPhone phone;
    std::string slavePath;
    int master = -1;
    int slave = -1; // held open, so that the master never reads EIO when the client closes the port
    int wake = -1;  // eventfd that Stop signals
    int taken = -1; // eventfd: Received() took bytes from the line for the phone to answer
    int record = -1;
    std::mutex lineMutex;   // taking bytes from the line, closing it, saying unasked
    std::string unanswered; // taken from the line, not fed to the phone yet
    bool lineDead = false;  // the master read EIO
    std::thread thread;
    // The lines said unasked: power-up is the start of serving.
    Clock::time_point powerUp;
    size_t nextStartupLine = 0;
    Clock::time_point nextStatusAt;
    size_t nextStatusLine = 0;
    // What is written later, by when, in the order it was scheduled.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> later;

    bool OpenPty();
    int MsSincePowerUp() const;
    int MsToNextChatter() const;
    bool SayDueLines();
    bool MakeLink();
    void Serve();
    bool RunScript(const Script& script);
    bool Pause(int ms);
    bool AwaitRead();
    bool WriteAll(std::string_view bytes);
    bool WriteDue();
    int MsToNextLater() const;
    bool TakeInput();
    std::string Unanswered(bool& dead);
    void HangUp();
    void Release();
};

bool PhoneSimulator::Impl::OpenPty()
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return false;
    char name[PATH_MAX];
    if (::ptsname_r(master, name, sizeof name) != 0)
        return false;
    slavePath = name;
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        return false;
    // Raw until a client sets its own mode: the line discipline must not echo
    // or translate what the two sides exchange.
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    int flags = ::fcntl(master, F_GETFL);
    if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    taken = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return wake >= 0 && taken >= 0;
}

bool PhoneSimulator::Impl::MakeLink()
{
    if (options.linkPath.empty())
        return true;
    struct stat st {};
    if (::lstat(options.linkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            return false; // never replace a real file
        ::unlink(options.linkPath.c_str());
    }
    return ::symlink(slavePath.c_str(), options.linkPath.c_str()) == 0;
}

// Reads the line to its end into the record and the bytes the phone has to
// answer: false when it held nothing. A read that finds the line empty has
// waited for whatever the kernel was still passing from the slave, so after
// it every byte a client wrote before is taken.
bool PhoneSimulator::Impl::TakeInput()
{
    std::lock_guard<std::mutex> lock(lineMutex);
    if (master < 0)
        return false;
    std::string bytes;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (n < 0 && errno != EAGAIN))
            lineDead = true; // EIO: the slave side is gone
        break;
    }
    if (bytes.empty())
        return false;
    journal.AddReceived(bytes);
    if (record >= 0 && ::write(record, bytes.data(), bytes.size()) < 0) {
        // the record is a convenience; the journal keeps every byte anyway
    }
    unanswered += bytes;
    return true;
}

// What the phone has to answer, and whether the line is dead.
std::string PhoneSimulator::Impl::Unanswered(bool& dead)
{
    std::lock_guard<std::mutex> lock(lineMutex);
    dead = lineDead;
    return std::exchange(unanswered, {});
}

int PhoneSimulator::Impl::MsSincePowerUp() const
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - powerUp).count());
}

// Until the next line said unasked is due; -1 when none will be.
int PhoneSimulator::Impl::MsToNextChatter() const
{
    std::vector<Clock::time_point> due;
    if (nextStartupLine < options.startupLines.size())
        due.push_back(powerUp + std::chrono::milliseconds(options.startupLines[nextStartupLine].atMs));
    if (options.statusEveryMs > 0 && !options.statusLines.empty())
        due.push_back(nextStatusAt);
    const int untilLater = MsToNextLater();
    if (due.empty())
        return untilLater;
    const auto left = *std::min_element(due.begin(), due.end()) - Clock::now();
    const int untilChatter = std::max(0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    return untilLater < 0 ? untilChatter : std::min(untilChatter, untilLater);
}

// Says the start-up lines and the status line that are due, each a whole
// line of its own; false when Stop came while writing.
bool PhoneSimulator::Impl::SayDueLines()
{
    if (!WriteDue())
        return false;
    const auto now = Clock::now();
    while (nextStartupLine < options.startupLines.size() &&
           powerUp + std::chrono::milliseconds(options.startupLines[nextStartupLine].atMs) <= now) {
        const std::string& text = options.startupLines[nextStartupLine++].text;
        journal.Event("said unasked: " + text);
        if (master >= 0 && !WriteAll("\r\n" + text + "\r\n"))
            return false;
    }
    if (options.statusEveryMs <= 0 || options.statusLines.empty() || now < nextStatusAt)
        return true;
    nextStatusAt = now + std::chrono::milliseconds(options.statusEveryMs);
    const std::string& text = options.statusLines[nextStatusLine++ % options.statusLines.size()];
    int unread = 0;
    if (master < 0 || ::ioctl(slave, FIONREAD, &unread) != 0 || unread > kUnreadStatusBytes)
        return true;
    return WriteAll("\r\n" + text + "\r\n");
}

// Sleeps, saying the lines that fall due meanwhile, unless Stop comes first
// (false).
bool PhoneSimulator::Impl::Pause(int ms)
{
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (!SayDueLines())
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            return true;
        const int chatter = MsToNextChatter();
        const int wait =
            chatter < 0 ? static_cast<int>(left.count()) : std::min(chatter, static_cast<int>(left.count()));
        pollfd stop{wake, POLLIN, 0};
        if (::poll(&stop, 1, wait) > 0)
            return false;
    }
}

// Waits until what the phone wrote has reached the client's side of the
// line and the client has read it all, or kWriteStallMs has passed; false
// when Stop comes first. A client that reads as soon as bytes arrive may
// empty the line before the first look: a line found empty for
// kSettleMs, far longer than the pty takes to pass bytes on, has been read.
bool PhoneSimulator::Impl::AwaitRead()
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kSettleMs = std::chrono::milliseconds(100);
    const auto start = Clock::now();
    const auto end = start + std::chrono::milliseconds(kWriteStallMs);
    bool arrived = false;
    for (;;) {
        int queued = 0;
        if (::ioctl(slave, FIONREAD, &queued) != 0)
            return true;
        if (queued > 0)
            arrived = true;
        else if (arrived || Clock::now() - start >= kSettleMs)
            return true;
        if (Clock::now() >= end)
            return true;
        if (!Pause(kReadPollMs))
            return false;
    }
}

// Writes what the phone says; when nobody reads the line for kWriteStallMs,
// the rest is lost.
bool PhoneSimulator::Impl::WriteAll(std::string_view bytes)
{
    using Clock = std::chrono::steady_clock;
    auto stallAt = Clock::now() + std::chrono::milliseconds(kWriteStallMs);
    while (!bytes.empty()) {
        ssize_t n = ::write(master, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(n);
            stallAt = Clock::now() + std::chrono::milliseconds(kWriteStallMs);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stallAt - Clock::now()).count();
        if (left <= 0) {
            journal.Event("nobody reads: " + std::to_string(bytes.size()) + " bytes of the reply lost");
            return true;
        }
        pollfd fds[2] = {{wake, POLLIN, 0}, {master, POLLOUT, 0}};
        if (::poll(fds, 2, static_cast<int>(left) + 1) < 0)
            continue; // EINTR
        if (fds[0].revents & POLLIN)
            return false;
    }
    return true;
}

void PhoneSimulator::Impl::HangUp()
{
    journal.SetHungUp(); // before the close, so that whoever sees the hang-up sees the flag
    journal.Event("hang-up: the line is closed");
    std::lock_guard<std::mutex> lock(lineMutex);
    CloseFd(master);
}

// False when serving ends (Stop, hang-up, a dead line).
bool PhoneSimulator::Impl::RunScript(const Script& script)
{
    for (const auto& action : script) {
        switch (action.kind) {
        case Action::Kind::Write:
            if (!SayDueLines() || !WriteAll(action.bytes))
                return false;
            break;
        case Action::Kind::Pause:
            if (!Pause(action.ms))
                return false;
            break;
        case Action::Kind::AwaitRead:
            if (!AwaitRead())
                return false;
            break;
        case Action::Kind::HangUp: HangUp(); return false;
        case Action::Kind::WriteLater:
            later.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(action.ms), action.bytes);
            break;
        }
    }
    return true;
}

// The poll's time-out: until the first write scheduled for later is due.
int PhoneSimulator::Impl::MsToNextLater() const
{
    if (later.empty())
        return -1;
    const auto first =
        std::min_element(later.begin(), later.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(first->first - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

// The writes scheduled for later that are due, in the order scheduled.
bool PhoneSimulator::Impl::WriteDue()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = later.begin(); it != later.end();) {
        if (it->first > now) {
            ++it;
            continue;
        }
        const std::string bytes = std::move(it->second);
        it = later.erase(it);
        if (!WriteAll(bytes))
            return false;
    }
    return true;
}

void PhoneSimulator::Impl::Serve()
{
    for (;;) {
        pollfd fds[3] = {{wake, POLLIN, 0}, {master, POLLIN, 0}, {taken, POLLIN, 0}};
        if (::poll(fds, 3, MsToNextChatter()) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents & POLLIN)
            return;
        if (!SayDueLines())
            return;
        uint64_t count;
        if (fds[2].revents & POLLIN && ::read(taken, &count, sizeof count) < 0) {
            // a non-blocking eventfd read fails only when another read emptied it
        }
        TakeInput();
        bool dead = false;
        const std::string bytes = Unanswered(dead);
        if (!bytes.empty() && !RunScript(phone.Feed(bytes, MsSincePowerUp())))
            return;
        if (dead)
            return;
    }
}

void PhoneSimulator::Impl::Release()
{
    if (!options.linkPath.empty()) {
        struct stat st {};
        if (::lstat(options.linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            ::unlink(options.linkPath.c_str());
    }
    CloseFd(master);
    CloseFd(slave);
    CloseFd(wake);
    CloseFd(taken);
    CloseFd(record);
}

PhoneSimulator::PhoneSimulator(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

PhoneSimulator::~PhoneSimulator() { Stop(); }

bool PhoneSimulator::Start()
{
    Impl& impl = *m_impl;
    if (impl.thread.joinable())
        return true;
    if (!impl.options.recordPath.empty()) {
        impl.record = ::open(impl.options.recordPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (impl.record < 0)
            return false;
    }
    if (!impl.OpenPty() || !impl.MakeLink()) {
        impl.Release();
        return false;
    }
    impl.powerUp = Clock::now();
    impl.nextStatusAt = impl.powerUp + std::chrono::milliseconds(impl.options.statusEveryMs);
    impl.thread = std::thread([&impl] { impl.Serve(); });
    return true;
}

void PhoneSimulator::Stop()
{
    Impl& impl = *m_impl;
    if (impl.thread.joinable()) {
        Signal(impl.wake);
        impl.thread.join();
        impl.TakeInput(); // into the record: what came after the phone's last answer
    }
    impl.Release();
}

std::string PhoneSimulator::PortPath() const
{
    return m_impl->options.linkPath.empty() ? m_impl->slavePath : m_impl->options.linkPath;
}

std::string PhoneSimulator::SlavePath() const { return m_impl->slavePath; }

std::string PhoneSimulator::Received() const
{
    if (m_impl->thread.joinable() && m_impl->TakeInput())
        Signal(m_impl->taken);
    return m_impl->journal.Received();
}

std::vector<DecodedSubmit> PhoneSimulator::Submits() const { return m_impl->journal.Submits(); }

std::vector<std::string> PhoneSimulator::DeliveredTexts() const { return m_impl->journal.DeliveredTexts(); }

bool PhoneSimulator::HungUp() const { return m_impl->journal.HungUp(); }

bool PhoneSimulator::Say(const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(m_impl->lineMutex);
    if (m_impl->master < 0)
        return false;
    m_impl->journal.Event("said unasked: " + std::to_string(bytes.size()) + " bytes");
    return ::write(m_impl->master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

} // namespace sim
