// The port's queue as one process sees it: who holds the port; the file the
// runs share, the port's group's alone whatever the umask; why a queue
// cannot be joined or is given up (a file planted in its place, one open to
// others, a place held by no live run, every place taken); and the wait
// without a queue, for the port to be free as far as the run can see.
#include "platform/port_queue.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/port_lock.h"
#include "tests/support/run_command.h"

namespace {

using namespace std::chrono_literals;
using Kind = PlatformFailure::Kind;
using JoinResult = CPortQueue::JoinResult;
using WaitResult = CPortQueue::WaitResult;
using testing_support::ProgramHoldingOnly;
using testing_support::TempDir;

// A pseudo-terminal of the test's own stands for the port: no other process
// has it open.
class Pty {
public:
    Pty() : m_master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0)
            m_path = ptsname(m_master);
    }
    ~Pty()
    {
        if (m_master >= 0)
            close(m_master);
    }
    const std::string& Path() const { return m_path; }

private:
    int m_master;
    std::string m_path;
};

// The queue's files go to a folder of the test's own.
class PortQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_pty.Path().empty());
        setenv(kQueueFolderVariable, m_folder.Path().c_str(), 1);
    }
    void TearDown() override { unsetenv(kQueueFolderVariable); }

    const std::string& Port() const { return m_pty.Path(); }
    std::string QueuePath() const
    {
        return m_folder.Path() + "/rivazivov-" + PortLockName(Port()).substr(5) + ".queue";
    }

    // Another open file of the queue that holds the place's byte, with pid
    // written beside it (0: nothing written), as a process other than a
    // run of the command could.
    int HoldPlace(uint64_t place, int32_t pid) const
    {
        const int fd = open(QueuePath().c_str(), O_RDWR | O_CLOEXEC);
        const off_t at = 64 + static_cast<off_t>(place) * 8;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = at;
        lock.l_len = 1;
        if (fd < 0 || (pid != 0 && pwrite(fd, &pid, sizeof pid, at) != sizeof pid) ||
            fcntl(fd, F_OFD_SETLK, &lock) != 0)
            ADD_FAILURE() << std::strerror(errno);
        return fd;
    }

    TempDir m_folder;
    Pty m_pty;
    PlatformFailure m_failure;
};

// Each queue opens the file on its own, so two in one process wait for each
// other as two runs do.
TEST_F(PortQueueTest, HolderIsTheRunAheadUntilItLeaves)
{
    CPortQueue first;
    CPortQueue second;
    ASSERT_EQ(first.Join(Port().c_str(), m_failure), JoinResult::Joined);
    EXPECT_EQ(first.Holder(), std::nullopt) << "the first run's turn comes at once";
    ASSERT_EQ(second.Join(Port().c_str(), m_failure), JoinResult::Joined);
    EXPECT_EQ(second.Holder(), static_cast<int>(getpid()));
    EXPECT_EQ(second.WaitForTurn(0ms, m_failure), WaitResult::TimedOut);
    first.Leave();
    EXPECT_EQ(second.Holder(), std::nullopt);
    EXPECT_EQ(second.WaitForTurn(0ms, m_failure), WaitResult::Turn);
}

// Made with the port's group (where this user may give it) and mode 0660
// whatever the umask; another user may neither read nor write it.
TEST_F(PortQueueTest, FileIsThePortGroupsAlone)
{
    const mode_t mask = umask(077);
    CPortQueue queue;
    const JoinResult joined = queue.Join(Port().c_str(), m_failure);
    umask(mask);
    ASSERT_EQ(joined, JoinResult::Joined);
    struct stat file {
    }, device{};
    ASSERT_EQ(lstat(QueuePath().c_str(), &file), 0);
    ASSERT_EQ(stat(Port().c_str(), &device), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0660u);
    if (geteuid() != 0)
        return;
    EXPECT_EQ(file.st_gid, device.st_gid);
    const pid_t stranger = fork();
    if (stranger == 0) {
        const bool refused = setgid(65534) == 0 && setuid(65534) == 0 && open(QueuePath().c_str(), O_RDONLY) < 0 &&
                             errno == EACCES && truncate(QueuePath().c_str(), 0) != 0;
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(stranger, &status, 0), stranger);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user opened or cut the queue";
}

