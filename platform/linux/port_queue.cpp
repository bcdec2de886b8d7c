// The queue is a file of its own per port in the lock folder, readable and
// writable by the port's group only (mode 0660, the device's group, whatever
// the creator's umask): only those who may use the port can disturb it. It
// is held by open-file-description byte locks, which the kernel drops the
// moment their holder's file is closed, however the process ended. A run
// takes the place after the last one taken (under a short lock on byte 0),
// locks its place's byte with its process id beside it, and has its turn
// once no place below its own is locked: strictly in order. Both looks are
// binary searches over the locks, a few system calls however many places
// there are. The file is opened as if someone had planted the worst thing
// there: no link followed, nothing but a regular file used, nothing waited
// on that a signal cannot end. A queue that cannot be used (its file, a
// place held by no live run, every place taken) is given up: the run then
// waits until the port is free as far as it can see, in no order.
#include "platform/port_queue.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/codepage.h"
#include "platform/environment.h"
#include "platform/linux/group_file.h"
#include "platform/linux/port_files.h"
#include "platform/port_lock.h"
#include "platform/serial_ports.h"

namespace {

using Clock = std::chrono::steady_clock;
using Kind = PlatformFailure::Kind;

constexpr off_t kCounterLock = 0; // the byte locked while a place is taken
// While a run has a command unanswered, or left one so: the device's
// change time then (two 8-byte words), which a new device under the same
// name (a modem plugged in again, a new pseudo-terminal) does not share.
constexpr off_t kUnfinished = 16;
// The counts of answers owed, 4 bytes each (up to 8 of them), valid while
// the mark is.
constexpr off_t kOwed = 32;
constexpr int32_t kOwedLimit = 64;
constexpr off_t kFirstSlot = 64; // place n: its holder's process id, 4 bytes; its lock on the first byte
static_assert(kOwed + CPortQueue::kOwedKinds * sizeof(int32_t) <= kFirstSlot);
constexpr off_t kSlotSize = 8;
constexpr uint64_t kMaxTickets = 1u << 20;
// How often a waiting run looks whether its turn has come; without a
// queue, whether the port has become free (a look through /proc).
constexpr auto kLook = std::chrono::milliseconds(50);
constexpr auto kFreeLook = std::chrono::milliseconds(100);
// How long the counter's lock may be held by others before the queue is
// given up as unusable: it is held for a few system calls.
constexpr auto kCounterBound = std::chrono::seconds(2);
constexpr mode_t kGroupOnly = 0660;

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

// Whether another open file holds a lock on a byte of the places [first,
// end); an error counts as held.
bool PlacesTaken(int fd, uint64_t first, uint64_t end)
{
    if (first >= end)
        return false;
    struct flock lock = Range(F_WRLCK, SlotOffset(first), SlotOffset(end) - SlotOffset(first));
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return true;
    return lock.l_type != F_UNLCK;
}

// The lowest place below end that another run holds.
std::optional<uint64_t> LowestTaken(int fd, uint64_t end)
{
    if (!PlacesTaken(fd, 0, end))
        return std::nullopt;
    uint64_t low = 0, high = end - 1; // the answer lies in [low, high]
    while (low < high) {
        const uint64_t middle = low + (high - low) / 2;
        if (PlacesTaken(fd, low, middle + 1))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

// The highest place another run holds.
std::optional<uint64_t> HighestTaken(int fd)
{
    if (!PlacesTaken(fd, 0, kMaxTickets))
        return std::nullopt;
    uint64_t low = 0, high = kMaxTickets - 1;
    while (low < high) {
        const uint64_t middle = low + (high - low + 1) / 2;
        if (PlacesTaken(fd, middle, high + 1))
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

int32_t PlacePid(int fd, uint64_t ticket)
{
    int32_t pid = 0;
    return pread(fd, &pid, sizeof pid, SlotOffset(ticket)) == static_cast<ssize_t>(sizeof pid) ? pid : 0;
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

// Whom the file lets in: nobody beyond its owner and its group, the group
// the port's own; or this user's own file (made where this user could not
// give it the port's group).
bool GroupOnly(const struct stat& file, gid_t portGroup)
{
    return (file.st_mode & 07007) == 0 && (file.st_gid == portGroup || file.st_uid == geteuid());
}

bool IsSoleRegularFile(int fd, gid_t portGroup, PlatformFailure& failure)
{
    struct stat file {};
    if (fstat(fd, &file) != 0)
        return Fail(failure, LastSystemFailure());
    if (!S_ISREG(file.st_mode))
        return Fail(failure, PlatformFailure::Of(Kind::NotRegularFile));
    if (file.st_nlink != 1)
        return Fail(failure, PlatformFailure::Of(Kind::OtherNames));
    if (GroupOnly(file, portGroup))
        return true;
    // This user's own file from an earlier build (every user's, 0666): its
    // owner closes it to others.
    if (file.st_uid == geteuid() && fchmod(fd, kGroupOnly) == 0) {
        (void)!fchown(fd, static_cast<uid_t>(-1), portGroup);
        return true;
    }
    return Fail(failure, PlatformFailure::Of(Kind::OpenToOthers));
}

constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

int OpenQueueFile(const std::string& path, gid_t portGroup, PlatformFailure& failure)
{
    int fd = open(path.c_str(), kOpenFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = CreateGroupFile(path, portGroup, kOpenFlags);
        if (fd < 0 && errno == EEXIST)
            fd = open(path.c_str(), kOpenFlags);
    }
    if (fd < 0) {
        failure = {errno == ELOOP ? Kind::NotRegularFile : Kind::System, errno, 0};
        return -1;
    }
    if (!IsSoleRegularFile(fd, portGroup, failure)) {
        close(fd);
        return -1;
    }
    return fd;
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
    int wake = -1; // eventfd: readable once Interrupt has been called
    int wakeError = 0;
    std::atomic<bool> interrupted{false};
    uint64_t ticket = 0;
    bool joined = false;
    std::string path;   // the queue file's
    std::string device; // the port's, as the file system names it
    // Without a queue: the port is waited for as it looks, and this run's
    // lock file for it, once taken, is its turn.
    bool withoutQueue = false;
    std::string lockPath;

    // Sleeps for pause; false when Interrupt came.
    bool Sleep(std::chrono::milliseconds pause) const
    {
        if (interrupted)
            return false;
        pollfd woken{wake, POLLIN, 0};
        const int n = poll(&woken, 1, static_cast<int>(pause.count()));
        return !(n > 0 && (woken.revents & POLLIN)) && !interrupted;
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

    // Under the counter's lock: the place after the last one taken, its
    // byte locked and the process id beside it. An empty queue starts
    // again from place 0, its file cut back.
    bool TakeTicket(PlatformFailure& failure)
    {
        const std::optional<uint64_t> last = HighestTaken(file);
        if (!last)
            (void)!ftruncate(file, kFirstSlot);
        const uint64_t mine = last ? *last + 1 : 0;
        if (mine >= kMaxTickets)
            return Fail(failure, PlatformFailure::Of(Kind::Full));
        const int32_t pid = static_cast<int32_t>(getpid());
        const ssize_t n = pwrite(file, &pid, sizeof pid, SlotOffset(mine));
        if (n != static_cast<ssize_t>(sizeof pid))
            return Fail(failure, PlatformFailure::System(n < 0 ? errno : EIO));
        if (!TryLock(file, SlotOffset(mine), 1))
            return Fail(failure, LastSystemFailure());
        ticket = mine;
        return true;
    }

    // The place that has the port now, when it is not this run's.
    std::optional<uint64_t> Ahead() const { return LowestTaken(file, ticket); }

    // Whether the name now leads to another file than this run's (one of
    // the port's users put one in its place): the runs that open it later
    // queue apart from those before.
    bool Replaced() const
    {
        struct stat named {
        }, mine{};
        return stat(path.c_str(), &named) != 0 || fstat(file, &mine) != 0 || named.st_dev != mine.st_dev ||
               named.st_ino != mine.st_ino;
    }

    // The queue given up: the next waits go without it.
    void GoWithoutQueue()
    {
        CloseFile();
        withoutQueue = true;
    }

    // The process id of another run of this program seen holding the port
    // (0: unknown); none when none is seen. Another program's hold is not
    // waited for: the open then names it, as ever.
    std::optional<int> SeenHolder() const
    {
        const std::string name = Utf8ToCp1251(device);
        const CString self = ProgramName();
        const PortHolderSearch search = SearchPortHolders({DescribeSerialPort(CString(name))});
        for (const PortHolder& holder : search.holders.front())
            if (holder.program == self)
                return holder.pid > 0 ? holder.pid : 0;
        return std::nullopt;
    }

    // This program's name as the holder search gives a process's.
    static CString ProgramName()
    {
        char name[64] = {};
        const int fd = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
        const ssize_t n = fd >= 0 ? read(fd, name, sizeof name - 1) : -1;
        if (fd >= 0)
            close(fd);
        std::string text(name, n > 0 ? static_cast<size_t>(n) : 0);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return CString(Utf8ToCp1251(text));
    }

    // Without a queue: the port is this run's turn once no holder is seen
    // and its lock file has been made (unless no lock folder may be
    // written: the port then only looks free).
    bool TakePortLock()
    {
        if (!lockPath.empty())
            return true;
        if (SeenHolder())
            return false;
        for (const std::string& folder : PortLockFolders()) {
            PlatformFailure failure;
            lockPath = CreatePortLock(folder, device, failure);
            if (!lockPath.empty())
                return true;
            if (failure.code == EEXIST)
                return false; // another took it first
        }
        return true;
    }

    void CloseFile()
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

CPortQueue::JoinResult CPortQueue::Join(const CString& portName, PlatformFailure& failure)
{
    State& s = *m_state;
    if (s.joined || s.withoutQueue) {
        failure = PlatformFailure::System(EALREADY);
        return JoinResult::Unusable;
    }
    s.device = Cp1251ToUtf8(portName.str());
    const std::string lockName = PortLockName(s.device);
    struct stat device {};
    if (lockName.size() <= 5 || stat(s.device.c_str(), &device) != 0)
        return JoinResult::NoSuchPort;
    if (s.wake < 0)
        failure = PlatformFailure::System(s.wakeError);
    else
        s.path = PortRunFilePath(s.device, ".queue", failure);
    if (!s.path.empty())
        s.file = OpenQueueFile(s.path, device.st_gid, failure);
    if (s.file >= 0 && s.LockCounter(failure)) {
        s.joined = s.TakeTicket(failure);
        Unlock(s.file, kCounterLock, 1);
    }
    if (s.joined)
        return JoinResult::Joined;
    s.GoWithoutQueue();
    return JoinResult::Unusable;
}

std::optional<int> CPortQueue::Holder()
{
    State& s = *m_state;
    if (s.withoutQueue)
        return s.lockPath.empty() ? s.SeenHolder() : std::nullopt;
    if (!s.joined)
        return std::nullopt;
    const std::optional<uint64_t> ahead = s.Ahead();
    if (!ahead)
        return std::nullopt;
    const int32_t pid = PlacePid(s.file, *ahead);
    return pid > 0 ? pid : 0;
}

CPortQueue::WaitResult CPortQueue::WaitForTurn(std::chrono::milliseconds bound, PlatformFailure& failure)
{
    State& s = *m_state;
    const auto deadline = Clock::now() + bound;
    for (;;) {
        if (s.withoutQueue && s.TakePortLock())
            return WaitResult::Turn;
        if (!s.withoutQueue) {
            if (!s.joined)
                return WaitResult::Turn;
            if (s.Replaced()) {
                s.GoWithoutQueue();
                failure = PlatformFailure::Of(Kind::Replaced);
                return WaitResult::Unusable;
            }
            const std::optional<uint64_t> ahead = s.Ahead();
            if (!ahead)
                return WaitResult::Turn;
            // The place ahead is held by an open file whose process id is
            // not a live one's: a stranger's lock, which no run will leave.
            if (const int32_t pid = PlacePid(s.file, *ahead); !IsLiveProcess(pid)) {
                s.GoWithoutQueue();
                failure = {Kind::Stranger, 0, pid > 0 ? pid : 0};
                return WaitResult::Unusable;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return WaitResult::TimedOut;
        const auto look = s.withoutQueue ? kFreeLook : kLook;
        if (!s.Sleep(std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(look))))
            return WaitResult::Interrupted;
    }
}

bool CPortQueue::WithoutQueue() const { return m_state->withoutQueue; }

CString CPortQueue::Name() const { return CString(Utf8ToCp1251(m_state->path)); }

void CPortQueue::Interrupt()
{
    m_state->interrupted = true;
    if (m_state->wake < 0)
        return;
    while (eventfd_write(m_state->wake, 1) != 0 && errno == EINTR) {
    }
}

void CPortQueue::Leave()
{
    State& s = *m_state;
    s.CloseFile();
    RemovePortLock(s.lockPath);
    s.lockPath.clear();
}

bool CPortQueue::EarlierRunUnfinished() const
{
    int64_t marked[2] = {0, 0};
    int64_t now[2] = {0, 0};
    return m_state->joined && pread(m_state->file, marked, sizeof marked, kUnfinished) == sizeof marked &&
           (marked[0] != 0 || marked[1] != 0) && DeviceStamp(m_state->device, now) && marked[0] == now[0] &&
           marked[1] == now[1];
}

void CPortQueue::MarkUnfinished(bool unfinished)
{
    int64_t stamp[2] = {0, 0};
    if (!m_state->joined || (unfinished && !DeviceStamp(m_state->device, stamp)))
        return;
    if (!unfinished)
        KeepOwed({});
    // A lost mark costs the next run its catching up only.
    (void)!pwrite(m_state->file, stamp, sizeof stamp, kUnfinished);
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
    (void)!pwrite(m_state->file, kept, sizeof kept, kOwed);
}
