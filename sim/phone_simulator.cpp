// The simulator's I/O: a pseudo-terminal whose slave is the "serial port" and
// whose master is the phone, served by one thread that sleeps in poll().
#include "sim/phone_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <thread>

#include "sim/at_phone.h"

namespace sim {
namespace {

// A write that makes no progress for this long goes nowhere: the client
// holds the port but does not read, and the rest of the reply is dropped.
constexpr int kWriteStallMs = 2000;

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// Bytes read from the line, with the use of the line they came in (the
// client that wrote them).
struct Chunk {
    std::string bytes;
    unsigned use = 0;
};

struct PhoneSimulator::Impl {
    explicit Impl(Options opts) : options(std::move(opts)), journal(options.onEvent), phone(options, journal) {}

    Options options;
    Journal journal;
    AtPhone phone;
    std::string slavePath;
    int master = -1;
    int slave = -1; // held open so that the master never reads EIO between clients
    int wake = -1;  // eventfd that Stop signals
    int watch = -1; // inotify on the slave: clients opening, writing to and closing it
    int record = -1;
    int clients = 0;             // opens of the slave by others, minus their closes
    unsigned lineUses = 0;       // times the line went from no client to one
    bool unreadWrite = false;    // a client wrote after the line was last read
    bool lateWrite = false;      // the line gave bytes whose write was not announced yet
    bool exclusiveSeen = false;  // the client of this use was seen holding the line exclusively
    bool lineDead = false;       // the master read EIO
    std::deque<uint32_t> events; // read from the watch, not applied yet
    std::deque<Chunk> input;
    std::thread thread;

