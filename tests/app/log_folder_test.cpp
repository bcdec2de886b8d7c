// Where a send's day file goes, through the real executable: the folder in
// RIVAZIVOV_LOG_DIR when it is set and not empty, else beside the
// executable (this build compiles no folder in); a folder that cannot be
// written leaves a run that still sends, with its lines on the console only.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/exit_codes.h"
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

} // namespace
