// UUCP lock files as other programs write them, and names planted in a lock
// folder that everyone may write to: what is read as a holder's process id,
// what is judged stale and removed, and what is neither trusted nor touched.
#include "platform/port_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/cstring.h"
#include "tests/support/run_command.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

std::string Binary(int pid)
{
    std::string bytes(sizeof pid, '\0');
    std::memcpy(bytes.data(), &pid, sizeof pid);
    return bytes;
}

struct ContentsCase {
    const char* name;
    std::string bytes;
    int pid;
};

// clang-format off
const ContentsCase kContents[] = {
    {"TenDigitsPadded", "      4242\n", 4242},
    {"Unpadded", "4242\n", 4242},
    {"UnpaddedFourBytes", "350\n", 350}, // "echo $$ >": four bytes, no binary number
    {"NoLineFeed", "4242", 4242},
    {"SpacesAfter", "4242  \n", 4242},
    {"LineFeedsAfter", "4242\n\n", 4242},
    {"Binary", Binary(4242), 4242},
    {"BinarySmall", Binary(350), 350},
    {"Garbage", "hello\n", 0},
    {"Empty", "", 0},
    {"Zero", "         0\n", 0},
    {"Negative", "-5\n", 0},
    {"TwoNumbers", "12 34\n", 0},
    {"TooLong", "99999999999\n", 0},
};
// clang-format on

void PrintTo(const ContentsCase& c, std::ostream* out) { *out << c.name; }

class LockContents : public ::testing::TestWithParam<ContentsCase> {};

TEST_P(LockContents, ReadsThePidAsItsWriterMeantIt)
{
    EXPECT_EQ(PortLockPidOf(GetParam().bytes), GetParam().pid);
    TempDir folder;
    const std::string lock = folder.Path() + "/LCK..null";
    {
        const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, GetParam().bytes.data(), GetParam().bytes.size()),
                  static_cast<ssize_t>(GetParam().bytes.size()));
        close(fd);
    }
    EXPECT_EQ(PortLockPid(lock), GetParam().pid);
}

INSTANTIATE_TEST_SUITE_P(Forms, LockContents, ::testing::ValuesIn(kContents),
                         [](const ::testing::TestParamInfo<ContentsCase>& info) { return info.param.name; });

// A process id that was alive a moment ago and is no more.
int DeadProcess()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// A process that has ended but that its parent has not reaped yet (a
// holder killed a moment ago under a slow parent): kill(pid, 0) still finds
// it. Reaped by the caller.
pid_t ZombieProcess()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    return child;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// A live holder keeps its lock and the port, whichever form its pid has; a
// dead one's lock is stale and goes, also while it waits to be reaped.
TEST(LockHolder, LiveHoldsAndDeadGoes)
{
    const int live = static_cast<int>(getpid());
    const pid_t zombie = ZombieProcess();
    const struct {
        std::string bytes;
        int holder;
    } cases[] = {
        {std::to_string(live) + "\n", live},
        {CString::Formatted("%10d\n", live).str(), live},
        {Binary(live), live},
        {std::to_string(DeadProcess()) + "\n", 0},
        {std::to_string(zombie) + "\n", 0},
        {"garbage\n", 0},
    };
    for (const auto& c : cases) {
        TempDir folder;
        const std::string lock = folder.Path() + "/" + PortLockName("/dev/null");
        WriteFile(lock, c.bytes);
        EXPECT_EQ(LivePortLockHolder(folder.Path(), "/dev/null"), c.holder) << c.bytes;
        EXPECT_EQ(access(lock.c_str(), F_OK) == 0, c.holder != 0) << c.bytes;
    }
    waitpid(zombie, nullptr, 0);
}

struct PlantedLock {
    const char* name;
    // Plants the name at path; victim is a file the runner may write.
    std::function<int(const std::string& path, const std::string& victim)> plant;
    bool rootOnly;
};

// clang-format off
const PlantedLock kPlanted[] = {
    {"LinkToALiveLock", [](const std::string& p, const std::string& v) { return symlink(v.c_str(), p.c_str()); }, false},
    {"DanglingLink", [](const std::string& p, const std::string& v) { return symlink((v + ".missing").c_str(), p.c_str()); }, false},
    {"Fifo", [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0666); }, false},
    {"Folder", [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0777); }, false},
    {"LinkToDevNull", [](const std::string& p, const std::string&) { return symlink("/dev/null", p.c_str()); }, false},
    {"DeviceNode", [](const std::string& p, const std::string&) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)); }, true},
};
// clang-format on

void PrintTo(const PlantedLock& c, std::ostream* out) { *out << c.name; }

class PlantedLockName : public ::testing::TestWithParam<PlantedLock> {};

// Nothing planted holds the port (one planted name would stop every send),
// nothing planted is removed, nothing is read through a link, nothing waits
// on a FIFO; this run's own lock cannot be made over it either.
TEST_P(PlantedLockName, IsNeitherTrustedNorTouched)
{
    if (GetParam().rootOnly && geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    TempDir folder;
    TempDir elsewhere;
    const std::string victim = elsewhere.Path() + "/victim";
    const std::string content = std::to_string(getpid()) + "\n";
    WriteFile(victim, content);
    const std::string lock = folder.Path() + "/" + PortLockName("/dev/null");
    ASSERT_EQ(GetParam().plant(lock, victim), 0) << std::strerror(errno);
    struct stat planted {};
    ASSERT_EQ(lstat(lock.c_str(), &planted), 0);

    EXPECT_EQ(PortLockPid(lock), 0);
    EXPECT_EQ(LivePortLockHolder(folder.Path(), "/dev/null"), 0);
    PlatformFailure refused;
    EXPECT_EQ(CreatePortLock(folder.Path(), "/dev/null", refused), "");
    EXPECT_EQ(refused.kind, PlatformFailure::Kind::System);
    EXPECT_EQ(refused.code, EEXIST);
    RemovePortLock(lock);

    struct stat after {};
    ASSERT_EQ(lstat(lock.c_str(), &after), 0) << "the planted name is left";
    EXPECT_EQ(after.st_ino, planted.st_ino);
    EXPECT_EQ(after.st_mode, planted.st_mode);
    EXPECT_EQ(ReadFile(victim), content);
    EXPECT_NE(access((victim + ".missing").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(Names, PlantedLockName, ::testing::ValuesIn(kPlanted),
                         [](const ::testing::TestParamInfo<PlantedLock>& info) { return info.param.name; });

// The run's own lock goes at the end only while its name still leads to it.
TEST(OwnLock, IsRemovedButNotThroughALink)
{
    TempDir folder;
    TempDir elsewhere;
    PlatformFailure failure;
    const std::string own = CreatePortLock(folder.Path(), "/dev/null", failure);
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(ReadFile(own), CString::Formatted("%10d\n", static_cast<int>(getpid())).str());
    const std::string moved = elsewhere.Path() + "/moved";
    ASSERT_EQ(rename(own.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(moved.c_str(), own.c_str()), 0);
    RemovePortLock(own);
    EXPECT_EQ(access(moved.c_str(), F_OK), 0);
    struct stat link {};
    EXPECT_EQ(lstat(own.c_str(), &link), 0);
    ASSERT_EQ(unlink(own.c_str()), 0);
    ASSERT_EQ(rename(moved.c_str(), own.c_str()), 0);
    RemovePortLock(own);
    EXPECT_NE(access(own.c_str(), F_OK), 0);
}

} // namespace