    bool OpenPty();
    bool MakeLink();
    void Serve();
    bool RunScript(const Script& script, unsigned use);
    bool Pause(int ms, unsigned use);
    bool WriteAll(std::string_view bytes, unsigned use);
    void TakeInput();
    bool ReadInput(unsigned use);
    void NoteExclusive();
    void ReadEvents();
    void OnClientsChanged();
    void OnWrite();
    void OnLastClientGone();
    bool ClientLeftSilently() const;
    bool NewcomerOpened() const;
    bool NewcomerWrote() const;
    bool InUse(unsigned use) const { return clients > 0 && use == lineUses; }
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
    watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (wake < 0 || watch < 0)
        return false;
    // IN_MODIFY: a client's write, queued after its bytes and before its
    // close; it tells whether the line may still hold bytes of a client.
    return ::inotify_add_watch(watch, name, IN_OPEN | IN_CLOSE | IN_MODIFY) >= 0;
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

// Clients come and go, and the simulator learns of it late: by the time it
// reads that one client closed the line, the next may have opened it and
// written its first command. Bytes are therefore given to a client by what
// the watch shows, never by the moment they are read: an open is queued
// before anything that client writes, a write (IN_MODIFY, queued when the
// write call ends, so often after its bytes can be read) before the close.
void PhoneSimulator::Impl::OnClientsChanged()
{
    ReadEvents();
    while (!events.empty()) {
        const uint32_t mask = events.front();
        events.pop_front();
        if (mask & IN_MODIFY)
            OnWrite();
        if ((mask & IN_CLOSE) && clients > 0 && --clients == 0)
            OnLastClientGone();
        if ((mask & IN_OPEN) && clients++ == 0) {
            ++lineUses;
            exclusiveSeen = false;
        }
    }
}

void PhoneSimulator::Impl::ReadEvents()
{
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = ::read(watch, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            auto* event = reinterpret_cast<inotify_event*>(buffer + at);
            at += sizeof(inotify_event) + event->len;
            events.push_back(event->mask);
        }
    }
}

// A write announced late is one whose bytes were already taken: the line
// holds nothing more of it.
void PhoneSimulator::Impl::OnWrite()
{
    if (lateWrite)
        lateWrite = false;
    else
        unreadWrite = true;
}

// The last client went. What it wrote and was not read yet is read now and
// answered into the void (a real port loses what nobody reads). A newcomer
// already seen writing has its bytes in the same read: they are all given to
// it then, as its first command must not be lost. The phone's answers the
// departed client left unread are dropped, and so is the exclusive mode
// (TIOCEXCL outlives the client's file while the simulator holds the slave),
// as a fresh open of a real port finds neither; but a newcomer already on the
// line may have set that mode itself, so it is cleared then only when the
// departed client was seen holding it.
void PhoneSimulator::Impl::OnLastClientGone()
{
    if (unreadWrite) {
        ReadEvents();
        ReadInput(NewcomerWrote() ? lineUses + 1 : lineUses);
    }
    ::tcflush(slave, TCIFLUSH);
    if (exclusiveSeen || !NewcomerOpened())
        ::ioctl(slave, TIOCNXCL);
}

// With nobody on the line: whether the events not applied yet open it again
// (and whether that newcomer wrote).
bool PhoneSimulator::Impl::NewcomerOpened() const
{
    for (uint32_t mask : events)
        if (mask & IN_OPEN)
            return true;
    return false;
}

bool PhoneSimulator::Impl::NewcomerWrote() const
{
    bool opened = false;
    for (uint32_t mask : events) {
        opened = opened || (mask & IN_OPEN);
        if (opened && (mask & IN_MODIFY))
            return true;
    }
    return false;
}

// Whether the events not applied yet close the line with no write of the
// client on it before the close.
bool PhoneSimulator::Impl::ClientLeftSilently() const
{
    int left = clients;
    for (uint32_t mask : events) {
        if (mask & IN_MODIFY)
            return false;
        if ((mask & IN_CLOSE) && --left == 0)
            return true;
        if (mask & IN_OPEN)
            ++left;
    }
    return false;
}

// Takes what is queued on the line, with all events read so far applied.
// With nobody on the line the bytes are a newcomer's, whose open is not
// applied yet: the last client's were all taken when it went. With a client
// on it, they are that client's, unless none of its writes was announced
// yet and the events read after show it leaving without a write: then they
// are the newcomer's, who opened the line after it.
void PhoneSimulator::Impl::TakeInput()
{
    const bool announced = unreadWrite;
    if (clients == 0) {
        ReadInput(lineUses + 1);
        return;
    }
    if (!ReadInput(lineUses))
        return;
    ReadEvents();
    if (!announced && ClientLeftSilently())
        input.back().use = lineUses + 1;
    else
        NoteExclusive();
}

// Reads the line to its end for the client of `use`: false when it held
// nothing.
bool PhoneSimulator::Impl::ReadInput(unsigned use)
{
    char buffer[4096];
    Chunk chunk{{}, use};
    for (;;) {
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            chunk.bytes.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (n < 0 && errno != EAGAIN))
            lineDead = true; // EIO: the slave side is gone
        break;
    }
    if (!chunk.bytes.empty() && !unreadWrite)
        lateWrite = true;
    unreadWrite = false;
    if (chunk.bytes.empty())
        return false;
    journal.AddReceived(chunk.bytes);
    if (record >= 0 && ::write(record, chunk.bytes.data(), chunk.bytes.size()) < 0) {
        // the record is a convenience; the journal keeps every byte anyway
    }
    input.push_back(std::move(chunk));
    return true;
}

// A client sets its mode before it talks: whether it holds the line
// exclusively is known by its first command.
void PhoneSimulator::Impl::NoteExclusive()
{
    int exclusive = 0;
    if (!exclusiveSeen)
        exclusiveSeen = ::ioctl(slave, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// Sleeps, unless Stop comes first (false) or the client of `use` goes.
bool PhoneSimulator::Impl::Pause(int ms, unsigned use)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (InUse(use)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        pollfd fds[2] = {{wake, POLLIN, 0}, {watch, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0)
            continue; // EINTR
        if (fds[0].revents & POLLIN)
            return false;
        if (fds[1].revents & POLLIN)
            OnClientsChanged();
    }
    return true;
}

// Writes what the phone says to the client of `use`; when that client has
// gone, or writes no progress for kWriteStallMs (the client's own writes do
// not count), the bytes are lost.
bool PhoneSimulator::Impl::WriteAll(std::string_view bytes, unsigned use)
{
    using Clock = std::chrono::steady_clock;
    auto stallAt = Clock::now() + std::chrono::milliseconds(kWriteStallMs);
    while (!bytes.empty()) {
        OnClientsChanged();
        if (!InUse(use)) {
            journal.Event("nobody on the line: " + std::to_string(bytes.size()) + " bytes of the reply lost");
            return true;
        }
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
        pollfd fds[3] = {{wake, POLLIN, 0}, {master, POLLOUT, 0}, {watch, POLLIN, 0}};
        if (::poll(fds, 3, static_cast<int>(left) + 1) < 0)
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
    CloseFd(master);
}

// False when serving ends (Stop, hang-up, a dead line).
bool PhoneSimulator::Impl::RunScript(const Script& script, unsigned use)
{
    for (const auto& action : script) {
        switch (action.kind) {
        case Action::Kind::Write:
            if (!WriteAll(action.bytes, use))
                return false;
            break;
        case Action::Kind::Pause:
            if (!Pause(action.ms, use))
                return false;
            break;
        case Action::Kind::HangUp: HangUp(); return false;
        }
    }
    return true;
}

void PhoneSimulator::Impl::Serve()
{
    for (;;) {
        pollfd fds[3] = {{wake, POLLIN, 0}, {watch, POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents & POLLIN)
            return;
        // Events on both sides of the read: those before say whose bytes
        // these are; those after apply a newcomer's open, queued before its
        // bytes, before they are answered.
        OnClientsChanged();
        TakeInput();
        OnClientsChanged();
        while (!input.empty()) {
            Chunk chunk = std::move(input.front());
            input.pop_front();
            if (!RunScript(phone.Feed(chunk.bytes), chunk.use))
                return;
        }
        if (lineDead)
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
    CloseFd(watch);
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
    impl.thread = std::thread([&impl] { impl.Serve(); });
    return true;
}

void PhoneSimulator::Stop()
{
    Impl& impl = *m_impl;
    if (impl.thread.joinable()) {
        uint64_t one = 1;
        if (::write(impl.wake, &one, sizeof one) < 0) {
            // an eventfd write fails only on overflow, and then it is already signalled
        }
        impl.thread.join();
    }
    impl.Release();
}

std::string PhoneSimulator::PortPath() const
{
    return m_impl->options.linkPath.empty() ? m_impl->slavePath : m_impl->options.linkPath;
}

std::string PhoneSimulator::SlavePath() const { return m_impl->slavePath; }

std::string PhoneSimulator::Received() const { return m_impl->journal.Received(); }

std::vector<DecodedSubmit> PhoneSimulator::Submits() const { return m_impl->journal.Submits(); }

std::vector<std::string> PhoneSimulator::DeliveredTexts() const { return m_impl->journal.DeliveredTexts(); }

bool PhoneSimulator::HungUp() const { return m_impl->journal.HungUp(); }

bool PhoneSimulator::Say(const std::string& bytes)
{
    if (m_impl->master < 0)
        return false;
    m_impl->journal.Event("said unasked: " + std::to_string(bytes.size()) + " bytes");
    return ::write(m_impl->master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

} // namespace sim
