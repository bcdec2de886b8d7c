// Where a send's day file goes, through the real executable: the folder in
// RIVAZIVOV_LOG_DIR when it is set and not empty, else beside the
// executable (this build compiles no folder in); a folder that cannot be
// written leaves a run that still sends, with its lines on the console only.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <chrono>
#include <string>
#include <vector>

#include "app/exit_codes.h"
#include "platform/local_time.h"
#include "platform/port_lock.h"
#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"

namespace {

using namespace testing_support;

enum class LogLands { InChosenFolder, BesideExecutable, Nowhere };

struct LogFolderCase {
    const char* name;
    const char* variable; // RIVAZIVOV_LOG_DIR: "@chosen" is a fresh folder; nullptr: not set
    LogLands lands;
};

void PrintTo(const LogFolderCase& c, std::ostream* out) { *out << c.name; }

class LogFolder : public ::testing::TestWithParam<LogFolderCase> {};

TEST_P(LogFolder, SendLogsWhereTheRulesSay)
{
    TempDir home;
    TempDir chosen;
    const auto phone = StartedPhone();
    const Command command = CommandUnderTest(RIVAZIVOV_QUICK_EXE, home.Path());
    std::vector<std::string> env{"LC_ALL=C.UTF-8"};
    if (const char* variable = GetParam().variable) {
        const std::string value = std::string(variable) == "@chosen" ? PathName(chosen.Path()) : variable;
        env.push_back("RIVAZIVOV_LOG_DIR=" + value);
    }

    const CommandResult result = RunCommand(command, {PortName(phone->PortPath()), kNumber, "Hi"}, home.Path(),
                                            std::chrono::seconds(30), "", env);

    EXPECT_EQ(result.exitCode, kExitSent);
    EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{"Hi"});
    const std::vector<std::string> sent = {kStart, kOpened, kSending, kSmsSent};
    switch (GetParam().lands) {
    case LogLands::InChosenFolder:
        EXPECT_EQ(LogTexts(chosen.Path()), AnsiLines(sent));
        EXPECT_EQ(FilesIn(home.Path()).size(), 1u) << "the executable alone";
        break;
    case LogLands::BesideExecutable:
        EXPECT_EQ(LogTexts(home.Path()), AnsiLines(sent));
        EXPECT_TRUE(FilesIn(chosen.Path()).empty());
        break;
    case LogLands::Nowhere: {
        // The failure is a line of its own; the run's lines follow on the console.
        const std::string failure = kNoLogFile + "\n";
        ASSERT_EQ(result.standardOutput.rfind(failure, 0), 0u) << result.standardOutput;
        EXPECT_NE(result.standardOutput.find(kSmsSent + "\n"), std::string::npos) << result.standardOutput;
        EXPECT_EQ(FilesIn(home.Path()).size(), 1u) << "the executable alone";
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variable, LogFolder,
    ::testing::Values(LogFolderCase{"NotSet", nullptr, LogLands::BesideExecutable},
                      LogFolderCase{"Empty", "", LogLands::BesideExecutable},
                      LogFolderCase{"NamesAFolder", "@chosen", LogLands::InChosenFolder},
                      LogFolderCase{"NamesAMissingFolder", "/nonexistent/rivazivov-logs", LogLands::Nowhere},
                      LogFolderCase{"NamesAFile", "/dev/null", LogLands::Nowhere}),
    [](const ::testing::TestParamInfo<LogFolderCase>& info) { return std::string(info.param.name); });

// Names another user planted where the run opens files by name: under the
// day's file in the log folder, and under the port's lock in the lock folder
// (/run/lock is writable by all). Each: nothing is written through it,
// nothing waits on it, it is left as it is, and the message still goes.
struct PlantedCase {
    const char* name;
    bool inLockFolder;
    // Plants the name at path; victim is a file the runner may write.
    std::function<int(const std::string& path, const std::string& victim)> plant;
};

int PlantLink(const std::string& path, const std::string& victim) { return symlink(victim.c_str(), path.c_str()); }
int PlantDangling(const std::string& path, const std::string& victim)
{
    return symlink((victim + ".new").c_str(), path.c_str());
}
int PlantFifo(const std::string& path, const std::string&) { return mkfifo(path.c_str(), 0666); }
int PlantFolder(const std::string& path, const std::string&) { return mkdir(path.c_str(), 0777); }
int PlantDevNullLink(const std::string& path, const std::string&) { return symlink("/dev/null", path.c_str()); }

void PrintTo(const PlantedCase& c, std::ostream* out) { *out << c.name; }

// The log-failure message first, then a line that names the file and why.
void ExpectLogFailureNaming(const std::string& console, const std::string& fileName)
{
    const std::string failure = kNoLogFile + "\n";
    ASSERT_EQ(console.rfind(failure, 0), 0u) << console;
    const std::string reason = console.substr(failure.size(), console.find('\n', failure.size()) - failure.size());
    EXPECT_NE(reason.find(fileName + ": "), std::string::npos) << console;
}

class PlantedName : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedName, IsLeftAloneAndTheMessageGoes)
{
    TempDir home;
    TempDir elsewhere;
    const auto phone = StartedPhone();
    std::string folder = home.Path();
    if (GetParam().inLockFolder) {
        folder.clear();
        for (const std::string& candidate : PortLockFolders())
            if (folder.empty() && access(candidate.c_str(), W_OK) == 0)
                folder = candidate;
        if (folder.empty())
            GTEST_SKIP() << "no writable lock folder";
    }
    const std::string path =
        folder + "/" +
        (GetParam().inLockFolder ? PortLockName(phone->PortPath()) : LocalDateForFileName().str() + ".txt");
    const std::string victim = elsewhere.Path() + "/victim";
    const std::string content = std::to_string(getpid()) + "\n"; // a live process, were it read as a lock
    {
        std::ofstream(victim) << content;
    }
    if (GetParam().inLockFolder)
        unlink(path.c_str()); // a killed run's lock for an earlier terminal of this number
    ASSERT_EQ(GetParam().plant(path, victim), 0) << std::strerror(errno);
    struct stat planted {};
    ASSERT_EQ(lstat(path.c_str(), &planted), 0);

