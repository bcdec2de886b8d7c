// The queue is a file of its own per port in the lock folder, shared by
// every user (mode 0666), and held by open-file-description byte locks,
// which the kernel drops the moment their holder's file is closed, however
// the process ended. A run takes the next ticket from a counter in the file
// (under a short lock on byte 0), locks its ticket's byte, and has its turn
// once no ticket byte below its own is locked: strictly in ticket order.
// The file is opened as if someone had planted the worst thing there: no
// link followed, nothing but a regular file used, nothing waited on that a
// signal cannot end; whatever is wrong with it, the run goes without a queue.
#include "platform/port_queue.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/codepage.h"
#include "platform/environment.h"
#include "platform/linux/port_files.h"
#include "platform/port_lock.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr off_t kCounterLock = 0; // the byte locked while a ticket is taken
constexpr off_t kCounter = 8;     // the next ticket, 8 bytes
// While a run has a command unanswered, or left one so: the device's
// change time then (two 8-byte words), which a new device under the same
// name (a modem plugged in again, a new pseudo-terminal) does not share.
constexpr off_t kUnfinished = 16;
// The counts of answers owed, 4 bytes each (up to 8 of them), valid while
// the mark is.
constexpr off_t kOwed = 32;
constexpr int32_t kOwedLimit = 64;
constexpr off_t kFirstSlot = 64; // ticket n: its holder's process id, 4 bytes; its lock on the first byte
static_assert(kOwed + CPortQueue::kOwedKinds * sizeof(int32_t) <= kFirstSlot);
constexpr off_t kSlotSize = 8;
constexpr uint64_t kMaxTickets = 1u << 20;
// How often a waiting run looks whether its turn has come.
constexpr auto kLook = std::chrono::milliseconds(50);
// How long the counter's lock may be held by others before the queue is
// given up as unusable: it is held for a few system calls.
constexpr auto kCounterBound = std::chrono::seconds(2);

off_t SlotOffset(uint64_t ticket) { return kFirstSlot + static_cast<off_t>(ticket) * kSlotSize; }

struct flock Range(short type, off_t start, off_t length)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

bool TryLock(int fd, off_t start, off_t length)
{
    struct flock lock = Range(F_WRLCK, start, length);
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void Unlock(int fd, off_t start, off_t length)
{
    struct flock lock = Range(F_UNLCK, start, length);
    fcntl(fd, F_OFD_SETLK, &lock);
}

using Kind = PlatformFailure::Kind;

// Whether another open file holds a lock in the range (length 0: to the end
// of any file); an error counts as held.
bool LockedByOthers(int fd, off_t start, off_t length)
{
    struct flock lock = Range(F_WRLCK, start, length);
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return true;
    return lock.l_type != F_UNLCK;
}

std::string QueueFolder()
{
    const CString set = EnvironmentVariable(kQueueFolderVariable);
    if (!set.IsEmpty())
        return Cp1251ToUtf8(set.str());
    const std::vector<std::string> folders = PortLockFolders();
    return folders.empty() ? std::string() : folders.front();
}

} // namespace

// "LCK..ttyUSB0" -> "rivazivov-ttyUSB0.queue": named after the port, but
// not a lock file that other programs would read.
std::string PortRunFilePath(const std::string& devicePath, const char* suffix, PlatformFailure& failure)
{
    const std::string lockName = PortLockName(devicePath);
    if (lockName.size() <= 5) {
        failure = LastSystemFailure();
        return {};
    }
    const std::string folder = QueueFolder();
    if (folder.empty()) {
        failure = PlatformFailure::System(ENOENT);
        return {};
    }
    return folder + "/rivazivov-" + lockName.substr(5) + suffix;
}