// The places are searched, not walked: the run ahead is found among places
// far apart, a new run goes after the last one however far it is, and the
// last place taken leaves no room.
TEST_F(PortQueueTest, PlacesFarApartAreFoundAtOnce)
{
    CPortQueue opener;
    ASSERT_EQ(opener.Join(Port().c_str(), m_failure), JoinResult::Joined);
    const int ahead = HoldPlace(700000, static_cast<int32_t>(getppid()));
    const int behind = HoldPlace((1u << 20) - 2, static_cast<int32_t>(getppid()));
    opener.Leave();
    CPortQueue queue;
    ASSERT_EQ(queue.Join(Port().c_str(), m_failure), JoinResult::Joined);
    EXPECT_EQ(queue.Holder(), static_cast<int>(getppid()));
    EXPECT_EQ(queue.WaitForTurn(0ms, m_failure), WaitResult::TimedOut);
    CPortQueue full;
    EXPECT_EQ(full.Join(Port().c_str(), m_failure), JoinResult::Unusable);
    EXPECT_EQ(m_failure.kind, Kind::Full);
    close(ahead);
    close(behind);
}

// A place ahead held by an open file whose process id names no live
// process: the queue is given up with why, and the wait goes on without it.
TEST_F(PortQueueTest, PlaceHeldByNoLiveRunIsGivenUp)
{
    CPortQueue opener;
    ASSERT_EQ(opener.Join(Port().c_str(), m_failure), JoinResult::Joined);
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    const int stranger = HoldPlace(3, gone);
    opener.Leave();
    CPortQueue queue;
    ASSERT_EQ(queue.Join(Port().c_str(), m_failure), JoinResult::Joined);
    EXPECT_EQ(queue.WaitForTurn(10s, m_failure), WaitResult::Unusable);
    EXPECT_EQ(m_failure.kind, Kind::Stranger);
    EXPECT_EQ(m_failure.holderPid, gone);
    EXPECT_EQ(queue.Holder(), std::nullopt) << "no program holds the port";
    EXPECT_EQ(queue.WaitForTurn(0ms, m_failure), WaitResult::Turn);
    close(stranger);
}

// A file cut short by one of the port's users while a run has the port:
// the place ahead no longer names its run, the queue is given up (said as
// a place whose holder is not written), and the wait goes on without it.
TEST_F(PortQueueTest, FileCutShortIsGivenUp)
{
    CPortQueue holder, waiting;
    ASSERT_EQ(holder.Join(Port().c_str(), m_failure), JoinResult::Joined);
    ASSERT_EQ(waiting.Join(Port().c_str(), m_failure), JoinResult::Joined);
    ASSERT_EQ(truncate(QueuePath().c_str(), 0), 0);
    EXPECT_EQ(waiting.WaitForTurn(10s, m_failure), WaitResult::Unusable);
    EXPECT_EQ(m_failure.kind, Kind::Stranger);
    EXPECT_EQ(m_failure.holderPid, 0);
}

// A file one of the port's users put in the queue file's place while a run
// waits: the runs that open it later would queue apart, so the waiting run
// gives the queue up with why.
TEST_F(PortQueueTest, FileReplacedIsGivenUp)
{
    CPortQueue holder, waiting;
    ASSERT_EQ(holder.Join(Port().c_str(), m_failure), JoinResult::Joined);
    ASSERT_EQ(waiting.Join(Port().c_str(), m_failure), JoinResult::Joined);
    const std::string other = m_folder.Path() + "/other";
    std::ofstream(other) << "";
    ASSERT_EQ(chmod(other.c_str(), 0660), 0);
    ASSERT_EQ(rename(other.c_str(), QueuePath().c_str()), 0);
    EXPECT_EQ(waiting.WaitForTurn(10s, m_failure), WaitResult::Unusable);
    EXPECT_EQ(m_failure.kind, Kind::Replaced);
}