    const Command command = CommandUnderTest(RIVAZIVOV_QUICK_EXE, home.Path());
    const CommandResult result = RunCommand(command, {PortName(phone->PortPath()), kNumber, "Hi"}, home.Path(),
                                            std::chrono::seconds(30), "", {"LC_ALL=C.UTF-8"});
    struct stat after {};
    const bool left = lstat(path.c_str(), &after) == 0;
    if (GetParam().inLockFolder)
        std::filesystem::remove(path);

    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, kExitSent) << result.standardOutput;
    EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{"Hi"});
    ASSERT_TRUE(left) << "the planted name is left";
    EXPECT_EQ(after.st_ino, planted.st_ino);
    EXPECT_EQ(after.st_mode, planted.st_mode);
    EXPECT_EQ(ReadFile(victim), content);
    EXPECT_FALSE(std::filesystem::exists(victim + ".new"));
    if (GetParam().inLockFolder)
        EXPECT_EQ(LogTexts(home.Path()), AnsiLines({kStart, kOpened, kSending, kSmsSent}));
    else
        ExpectLogFailureNaming(result.standardOutput, LocalDateForFileName().str() + ".txt");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Folders, PlantedName,
    ::testing::Values(PlantedCase{"DayFileLinkToAWritableFile", false, PlantLink},
                      PlantedCase{"DayFileDanglingLink", false, PlantDangling},
                      PlantedCase{"DayFileFifo", false, PlantFifo},
                      PlantedCase{"DayFileFolder", false, PlantFolder},
                      PlantedCase{"DayFileLinkToDevNull", false, PlantDevNullLink},
                      PlantedCase{"LockLinkToALiveLock", true, PlantLink},
                      PlantedCase{"LockDanglingLink", true, PlantDangling},
                      PlantedCase{"LockFifo", true, PlantFifo},
                      PlantedCase{"LockFolder", true, PlantFolder},
                      PlantedCase{"LockLinkToDevNull", true, PlantDevNullLink}),
    [](const ::testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