namespace {

bool IsSoleRegularFile(int fd, PlatformFailure& failure)
{
    struct stat file {};
    if (fstat(fd, &file) != 0)
        return Fail(failure, LastSystemFailure());
    if (!S_ISREG(file.st_mode))
        return Fail(failure, PlatformFailure::Of(Kind::NotRegularFile));
    if (file.st_nlink != 1)
        return Fail(failure, PlatformFailure::Of(Kind::OtherNames));
    return true;
}

int OpenQueueFile(const std::string& path, PlatformFailure& failure)
{
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
        // Every user's runs share it, whatever this one's umask.
        if (fd >= 0)
            fchmod(fd, 0666);
        else if (errno == EEXIST)
            fd = open(path.c_str(), kFlags);
    }
    if (fd < 0) {
        failure = {errno == ELOOP ? Kind::NotRegularFile : Kind::System, errno, 0};
        return -1;
    }
    if (!IsSoleRegularFile(fd, failure)) {
        close(fd);
        return -1;
    }
    return fd;
}

uint64_t ReadCounter(int fd)
{
    uint64_t counter = 0;
    return pread(fd, &counter, sizeof counter, kCounter) == static_cast<ssize_t>(sizeof counter) ? counter : 0;
}

} // namespace

// The device's change time: it identifies this very device under its name.
bool DeviceStamp(const std::string& devicePath, int64_t stamp[2])
{
    struct stat device {};
    if (stat(devicePath.c_str(), &device) != 0)
        return false;
    stamp[0] = device.st_ctim.tv_sec;
    stamp[1] = device.st_ctim.tv_nsec;
    return true;
}

struct CPortQueue::State {
    int file = -1;
    std::string devicePath;
    int wake = -1; // eventfd: readable once Interrupt has been called
    int wakeError = 0;
    uint64_t ticket = 0;
    bool joined = false;

    // Sleeps for pause; false when Interrupt came.
    bool Sleep(std::chrono::milliseconds pause) const
    {
        pollfd woken{wake, POLLIN, 0};
        const int n = poll(&woken, 1, static_cast<int>(pause.count()));
        return !(n > 0 && (woken.revents & POLLIN));
    }

    bool LockCounter(PlatformFailure& failure) const
    {
        const auto deadline = Clock::now() + kCounterBound;
        while (!TryLock(file, kCounterLock, 1)) {
            if (errno != EAGAIN && errno != EACCES)
                return Fail(failure, LastSystemFailure());
            if (Clock::now() >= deadline)
                return Fail(failure, PlatformFailure::Of(Kind::TimedOut));
            if (!Sleep(std::chrono::milliseconds(5)))
                return Fail(failure, PlatformFailure::Of(Kind::Cancelled));
        }
        return true;
    }

    // Under the counter's lock: the next ticket, its byte locked and the
    // process id beside it. An empty queue starts again from ticket 0.
    bool TakeTicket(PlatformFailure& failure)
    {
        if (!LockedByOthers(file, kFirstSlot, 0)) {
            const uint64_t zero = 0;
            if (!WriteAt(&zero, sizeof zero, kCounter, failure))
                return false;
            (void)!ftruncate(file, kFirstSlot);
        }
        const uint64_t mine = ReadCounter(file);
        if (mine >= kMaxTickets)
            return Fail(failure, PlatformFailure::System(ENOSPC));
        const int32_t pid = static_cast<int32_t>(getpid());
        const uint64_t next = mine + 1;
        if (!WriteAt(&pid, sizeof pid, SlotOffset(mine), failure))
            return false;
        if (!TryLock(file, SlotOffset(mine), 1))
            return Fail(failure, LastSystemFailure());
        if (!WriteAt(&next, sizeof next, kCounter, failure)) {
            Unlock(file, SlotOffset(mine), 1);
            return false;
        }
        ticket = mine;
        return true;
    }

    bool WriteAt(const void* bytes, size_t size, off_t offset, PlatformFailure& failure) const
    {
        const ssize_t n = pwrite(file, bytes, size, offset);
        if (n == static_cast<ssize_t>(size))
            return true;
        return Fail(failure, PlatformFailure::System(n < 0 ? errno : EIO));
    }

    bool TurnCome() const { return !LockedByOthers(file, kFirstSlot, SlotOffset(ticket) - kFirstSlot); }

    void Close()
    {
        if (file >= 0)
            close(file); // every lock of this run goes with it
        file = -1;
        joined = false;
    }
};

CPortQueue::CPortQueue() : m_state(std::make_unique<State>())
{
    m_state->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_state->wakeError = m_state->wake < 0 ? errno : 0;
}

