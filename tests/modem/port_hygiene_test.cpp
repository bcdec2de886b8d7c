// The port is left as it was found and is really ours while we use it: the
// line's settings come back at close, the exclusive mode is given up, a
// port that another program holds (its exclusive mode, its UUCP lock file)
// is refused and a stale lock file is not, the run's own lock file lives as
// long as the port is open, and the user's own terminal is never taken for
// a modem. A holder is found by the device's number as well as its name.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "log/log.h"
#include "modem/com_port.h"
#include "platform/port_lock.h"
#include "platform/serial_ports.h"
#include "sim/phone_simulator.h"
#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

constexpr auto kReplyTimeout = 1s;

class PortHygiene : public ::testing::Test {
protected:
    PortHygiene() : m_phone(StartedPhone())
    {
        m_log.OpenIn(m_folder.Path().c_str());
        m_other = open(m_phone->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    ~PortHygiene() override
    {
        if (m_other >= 0)
            close(m_other);
    }

    std::unique_ptr<CComPort> MakePort()
    {
        auto port = std::make_unique<CComPort>(kReplyTimeout);
        port->m_log.m_hFile = m_log.m_hFile;
        return port;
    }

    std::string Port() const { return m_phone->SlavePath(); }
    std::vector<std::string> Log() const { return LogTexts(m_folder.Path()); }

    // The folder where this run's lock file goes; empty where none can be made.
    static std::string WritableLockFolder()
    {
        for (const std::string& folder : PortLockFolders())
            if (access(folder.c_str(), W_OK) == 0)
                return folder;
        return {};
    }

    TempDir m_folder;
    CLog m_log;
    std::unique_ptr<sim::PhoneSimulator> m_phone;
    int m_other = -1; // another program's descriptor of the same line
};

bool SameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

TEST_F(PortHygiene, SettingsComeBackAndTheExclusiveModeGoesAtClose)
{
    ASSERT_GE(m_other, 0);
    // Settings another program left: software flow control, canonical
    // input, echo, 19200 baud.
    termios found{};
    ASSERT_EQ(tcgetattr(m_other, &found), 0);
    found.c_iflag |= IXON | IXOFF | ICRNL;
    found.c_lflag |= ICANON | ECHO;
    cfsetispeed(&found, B19200);
    cfsetospeed(&found, B19200);
    ASSERT_EQ(tcsetattr(m_other, TCSANOW, &found), 0);
    ASSERT_EQ(tcgetattr(m_other, &found), 0);

    auto port = MakePort();
    ASSERT_TRUE(port->Open(Port().c_str()));
    termios during{};
    ASSERT_EQ(tcgetattr(m_other, &during), 0);
    EXPECT_EQ(during.c_iflag & (IXON | IXOFF | IXANY), 0u) << "no software flow control while the port is ours";
    int exclusive = 0;
    ASSERT_EQ(ioctl(m_other, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);
    EXPECT_EQ(port->SendSms("00", kNumber.c_str(), "Hi", 0), SendResult::Sent);
    port.reset();

    termios after{};
    ASSERT_EQ(tcgetattr(m_other, &after), 0);
    EXPECT_TRUE(SameSettings(after, found));
    ASSERT_EQ(ioctl(m_other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "a later open by another program must not be refused";
}

TEST_F(PortHygiene, AnotherProgramsExclusiveModeIsHonouredEvenForRoot)
{
    ASSERT_GE(m_other, 0);
    ASSERT_EQ(ioctl(m_other, TIOCEXCL), 0);
    // A process of its own (this one also has the pty's other end, which
    // makes it the phone, not a holder).
    const pid_t holder = ProgramHoldingOnly(m_other);
    ASSERT_GT(holder, 0);
    EXPECT_FALSE(MakePort()->Open(Port().c_str()));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ioctl(m_other, TIOCNXCL);
    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    // Root opens it anyway and reads TIOCGEXCL; others are refused by the system.
    EXPECT_TRUE(log[0] ==
                    Ansi(OpenFailed(Port(), "порт занят другой программой (PID " + std::to_string(holder) + ")")) ||
                log[0] == Ansi(OpenFailed(Port(), "Device or resource busy")))
        << log[0];
}

// A program that has a device open through a node of another name (made
// with mknod, as a container's /dev has it) or one removed since: the same
// device by its number, so its holder is found, and an exclusive mode it
// set is never taken for stale. /dev/full stands for the port: a pty's
// slave opens through its own file system only, and nothing else holds
// /dev/full.
TEST(PortHolders, HolderThroughAnotherNodeOfTheDeviceIsFound)
{
    const std::string device = "/dev/full";
    struct stat found {};
    ASSERT_EQ(stat(device.c_str(), &found), 0);
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed node" : "node of another name");
        TempDir folder;
        const std::string node = folder.Path() + "/modem";
        if (mknod(node.c_str(), S_IFCHR | 0600, found.st_rdev) != 0)
            GTEST_SKIP() << "this system does not let the test make a device node: " << std::strerror(errno);
        const int other = open(node.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (other < 0)
            GTEST_SKIP() << "a device node made here does not open: " << std::strerror(errno);
        if (removed)
            unlink(node.c_str());
        const pid_t holder = ProgramHoldingOnly(other);
        close(other);
        ASSERT_GT(holder, 0);
        const PortHolderSearch search = SearchPortHolders({DescribeSerialPort(CString(device))});
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        ASSERT_EQ(search.holders.size(), 1u);
        std::vector<int> pids;
        for (const PortHolder& seen : search.holders.front())
            pids.push_back(seen.pid);
        EXPECT_NE(std::find(pids.begin(), pids.end(), holder), pids.end()) << "the holder by the device's number";
    }
}

// A program that set the exclusive mode and ended without clearing it: the
// line stays open at the phone's end, so the mode stays, held by nobody.
// Where root sees every process's open files, it opens the port as if it
// were clear (others cannot: the system refuses their open), and leaves it
// clear; where it does not, no holder seen proves nothing: the port is
// held, and its mode stays.
TEST_F(PortHygiene, ExclusiveModeNoLiveProcessHoldsIsStaleOnlyWhereEveryProcessIsSeen)
{
    ASSERT_GE(m_other, 0);
    ASSERT_EQ(ioctl(m_other, TIOCEXCL), 0);
    close(m_other);
    m_other = -1;
    if (geteuid() != 0)
        GTEST_SKIP() << "only root may open a line in exclusive mode";
    const bool everyProcessSeen = SearchPortHolders({}).blindSpot == HolderBlindSpot::None;
    auto port = MakePort();
    EXPECT_EQ(port->Open(Port().c_str()), everyProcessSeen);
    port->Close();
    if (!everyProcessSeen) {
        EXPECT_EQ(Log(), AnsiLines({OpenFailed(Port(), "Device or resource busy")}));
    }
    const int line = open(Port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0);
    int exclusive = 1;
    EXPECT_EQ(ioctl(line, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive != 0, !everyProcessSeen);
    close(line);
}

// A process that lives until the test kills it, or one that has already
// ended: the holders of a live and of a stale lock file.
pid_t LiveProcess()
{
    const pid_t pid = fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    return pid;
}

pid_t DeadProcess()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

void WriteLock(const std::string& path, pid_t pid)
{
    std::ofstream(path) << std::string(10 - std::to_string(pid).size(), ' ') << pid << '\n';
}

TEST_F(PortHygiene, LockFileOfALiveProcessRefusesThePort)
{
    const std::string folder = WritableLockFolder();
    if (folder.empty())
        GTEST_SKIP() << "no writable lock folder";
    const std::string lock = folder + "/" + PortLockName(Port());
    const pid_t holder = LiveProcess();
    ASSERT_GT(holder, 0);
    WriteLock(lock, holder);
    const bool opened = MakePort()->Open(Port().c_str());
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_FALSE(opened);
    EXPECT_EQ(PortLockPid(lock), holder) << "another program's lock is left alone";
    unlink(lock.c_str());
    EXPECT_EQ(Log(), std::vector<std::string>{Ansi(
                         OpenFailed(Port(), "порт занят другой программой (PID " + std::to_string(holder) + ")"))});
}

TEST_F(PortHygiene, StaleLockFileIsReplacedByTheRunsOwnForAsLongAsThePortIsOpen)
{
    const std::string folder = WritableLockFolder();
    if (folder.empty())
        GTEST_SKIP() << "no writable lock folder";
    const std::string lock = folder + "/" + PortLockName(Port());
    WriteLock(lock, DeadProcess());
    auto port = MakePort();
    ASSERT_TRUE(port->Open(Port().c_str()));
    EXPECT_EQ(PortLockPid(lock), getpid());
    port.reset();
    EXPECT_NE(access(lock.c_str(), F_OK), 0) << "the run's lock file goes with the run";
}

TEST_F(PortHygiene, TheProgramsOwnTerminalIsNoModem)
{
    ASSERT_GE(m_other, 0);
    // The phone's line as this program's standard input: a terminal of the
    // user's, as far as the program can tell.
    const int savedInput = dup(STDIN_FILENO);
    ASSERT_GE(savedInput, 0);
    ASSERT_EQ(dup2(m_other, STDIN_FILENO), STDIN_FILENO);
    const bool opened = MakePort()->Open(Port().c_str());
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(MakePort()->Open("/dev/tty"));
    const std::string why = "это терминал самой программы, а не модем";
    EXPECT_EQ(Log(), AnsiLines({OpenFailed(Port(), why), OpenFailed("/dev/tty", why)}));
    EXPECT_EQ(m_phone->Received(), "");
}

TEST(PortLockName, IsThePathBelowDevWithSlashesAsUnderscores)
{
    EXPECT_EQ(PortLockName("/dev/null"), "LCK..null");
    EXPECT_EQ(PortLockName("/dev/does-not-exist"), "");
}

} // namespace