// Without a queue, a program seen holding the port is waited for; once it
// ends, the run's turn comes, and its lock file for the port keeps the
// next run without a queue waiting until it leaves.
TEST_F(PortQueueTest, WithoutAQueueTheSeenHolderIsWaitedFor)
{
    ASSERT_EQ(mkfifo(QueuePath().c_str(), 0666), 0);
    const int line = open(Port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    const pid_t holder = ProgramHoldingOnly(line);
    close(line);
    CPortQueue queue;
    ASSERT_EQ(queue.Join(Port().c_str(), m_failure), JoinResult::Unusable);
    EXPECT_EQ(m_failure.kind, Kind::NotRegularFile);
    EXPECT_EQ(queue.Holder(), holder);
    EXPECT_EQ(queue.WaitForTurn(0ms, m_failure), WaitResult::TimedOut);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(queue.WaitForTurn(10s, m_failure), WaitResult::Turn);
    if (PortLockFolders().empty() || access(PortLockFolders().front().c_str(), W_OK) != 0)
        return;
    CPortQueue next;
    ASSERT_EQ(next.Join(Port().c_str(), m_failure), JoinResult::Unusable);
    EXPECT_EQ(next.WaitForTurn(0ms, m_failure), WaitResult::TimedOut);
    queue.Leave();
    EXPECT_EQ(next.WaitForTurn(10s, m_failure), WaitResult::Turn);
}

// A run that leaves a command unanswered says so to every later run, until
// a run ends with its last command answered.
// So do the counts of answers it left owed; a run that ends in step
// clears them with the mark.
TEST_F(PortQueueTest, UnfinishedMarkPassesToTheNextRuns)
{
    using Counts = CPortQueue::OwedCounts;
    const struct {
        bool seen;     // what the run finds
        Counts found;  // and the counts it finds
        bool leftOpen; // how it ends: a command unanswered
        Counts left;   // and the counts it leaves
    } runs[] = {
        {false, {}, true, {1, 0, 0}},
        {true, {1, 0, 0}, true, {1, 2, 0}},
        {true, {1, 2, 0}, false, {1, 1, 1}},
        {false, {}, false, {}},
    };
    for (const auto& run : runs) {
        PlatformFailure failure;
        CPortQueue queue;
        ASSERT_EQ(queue.Join("/dev/null", failure), JoinResult::Joined);
        EXPECT_EQ(queue.EarlierRunUnfinished(), run.seen);
        EXPECT_EQ(queue.EarlierOwed(), run.found);
        queue.MarkUnfinished(true);
        queue.KeepOwed(run.left);
        if (!run.leftOpen)
            queue.MarkUnfinished(false);
    }
}

// A count another user's run could have written is no more than a few.
TEST_F(PortQueueTest, OwedCountsAreBounded)
{
    PlatformFailure failure;
    {
        CPortQueue queue;
        ASSERT_EQ(queue.Join("/dev/null", failure), JoinResult::Joined);
        queue.MarkUnfinished(true);
        queue.KeepOwed({-5, 1 << 30, 3});
    }
    CPortQueue queue;
    ASSERT_EQ(queue.Join("/dev/null", failure), JoinResult::Joined);
    const CPortQueue::OwedCounts counts = queue.EarlierOwed();
    EXPECT_EQ(counts[0], 0);
    EXPECT_LE(counts[1], 64);
    EXPECT_EQ(counts[2], 3);
}

struct RefusedJoin {
    const char* name;
    std::function<int(const std::string& queuePath)> plant;
    Kind kind;
    int code;
};

const RefusedJoin kRefused[] = {
    {"Link", [](const std::string& q) { return symlink("/dev/null", q.c_str()); }, Kind::NotRegularFile, ELOOP},
    {"Fifo", [](const std::string& q) { return mkfifo(q.c_str(), 0666); }, Kind::NotRegularFile, 0},
    {"Folder", [](const std::string& q) { return mkdir(q.c_str(), 0777); }, Kind::System, EISDIR},
    {"HardLink",
     [](const std::string& q) {
         std::ofstream(q + ".other") << "";
         return link((q + ".other").c_str(), q.c_str());
     },
     Kind::OtherNames, 0},
    // Another user's file that every user may write.
    {"OpenToOthers",
     [](const std::string& q) {
         std::ofstream(q) << "";
         return chmod(q.c_str(), 0666) || (geteuid() == 0 ? chown(q.c_str(), 65534, 65534) : 0);
     },
     Kind::OpenToOthers, 0},
};

class RefusedQueue : public PortQueueTest, public ::testing::WithParamInterface<RefusedJoin> {};

TEST_P(RefusedQueue, SaysWhyAndHoldsNothing)
{
    if (GetParam().kind == Kind::OpenToOthers && geteuid() != 0)
        GTEST_SKIP() << "another user's file needs root to plant";
    ASSERT_EQ(GetParam().plant(QueuePath()), 0) << std::strerror(errno);
    CPortQueue queue;
    EXPECT_EQ(queue.Join(Port().c_str(), m_failure), JoinResult::Unusable);
    EXPECT_EQ(m_failure.kind, GetParam().kind);
    EXPECT_EQ(m_failure.code, GetParam().code);
    EXPECT_EQ(queue.Holder(), std::nullopt);
    EXPECT_EQ(queue.WaitForTurn(0ms, m_failure), WaitResult::Turn);
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedQueue, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedJoin>& info) { return info.param.name; });

// This user's own file from a build that shared it with every user is
// closed to others and used; a port that does not exist has no queue.
TEST_F(PortQueueTest, OwnOpenFileIsClosedAndNoPortHasNoQueue)
{
    std::ofstream(QueuePath()) << "";
    ASSERT_EQ(chmod(QueuePath().c_str(), 0666), 0);
    CPortQueue queue;
    EXPECT_EQ(queue.Join(Port().c_str(), m_failure), JoinResult::Joined);
    struct stat file {};
    ASSERT_EQ(stat(QueuePath().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0660u);
    CPortQueue none;
    EXPECT_EQ(none.Join("/dev/ttyNoSuchPort", m_failure), JoinResult::NoSuchPort);
    EXPECT_EQ(none.WaitForTurn(0ms, m_failure), WaitResult::Turn);
}

} // namespace
