// The console's start through the real executable. In the terminal's
// codeset, under locales built for the test (localedef, LOCPATH): the
// program's own table gives UTF-8; iconv reaches a terminal that is neither
// UTF-8 nor ASCII; a codeset iconv cannot reach, or a locale whose files are
// missing, gets UTF-8 and the run goes on. The one start that cannot go on:
// a standard stream left closed with no /dev/null to put in its place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/exit_codes.h"
#include "tests/support/run_command.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// A codeset name no converter knows: a charmap of KOI8-R's bytes under it.
constexpr const char* kUnknownCodeset = "X-RIVAZIVOV-TEST";

std::string UsageScreen() { return ReadFile(std::string(GOLDEN_DIR) + "/usage.txt"); }

std::string Utf8To(const char* codeset, const std::string& utf8)
{
    return Recoded(utf8, "UTF-8", codeset).value_or("cannot convert to " + std::string(codeset));
}

// ru_RU locales built once for the suite: one in KOI8-R, one in KOI8-R's
// bytes under a codeset name iconv does not know.
class TerminalCodeset : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_locales = std::make_unique<TempDir>();
        const std::string& dir = s_locales->Path();
        std::string charmap =
            RunCommand("/bin/gzip", {"-dc", "/usr/share/i18n/charmaps/KOI8-R.gz"}, dir).standardOutput;
        const std::string nameLine = "<code_set_name> KOI8-R";
        if (const size_t at = charmap.find(nameLine); at != std::string::npos)
            charmap.replace(at, nameLine.size(), std::string("<code_set_name> ") + kUnknownCodeset);
        std::ofstream(dir + "/unknown.charmap", std::ios::binary) << charmap;
        s_built = BuildLocale("KOI8-R", "KOI8-R") && BuildLocale(dir + "/unknown.charmap", kUnknownCodeset);
    }

    // ru_RU.<codeset> from a charmap; true when the system then reports
    // the locale's codeset as that one.
    static bool BuildLocale(const std::string& charmap, const std::string& codeset)
    {
        const std::string& dir = s_locales->Path();
        const std::string locale = "ru_RU." + codeset;
        RunCommand("/usr/bin/localedef", {"-c", "-i", "ru_RU", "-f", charmap, dir + "/" + locale}, dir,
                   std::chrono::seconds(60));
        const CommandResult reported =
            RunCommand("/usr/bin/locale", {"charmap"}, dir, std::chrono::seconds(10), "", LocaleEnvironment(locale));
        return reported.standardOutput == codeset + "\n";
    }

    static std::vector<std::string> LocaleEnvironment(const std::string& locale)
    {
        return {"LOCPATH=" + s_locales->Path(), "LC_ALL=" + locale};
    }

    static void TearDownTestSuite() { s_locales.reset(); }

    void SetUp() override
    {
        if (!s_built)
            GTEST_SKIP() << "localedef could not build the ru_RU locales (Debian package locales)";
    }

    CommandResult ShowUsage(const std::string& locale)
    {
        const std::string exe = CopyExecutable(RIVAZIVOV_EXE, m_folder.Path());
        return RunCommand(exe, {}, m_folder.Path(), std::chrono::seconds(10), "", LocaleEnvironment(locale));
    }

    static inline std::unique_ptr<TempDir> s_locales;
    static inline bool s_built = false;
    TempDir m_folder;
};

TEST_F(TerminalCodeset, Koi8TerminalGetsKoi8)
{
    const CommandResult result = ShowUsage("ru_RU.KOI8-R");
    EXPECT_EQ(result.exitCode, kExitBadCall);
    EXPECT_EQ(result.standardOutput, Utf8To("KOI8-R", UsageScreen()));
}

TEST_F(TerminalCodeset, CodesetNoConverterReachesGetsUtf8)
{
    const CommandResult result = ShowUsage(std::string("ru_RU.") + kUnknownCodeset);
    EXPECT_EQ(result.exitCode, kExitBadCall);
    EXPECT_EQ(result.standardOutput, UsageScreen());
}

TEST_F(TerminalCodeset, LocaleWithoutItsFilesGetsUtf8)
{
    const CommandResult result = ShowUsage("ru_RU.CP1251");
    EXPECT_EQ(result.exitCode, kExitBadCall);
    EXPECT_EQ(result.standardOutput, UsageScreen());
}

// In a mount namespace of its own whose /dev is empty (root only), with its
// standard output closed: the log file would take that descriptor and get
// the console's echo, so the program does not start.
TEST(ConsoleStart, ClosedStandardStreamWithoutDevNullStopsTheStart)
{
    TempDir folder;
    const std::string exe = CopyExecutable(RIVAZIVOV_EXE, folder.Path());
    const std::string script = "mount -t tmpfs none /dev || exit 99; exec \"$0\" \"$@\" >&-";
    const CommandResult result =
        RunCommand("/usr/bin/unshare", {"--mount", "--", "/bin/sh", "-c", script, exe, "COM4", "79210000000", "Hi"},
                   folder.Path(), std::chrono::seconds(10));
    if (result.exitCode == 99 || (result.exitCode == 1 && result.standardError.find("unshare") != std::string::npos))
        GTEST_SKIP() << "no mount namespace here: " << result.standardError;
    EXPECT_EQ(result.exitCode, kExitCannotStart) << result.standardError;
    EXPECT_EQ(FilesIn(folder.Path()).size(), 1u) << "nothing may be logged";
}

} // namespace