CPortQueue::~CPortQueue()
{
    Leave();
    if (m_state->wake >= 0)
        close(m_state->wake);
}

bool CPortQueue::Join(const CString& portName, PlatformFailure& failure)
{
    State& s = *m_state;
    if (s.joined)
        return Fail(failure, PlatformFailure::System(EALREADY));
    if (s.wake < 0)
        return Fail(failure, PlatformFailure::System(s.wakeError));
    s.devicePath = Cp1251ToUtf8(portName.str());
    const std::string path = PortRunFilePath(s.devicePath, ".queue", failure);
    if (path.empty())
        return false;
    s.file = OpenQueueFile(path, failure);
    if (s.file < 0)
        return false;
    if (!s.LockCounter(failure)) {
        s.Close();
        return false;
    }
    const bool taken = s.TakeTicket(failure);
    Unlock(s.file, kCounterLock, 1);
    if (!taken) {
        s.Close();
        return false;
    }
    s.joined = true;
    return true;
}

std::optional<int> CPortQueue::Holder()
{
    State& s = *m_state;
    if (!s.joined || s.TurnCome())
        return std::nullopt;
    for (uint64_t ticket = 0; ticket < s.ticket; ++ticket) {
        if (!LockedByOthers(s.file, SlotOffset(ticket), 1))
            continue;
        int32_t pid = 0;
        if (pread(s.file, &pid, sizeof pid, SlotOffset(ticket)) == static_cast<ssize_t>(sizeof pid) && pid > 0)
            return pid;
        return 0;
    }
    return std::nullopt; // the holder left while we looked
}

CPortQueue::WaitResult CPortQueue::WaitForTurn(std::chrono::milliseconds bound)
{
    State& s = *m_state;
    const auto deadline = Clock::now() + bound;
    for (;;) {
        if (!s.joined || s.TurnCome())
            return WaitResult::Turn;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return WaitResult::TimedOut;
        if (!s.Sleep(std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(kLook))))
            return WaitResult::Interrupted;
    }
}

void CPortQueue::Interrupt()
{
    if (m_state->wake < 0)
        return;
    while (eventfd_write(m_state->wake, 1) != 0 && errno == EINTR) {
    }
}

void CPortQueue::Leave() { m_state->Close(); }

bool CPortQueue::EarlierRunUnfinished() const
{
    int64_t marked[2] = {0, 0};
    int64_t now[2] = {0, 0};
    return m_state->joined && pread(m_state->file, marked, sizeof marked, kUnfinished) == sizeof marked &&
           (marked[0] != 0 || marked[1] != 0) && DeviceStamp(m_state->devicePath, now) && marked[0] == now[0] &&
           marked[1] == now[1];
}

void CPortQueue::MarkUnfinished(bool unfinished)
{
    int64_t stamp[2] = {0, 0};
    if (!m_state->joined || (unfinished && !DeviceStamp(m_state->devicePath, stamp)))
        return;
    PlatformFailure ignored;
    if (!unfinished)
        KeepOwed({});
    m_state->WriteAt(stamp, sizeof stamp, kUnfinished, ignored); // a lost mark costs the next run its catching up only
}

CPortQueue::OwedCounts CPortQueue::EarlierOwed() const
{
    int32_t kept[kOwedKinds] = {};
    OwedCounts counts{};
    if (!EarlierRunUnfinished() || pread(m_state->file, kept, sizeof kept, kOwed) != sizeof kept)
        return counts;
    // Another user's run may have written them: a count is only ever a
    // few, and a wild one costs the catching up its time-out at most.
    for (size_t i = 0; i < kOwedKinds; ++i)
        counts[i] = std::clamp<int32_t>(kept[i], 0, kOwedLimit);
    return counts;
}

void CPortQueue::KeepOwed(const OwedCounts& counts)
{
    if (!m_state->joined)
        return;
    int32_t kept[kOwedKinds];
    for (size_t i = 0; i < kOwedKinds; ++i)
        kept[i] = counts[i];
    PlatformFailure ignored;
    m_state->WriteAt(kept, sizeof kept, kOwed, ignored);
}
