// The port's state file in a folder everyone may write: what one run
// writes the next reads back whole; whatever another user planted under
// its name (a link, a FIFO, a file others may write, too much text) is no
// state, is never followed or waited on, and is not read.
#include "platform/port_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/port_lock.h"
#include "platform/port_queue.h"
#include "tests/support/run_command.h"

namespace {

using Kind = PlatformFailure::Kind;
using testing_support::ReadFile;
using testing_support::TempDir;

void PlantFileForTest(const std::string& path) { std::ofstream(path) << ""; }

class PortStateTest : public ::testing::Test {
protected:
    void SetUp() override { setenv(kQueueFolderVariable, m_folder.Path().c_str(), 1); }
    void TearDown() override { unsetenv(kQueueFolderVariable); }

    std::string StatePath() const
    {
        return m_folder.Path() + "/rivazivov-" + PortLockName("/dev/null").substr(5) + ".state";
    }

    TempDir m_folder;
};

TEST_F(PortStateTest, WrittenReadBackAndRemoved)
{
    PlatformFailure failure;
    std::string text = "left over";
    ASSERT_TRUE(ReadPortState("/dev/null", text, failure));
    EXPECT_EQ(text, "");
    ASSERT_TRUE(WritePortState("/dev/null", "routing=2,1,0,0,0\n", failure));
    ASSERT_TRUE(WritePortState("/dev/null", "routing=1,2,0,0,0\n", failure)); // replaced whole
    ASSERT_TRUE(ReadPortState("/dev/null", text, failure));
    EXPECT_EQ(text, "routing=1,2,0,0,0\n");
    struct stat file {};
    ASSERT_EQ(stat(StatePath().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0644u);
    EXPECT_EQ(testing_support::FilesIn(m_folder.Path()).size(), 1u); // no new file left behind
    ASSERT_TRUE(RemovePortState("/dev/null", failure));
    ASSERT_TRUE(ReadPortState("/dev/null", text, failure));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(WritePortState("/dev/null", std::string(kPortStateLimit + 1, 'x'), failure));
}

// A state is the device's it was written for: the same name for another
// device (plugged in again: its change time is new) has none.
TEST_F(PortStateTest, AnotherDeviceUnderTheNameFindsNone)
{
    const std::string device = m_folder.Path() + "/ttyFAKE0";
    PlantFileForTest(device);
    PlatformFailure failure;
    ASSERT_TRUE(WritePortState(device.c_str(), "routing=2,1,0,0,0\n", failure));
    std::string text;
    ASSERT_TRUE(ReadPortState(device.c_str(), text, failure));
    EXPECT_EQ(text, "routing=2,1,0,0,0\n");
    // The file system's clock is coarse: the new device's change time must
    // be a tick later.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    unlink(device.c_str());
    PlantFileForTest(device);
    ASSERT_TRUE(ReadPortState(device.c_str(), text, failure));
    EXPECT_EQ(text, "");
}

struct Planted {
    const char* name;
    std::function<void(const std::string& path, const std::string& folder)> plant;
    Kind kind;
};

void PlantFile(const std::string& path, const std::string& text, mode_t mode)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

class PlantedState : public PortStateTest, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedState, IsNotReadAndNotFollowed)
{
    const std::string target = m_folder.Path() + "/target";
    PlantFile(target, "routing=3,3,3,2,1\n", 0644);
    GetParam().plant(StatePath(), target);
    PlatformFailure failure;
    std::string text;
    EXPECT_FALSE(ReadPortState("/dev/null", text, failure)); // a FIFO would hang it here
    EXPECT_EQ(text, "");
    EXPECT_EQ(failure.kind, GetParam().kind);
    // A write replaces the name itself: the link's target keeps its text.
    if (WritePortState("/dev/null", "routing=0,0,0,0,0\n", failure)) {
        ASSERT_TRUE(ReadPortState("/dev/null", text, failure));
        EXPECT_EQ(text, "routing=0,0,0,0,0\n");
    }
    EXPECT_EQ(ReadFile(target), "routing=3,3,3,2,1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedState,
    ::testing::Values(
        Planted{"SymbolicLink",
                [](const std::string& path, const std::string& target) { symlink(target.c_str(), path.c_str()); },
                Kind::NotRegularFile},
        Planted{"HardLink",
                [](const std::string& path, const std::string& target) { link(target.c_str(), path.c_str()); },
                Kind::OtherNames},
        Planted{"Fifo", [](const std::string& path, const std::string&) { mkfifo(path.c_str(), 0644); },
                Kind::NotRegularFile},
        Planted{"WritableByOthers",
                [](const std::string& path, const std::string&) { PlantFile(path, "routing=3,3,3,2,1\n", 0666); },
                Kind::System},
        Planted{"TooLong",
                [](const std::string& path, const std::string&) { PlantFile(path, std::string(4096, '1'), 0644); },
                Kind::TooLong}),
    [](const ::testing::TestParamInfo<Planted>& info) { return std::string(info.param.name); });

} // namespace
