// The usage screens as the user sees them, through the real executable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/exit_codes.h"
#include "tests/support/run_command.h"

namespace {

using namespace testing_support;

std::string Golden(const std::string& name)
{
    std::string text = ReadFile(std::string(GOLDEN_DIR) + "/" + name);
    const std::pair<std::string, std::string> settings[] = {{"@VERSION@", RIVAZIVOV_VERSION},
                                                            {"@COPYRIGHT@", RIVAZIVOV_COPYRIGHT},
                                                            {"@WEBSITE@", RIVAZIVOV_WEBSITE},
                                                            {"@EMAIL@", RIVAZIVOV_EMAIL}};
    for (const auto& [mark, value] : settings)
        if (const auto at = text.find(mark); at != std::string::npos)
            text.replace(at, mark.size(), value);
    return text;
}

struct ScreenCase {
    std::vector<std::string> args;
    const char* screen;
    int exitCode = kExitSent;
};

class UsageScreens : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(UsageScreens, ShowTheScreenExactlyAndLogNothing)
{
    TempDir folder;
    const Command command = CommandUnderTest(RIVAZIVOV_EXE, folder.Path());
    const CommandResult result =
        RunCommand(command, GetParam().args, folder.Path(), std::chrono::seconds(10), "", {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(result.exitCode, GetParam().exitCode);
    EXPECT_EQ(result.standardOutput, Golden(GetParam().screen));
    EXPECT_EQ(FilesIn(folder.Path()).size(), 1u) << "a usage screen must not create a log file";
}

// No arguments or one: a screen the user asked for, exit 0. A send with a
// wrong argument count (two, or more than four) did not happen: exit 2.
INSTANTIATE_TEST_SUITE_P(
    ByArguments, UsageScreens,
    ::testing::Values(ScreenCase{{"help"}, "help.txt"}, ScreenCase{{"HELP"}, "help.txt"},
                      ScreenCase{{"HeLp"}, "help.txt"}, ScreenCase{{"--help"}, "help.txt"},
                      ScreenCase{{"-h"}, "help.txt"}, ScreenCase{{"/?"}, "help.txt"}, ScreenCase{{}, "usage.txt"},
                      ScreenCase{{"-help"}, "usage.txt"}, ScreenCase{{"--HELP"}, "usage.txt"},
                      ScreenCase{{"-v"}, "usage.txt"}, ScreenCase{{"helpme"}, "usage.txt"},
                      ScreenCase{{""}, "usage.txt"}, ScreenCase{{"help", "COM4"}, "usage.txt", kExitBadCall},
                      ScreenCase{{"--version", "COM4"}, "usage.txt", kExitBadCall},
                      ScreenCase{{"COM4", "79210000000", "two", "words", "ru"}, "usage.txt", kExitBadCall},
                      ScreenCase{{"a", "b", "c", "d", "e", "f"}, "usage.txt", kExitBadCall}));

// The version line is for scripts: one line, no key wait, nothing logged.
TEST(VersionLine, ShowsTheProjectVersion)
{
    for (const char* word : {"--version", "-V"}) {
        TempDir folder;
        const Command command = CommandUnderTest(RIVAZIVOV_EXE, folder.Path());
        const CommandResult result = RunCommand(command, {word}, folder.Path(), std::chrono::seconds(10), "x\n");
        EXPECT_EQ(result.exitCode, kExitSent) << word;
        EXPECT_EQ(result.standardOutput, std::string("rivazivov ") + RIVAZIVOV_VERSION + "\n") << word;
        EXPECT_EQ(FilesIn(folder.Path()).size(), 1u) << word;
    }
}

TEST(UsageScreen, PlainCLocaleStillShowsReadableCyrillic)
{
    TempDir folder;
    const std::string exe = CopyExecutable(RIVAZIVOV_EXE, folder.Path());
    const CommandResult result = RunCommand(exe, {}, folder.Path(), std::chrono::seconds(10), "", {"LC_ALL=C"});
    EXPECT_EQ(result.standardOutput, Golden("usage.txt"));
}

TEST(UsageScreen, KeyWaitTakesOneWaitingByteAndReturns)
{
    TempDir folder;
    const std::string exe = CopyExecutable(RIVAZIVOV_EXE, folder.Path());
    const CommandResult result = RunCommand(exe, {"help"}, folder.Path(), std::chrono::seconds(10), "x\n");
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
}

} // namespace
