// The port's queue as one process sees it: who holds the port, and why a
// queue could not be joined when its file is not one the runs can share.
#include "platform/port_queue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/port_lock.h"
#include "tests/support/run_command.h"

namespace {

using Kind = PlatformFailure::Kind;
using testing_support::TempDir;

// The queue's files go to a folder of the test's own.
class PortQueueTest : public ::testing::Test {
protected:
    void SetUp() override { setenv(kQueueFolderVariable, m_folder.Path().c_str(), 1); }
    void TearDown() override { unsetenv(kQueueFolderVariable); }

    std::string QueuePath() const
    {
        return m_folder.Path() + "/rivazivov-" + PortLockName("/dev/null").substr(5) + ".queue";
    }

    TempDir m_folder;
};

// Each queue opens the file on its own, so two in one process wait for each
// other as two runs do.
TEST_F(PortQueueTest, HolderIsTheRunAheadUntilItLeaves)
{
    PlatformFailure failure;
    CPortQueue first;
    CPortQueue second;
    ASSERT_TRUE(first.Join("/dev/null", failure));
    EXPECT_EQ(first.Holder(), std::nullopt) << "the first run's turn comes at once";
    ASSERT_TRUE(second.Join("/dev/null", failure));
    EXPECT_EQ(second.Holder(), static_cast<int>(getpid()));
    EXPECT_EQ(second.WaitForTurn(std::chrono::milliseconds(0)), CPortQueue::WaitResult::TimedOut);
    first.Leave();
    EXPECT_EQ(second.Holder(), std::nullopt);
    EXPECT_EQ(second.WaitForTurn(std::chrono::milliseconds(0)), CPortQueue::WaitResult::Turn);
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
        ASSERT_TRUE(queue.Join("/dev/null", failure));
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
        ASSERT_TRUE(queue.Join("/dev/null", failure));
        queue.MarkUnfinished(true);
        queue.KeepOwed({-5, 1 << 30, 3});
    }
    CPortQueue queue;
    ASSERT_TRUE(queue.Join("/dev/null", failure));
    const CPortQueue::OwedCounts counts = queue.EarlierOwed();
    EXPECT_EQ(counts[0], 0);
    EXPECT_LE(counts[1], 64);
    EXPECT_EQ(counts[2], 3);
}

struct RefusedJoin {
    const char* name;
    const char* port;
    std::function<int(const std::string& queuePath)> plant;
    Kind kind;
    int code;
};

const RefusedJoin kRefused[] = {
    {"Link", "/dev/null", [](const std::string& q) { return symlink("/dev/null", q.c_str()); }, Kind::NotRegularFile,
     ELOOP},
    {"Fifo", "/dev/null", [](const std::string& q) { return mkfifo(q.c_str(), 0666); }, Kind::NotRegularFile, 0},
    {"Folder", "/dev/null", [](const std::string& q) { return mkdir(q.c_str(), 0777); }, Kind::System, EISDIR},
    {"HardLink", "/dev/null",
     [](const std::string& q) {
         std::ofstream(q + ".other") << "";
         return link((q + ".other").c_str(), q.c_str());
     },
     Kind::OtherNames, 0},
    {"NoSuchDevice", "/dev/ttyNoSuchPort", [](const std::string&) { return 0; }, Kind::System, ENOENT},
};

class RefusedQueue : public PortQueueTest, public ::testing::WithParamInterface<RefusedJoin> {};

// The run then goes as if alone: no holder, its turn at once.
TEST_P(RefusedQueue, SaysWhyAndHoldsNothing)
{
    ASSERT_EQ(GetParam().plant(QueuePath()), 0) << std::strerror(errno);
    PlatformFailure failure;
    CPortQueue queue;
    EXPECT_FALSE(queue.Join(GetParam().port, failure));
    EXPECT_EQ(failure.kind, GetParam().kind);
    EXPECT_EQ(failure.code, GetParam().code);
    EXPECT_EQ(queue.Holder(), std::nullopt);
    EXPECT_EQ(queue.WaitForTurn(std::chrono::milliseconds(0)), CPortQueue::WaitResult::Turn);
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedQueue, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedJoin>& info) { return info.param.name; });

} // namespace
