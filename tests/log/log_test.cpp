#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "log/log.h"
#include "platform/ansi.h"
#include "tests/support/log_lines.h"
#include "tests/support/run_command.h"

namespace {

using testing_support::kNoLogFile;
using testing_support::kStart;
using testing_support::ReadFile;
using testing_support::TempDir;

// Sends standard output to a file while alive, so console echo can be read.
class CapturedStdout {
public:
    explicit CapturedStdout(const std::string& path)
    {
        fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    ~CapturedStdout()
    {
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
    }

private:
    int m_saved;
};

std::string TodaysFileName()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[32];
    std::strftime(name, sizeof name, "%d_%m_%y.txt", &local);
    return name;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class LogTest : public ::testing::Test {
protected:
    std::string LogPath() const { return m_folder.Path() + "/" + TodaysFileName(); }
    std::string ConsolePath() const { return m_folder.Path() + "/console.out"; }

    TempDir m_folder;
};

TEST_F(LogTest, WritesTimeStampedLinesIn1251AndEchoesThem)
{
    {
        CapturedStdout capture(ConsolePath());
        CLog log;
        log.OpenIn(m_folder.Path().c_str());
        log.Write(Ansi(kStart));
        log.Write("100% %s%n%%");
    }
    const std::string file = ReadFile(LogPath());
    const std::regex line1("^\\d\\d:\\d\\d:\\d\\d \xC7\xE0\xEF\xF3\xF1\xEA \xEF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xFB\n");
    const auto lines = Lines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0] + "\n", line1)) << lines[0];
    EXPECT_EQ(lines[1].substr(8), " 100% %s%n%%");
    EXPECT_EQ(file.find('\r'), std::string::npos);

    const auto console = Lines(ReadFile(ConsolePath()));
    ASSERT_EQ(console.size(), 2u);
    EXPECT_EQ(console[0].substr(9), kStart);
    EXPECT_EQ(console[1].substr(9), "100% %s%n%%");
}

// Text from outside (a port name, a number, a phone's reply) cannot forge a
// line of its own: every control character shows escaped.
TEST_F(LogTest, ControlCharactersInATextShowEscapedOnOneLine)
{
    {
        CapturedStdout capture(ConsolePath());
        CLog log;
        log.OpenIn(m_folder.Path().c_str());
        log.Write(std::string("7921\n00:00:00 \xD1\xCC\xD1 \r\x1b[2J\t\x7f", 25));
        log.Write(std::string("zero\0byte", 9));
    }
    const auto lines = Lines(ReadFile(LogPath()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(9), "7921\\n00:00:00 \xD1\xCC\xD1 \\r\\x1b[2J\\t\x7f");
    EXPECT_EQ(lines[1].substr(9), "zero\\x00byte");
    const auto console = Lines(ReadFile(ConsolePath()));
    ASSERT_EQ(console.size(), 2u);
    EXPECT_EQ(console[0].substr(9), "7921\\n00:00:00 СМС \\r\\x1b[2J\\t\x7f");
}

TEST_F(LogTest, CopiesShareTheFileAndALaterOpenAppends)
{
    CapturedStdout capture(ConsolePath());
    CLog first;
    first.OpenIn(m_folder.Path().c_str());
    first.Write("one");
    CLog copy = first;
    copy.Write("two");
    CLog second;
    second.OpenIn(m_folder.Path().c_str());
    second.Write("three");
    const auto lines = Lines(ReadFile(LogPath()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(9), "one");
    EXPECT_EQ(lines[1].substr(9), "two");
    EXPECT_EQ(lines[2].substr(9), "three");
}

TEST_F(LogTest, ThreadsAndProcessesLoseNoLineAndTearNone)
{
    constexpr int kLines = 2000;
    const auto writeLines = [this](const char* who) {
        CLog log;
        log.OpenIn(m_folder.Path().c_str());
        for (int i = 0; i < kLines; ++i)
            log.Write(CString::Formatted("%s line %04d with some padding to make it longer", who, i));
    };
    {
        CapturedStdout capture("/dev/null");
        std::vector<pid_t> children;
        for (const char* who : {"procA", "procB"}) {
            const pid_t pid = fork();
            if (pid == 0) {
                writeLines(who);
                _exit(0);
            }
            children.push_back(pid);
        }
        std::thread t1(writeLines, "thr1");
        std::thread t2(writeLines, "thr2");
        t1.join();
        t2.join();
        for (pid_t pid : children) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
    const std::regex whole(
        "\\d\\d:\\d\\d:\\d\\d (procA|procB|thr1|thr2) line \\d{4} with some padding to make it longer");
    std::set<std::string> seen;
    for (const auto& line : Lines(ReadFile(LogPath()))) {
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
        seen.insert(line.substr(9));
    }
    EXPECT_EQ(seen.size(), 4u * kLines);
}

TEST_F(LogTest, UnopenableFileGoesOnOnTheConsoleOnly)
{
    const std::string missingFolder = m_folder.Path() + "/no/such/folder";
    {
        CapturedStdout capture(ConsolePath());
        CLog log;
        log.OpenIn(missingFolder.c_str());
        EXPECT_EQ(log.m_hFile, kInvalidFileHandle);
        log.Write(Ansi(kStart));
    }
    const std::string console = ReadFile(ConsolePath());
    // The failure is a line of its own, the file and why on the next: the
    // run's lines start on a new one.
    const std::string failure = kNoLogFile + "\n" + missingFolder + "/" + TodaysFileName() + ": " +
                                std::strerror(ENOENT) + "\n";
    ASSERT_EQ(console.rfind(failure, 0), 0u) << console;
    EXPECT_TRUE(std::regex_match(console.substr(failure.size()), std::regex("\\d\\d:\\d\\d:\\d\\d " + kStart + "\n")))
        << console;
}

// A folder its group shares (set-group-ID, group-writable, as the packaged
// log folder is): the day's file is readable and writable for the group
// whatever the creator's umask, so the next user of the group can add and
// read that day's lines. Elsewhere the umask has its way.
TEST_F(LogTest, DayFileInASharedFolderIsWritableForTheGroup)
{
    const mode_t previousMask = umask(077);
    for (const mode_t folderMode : {03775, 02775, 0755}) {
        TempDir folder;
        ASSERT_EQ(chmod(folder.Path().c_str(), folderMode), 0);
        {
            CapturedStdout capture(ConsolePath());
            CLog log;
            log.OpenIn(folder.Path().c_str());
            ASSERT_NE(log.m_hFile, kInvalidFileHandle);
            log.Write("line");
        }
        struct stat file {};
        ASSERT_EQ(stat((folder.Path() + "/" + TodaysFileName()).c_str(), &file), 0);
        const mode_t group = (folderMode & S_ISGID) ? S_IRGRP | S_IWGRP : 0;
        EXPECT_EQ(file.st_mode & S_IRWXG, group) << std::oct << folderMode;
        EXPECT_EQ(file.st_mode & S_IRWXO, 0u);
    }
    umask(previousMask);
}

TEST(PrintOem, EmptyTextPrintsNothing)
{
    TempDir folder;
    const std::string path = folder.Path() + "/out";
    {
        CapturedStdout capture(path);
        PrintOem("");
        PrintOem("%d%%");
    }
    EXPECT_EQ(ReadFile(path), "%d%%");
}

} // namespace
