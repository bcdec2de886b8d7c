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
#include <chrono>
#include <deque>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

#include "sim/at_phone.h"

namespace sim {
namespace {

// A write that makes no progress for this long goes nowhere: the client
// holds the port but does not read, and the rest of the reply is dropped.
constexpr int kWriteStallMs = 2000;

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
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
    int slave = -1;  // held open so that the master never reads EIO between clients
    int wake = -1;   // eventfd that Stop signals
    int watch = -1;  // inotify on the slave: clients opening and closing it
    int record = -1;
    int clients = 0;       // opens of the slave by others, minus their closes
    unsigned lineUses = 0; // times the line went from no client to one
    bool lineDead = false; // the master read EIO
    std::deque<Chunk> input;
    std::thread thread;

    bool OpenPty();
    bool MakeLink();
    void Serve();
    bool RunScript(const Script& script, unsigned use);
    bool Pause(int ms, unsigned use);
    bool WriteAll(std::string_view bytes, unsigned use);
    void ReadInput();
    void OnClientsChanged();
    bool InUse(unsigned use) const { return clients > 0 && use == lineUses; }
    void HangUp();
    void Release();
};

bool PhoneSimulator::Impl::OpenPty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    char name[PATH_MAX];
    if (::ptsname_r(master, name, sizeof name) != 0) return false;
    slavePath = name;
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return false;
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
    if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (wake < 0 || watch < 0) return false;
    return ::inotify_add_watch(watch, name, IN_OPEN | IN_CLOSE) >= 0;
}

bool PhoneSimulator::Impl::MakeLink() {
    if (options.linkPath.empty()) return true;
    struct stat st{};
    if (::lstat(options.linkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) return false; // never replace a real file
        ::unlink(options.linkPath.c_str());
    }
    return ::symlink(slavePath.c_str(), options.linkPath.c_str()) == 0;
}

// Clients come and go. When the last one goes, what it wrote is read at once
// and answered into the void (a real port loses what nobody reads), so that
// neither its bytes nor the answers to them reach the next client. A close
// also leaves the tty in exclusive mode (TIOCEXCL outlives the client's file
// while the simulator holds the slave): cleared then, as a fresh open of a
// real port would find it.
void PhoneSimulator::Impl::OnClientsChanged() {
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = ::read(watch, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            auto* event = reinterpret_cast<inotify_event*>(buffer + at);
            at += sizeof(inotify_event) + event->len;
            if ((event->mask & IN_CLOSE) && clients > 0 && --clients == 0) {
                ReadInput();
                ::tcflush(slave, TCIFLUSH);
                ::ioctl(slave, TIOCNXCL);
            }
            if ((event->mask & IN_OPEN) && clients++ == 0) {
                ++lineUses;
                ::tcflush(slave, TCIFLUSH);
            }
        }
    }
}

// Takes what is queued on the line, for the current use of the line.
void PhoneSimulator::Impl::ReadInput() {
    char buffer[4096];
    Chunk chunk{{}, lineUses};
    for (;;) {
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            chunk.bytes.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (n < 0 && errno != EAGAIN)) lineDead = true; // EIO: the slave side is gone
        break;
    }
    if (chunk.bytes.empty()) return;
    journal.AddReceived(chunk.bytes);
    if (record >= 0 && ::write(record, chunk.bytes.data(), chunk.bytes.size()) < 0) {
        // the record is a convenience; the journal keeps every byte anyway
    }
    input.push_back(std::move(chunk));
}

// Sleeps, unless Stop comes first (false) or the client of `use` goes.
bool PhoneSimulator::Impl::Pause(int ms, unsigned use) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (InUse(use)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd fds[2] = {{wake, POLLIN, 0}, {watch, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue; // EINTR
        if (fds[0].revents & POLLIN) return false;
        if (fds[1].revents & POLLIN) OnClientsChanged();
    }
    return true;
}

// Writes what the phone says to the client of `use`; when that client has
// gone, the bytes are lost.
bool PhoneSimulator::Impl::WriteAll(std::string_view bytes, unsigned use) {
    while (!bytes.empty()) {
        OnClientsChanged();
        if (!InUse(use)) {
            journal.Event("nobody on the line: " + std::to_string(bytes.size()) + " bytes of the reply lost");
            return true;
        }
        ssize_t n = ::write(master, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        pollfd fds[3] = {{wake, POLLIN, 0}, {master, POLLOUT, 0}, {watch, POLLIN, 0}};
        int ready = ::poll(fds, 3, kWriteStallMs);
        if (ready < 0) continue; // EINTR
        if (fds[0].revents & POLLIN) return false;
        if (ready == 0) {
            journal.Event("nobody reads: " + std::to_string(bytes.size()) + " bytes of the reply lost");
            return true;
        }
    }
    return true;
}

void PhoneSimulator::Impl::HangUp() {
    journal.SetHungUp(); // before the close, so that whoever sees the hang-up sees the flag
    journal.Event("hang-up: the line is closed");
    CloseFd(master);
}

// False when serving ends (Stop, hang-up, a dead line).
bool PhoneSimulator::Impl::RunScript(const Script& script, unsigned use) {
    for (const auto& action : script) {
        switch (action.kind) {
        case Action::Kind::Write:
            if (!WriteAll(action.bytes, use)) return false;
            break;
        case Action::Kind::Pause:
            if (!Pause(action.ms, use)) return false;
            break;
        case Action::Kind::HangUp:
            HangUp();
            return false;
        }
    }
    return true;
}

void PhoneSimulator::Impl::Serve() {
    for (;;) {
        pollfd fds[3] = {{wake, POLLIN, 0}, {watch, POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) return;
        // Events first: a client's open comes before anything it writes.
        if (fds[1].revents & POLLIN) OnClientsChanged();
        if (fds[2].revents) ReadInput();
        while (!input.empty()) {
            Chunk chunk = std::move(input.front());
            input.pop_front();
            if (!RunScript(phone.Feed(chunk.bytes), chunk.use)) return;
        }
        if (lineDead) return;
    }
}

void PhoneSimulator::Impl::Release() {
    if (!options.linkPath.empty()) {
        struct stat st{};
        if (::lstat(options.linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(options.linkPath.c_str());
    }
    CloseFd(master);
    CloseFd(slave);
    CloseFd(wake);
    CloseFd(watch);
    CloseFd(record);
}

PhoneSimulator::PhoneSimulator(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

PhoneSimulator::~PhoneSimulator() { Stop(); }

bool PhoneSimulator::Start() {
    Impl& impl = *m_impl;
    if (impl.thread.joinable()) return true;
    if (!impl.options.recordPath.empty()) {
        impl.record = ::open(impl.options.recordPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (impl.record < 0) return false;
    }
    if (!impl.OpenPty() || !impl.MakeLink()) {
        impl.Release();
        return false;
    }
    impl.thread = std::thread([&impl] { impl.Serve(); });
    return true;
}

void PhoneSimulator::Stop() {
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

std::string PhoneSimulator::PortPath() const {
    return m_impl->options.linkPath.empty() ? m_impl->slavePath : m_impl->options.linkPath;
}

std::string PhoneSimulator::SlavePath() const { return m_impl->slavePath; }

std::string PhoneSimulator::Received() const { return m_impl->journal.Received(); }

std::vector<DecodedSubmit> PhoneSimulator::Submits() const { return m_impl->journal.Submits(); }

std::vector<std::string> PhoneSimulator::DeliveredTexts() const { return m_impl->journal.DeliveredTexts(); }

bool PhoneSimulator::HungUp() const { return m_impl->journal.HungUp(); }

} // namespace sim
