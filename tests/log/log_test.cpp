#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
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
using testing_support::Recoded;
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
    EXPECT_EQ(lines[0].substr(9), "7921\\n00:00:00 \xD1\xCC\xD1 \\r\\x1b[2J\\t\\x7f");
    EXPECT_EQ(lines[1].substr(9), "zero\\x00byte");
    const auto console = Lines(ReadFile(ConsolePath()));
    ASSERT_EQ(console.size(), 2u);
    EXPECT_EQ(console[0].substr(9), "7921\\n00:00:00 СМС \\r\\x1b[2J\\t\\x7f");
}

// Every escape reads one way, and the whole day's file converts from 1251:
// a backslash is escaped too, so a name holding a backslash and "r" does
// not read as a carriage return; DEL and the byte 1251 does not assign
// (0x98, which a phone may send) show as their codes.
TEST_F(LogTest, EscapesReadOneWayAndTheFileConverts)
{
    struct Case {
        std::string text;
        std::string logged;
    };
    // clang-format off
    const Case cases[] = {
        {"C:\\r", "C:\\\\r"},
        {"a\rb", "a\\rb"},
        {"\\\\.\\COM12", "\\\\\\\\.\\\\COM12"},
        {"\\x41", "\\\\x41"},
        {"reply \x98 end", "reply \\x98 end"},
        {"del \x7f", "del \\x7f"},
        {"\xC0\xFF\xA8\xB8\x80\x97\x99", "\xC0\xFF\xA8\xB8\x80\x97\x99"}, // assigned: as they are
    };
    // clang-format on
    {
        CapturedStdout capture(ConsolePath());
        CLog log;
        log.OpenIn(m_folder.Path().c_str());
        for (const Case& c : cases)
            log.Write(c.text);
    }
    const std::string file = ReadFile(LogPath());
    const auto lines = Lines(file);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].substr(9), cases[i].logged) << i;
    EXPECT_TRUE(Recoded(file, "CP1251", "UTF-8").has_value()) << "the file does not convert from 1251";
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
    const std::string failure =
        kNoLogFile + "\n" + missingFolder + "/" + TodaysFileName() + ": " + std::strerror(ENOENT) + "\n";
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

struct PlantedDayFile {
    const char* name;
    // Plants the name at path; victim is a file the runner may write.
    std::function<int(const std::string& path, const std::string& victim)> plant;
    bool rootOnly;
};

// clang-format off
const PlantedDayFile kPlanted[] = {
    {"LinkToAWritableFile", [](const std::string& p, const std::string& v) { return symlink(v.c_str(), p.c_str()); }, false},
    {"DanglingLink", [](const std::string& p, const std::string& v) { return symlink((v + ".new").c_str(), p.c_str()); }, false},
    {"HardLinkToAWritableFile", [](const std::string& p, const std::string& v) { return link(v.c_str(), p.c_str()); }, false},
    {"Fifo", [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0666); }, false},
    {"Folder", [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0777); }, false},
    {"LinkToDevNull", [](const std::string& p, const std::string&) { return symlink("/dev/null", p.c_str()); }, false},
    {"DeviceNode", [](const std::string& p, const std::string&) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)); }, true},
};
// clang-format on

void PrintTo(const PlantedDayFile& c, std::ostream* out) { *out << c.name; }

class PlantedName : public ::testing::TestWithParam<PlantedDayFile> {};

// Another user of a shared log folder plants a name under the day's file: the
// run writes nothing through it, never waits on it, leaves it as it is, and
// says which file it could not use and why.
TEST_P(PlantedName, IsNeitherFollowedNorWaitedOn)
{
    if (GetParam().rootOnly && geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    TempDir folder;
    TempDir elsewhere;
    const std::string victim = elsewhere.Path() + "/victim";
    const std::string content = "root's own file\n";
    {
        std::ofstream(victim) << content;
    }
    const std::string path = folder.Path() + "/" + TodaysFileName();
    ASSERT_EQ(GetParam().plant(path, victim), 0) << std::strerror(errno);
    struct stat planted {};
    ASSERT_EQ(lstat(path.c_str(), &planted), 0);
    const std::string console = folder.Path() + ".console";
    {
        CapturedStdout capture(console);
        CLog log;
        log.OpenIn(folder.Path().c_str());
        EXPECT_EQ(log.m_hFile, kInvalidFileHandle);
        log.Write(Ansi(kStart));
    }
    const std::vector<std::string> lines = Lines(ReadFile(console));
    std::remove(console.c_str());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kNoLogFile);
    EXPECT_EQ(lines[1].rfind(path + ": ", 0), 0u) << lines[1];
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, planted.st_ino);
    EXPECT_EQ(after.st_mode, planted.st_mode);
    EXPECT_EQ(ReadFile(victim), content);
    EXPECT_NE(access((victim + ".new").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(UnderTheDayFile, PlantedName, ::testing::ValuesIn(kPlanted),
                         [](const ::testing::TestParamInfo<PlantedDayFile>& info) { return info.param.name; });

// A day's file whose last line was torn (a full disk) gets its line ended
// before this run's first, so that no two events share a line.
TEST_F(LogTest, TornLastLineIsEndedFirst)
{
    {
        std::ofstream(LogPath()) << "10:00:00 Запу";
    }
    {
        CapturedStdout capture(ConsolePath());
        CLog log;
        log.OpenIn(m_folder.Path().c_str());
        log.Write(Ansi(kStart));
    }
    const std::vector<std::string> lines = Lines(ReadFile(LogPath()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "10:00:00 Запу");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("\\d\\d:\\d\\d:\\d\\d " + Ansi(kStart)))) << lines[1];
}

// A file system that fills during a run: the line that does not fit is
// said once on the console, and once there is room again the next line
// starts on a line of its own. A small tmpfs; mounting needs root.
TEST(FullFileSystem, TornLineIsToldOnceAndTheNextStartsAfresh)
{
    TempDir folder;
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    if (mount("rivazivov-test", folder.Path().c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    const std::string console = folder.Path() + ".console";
    const std::string filler = folder.Path() + "/filler";
    FileHandle file = kInvalidFileHandle;
    {
        CapturedStdout capture(console);
        CLog log;
        log.OpenIn(folder.Path().c_str());
        file = log.m_hFile;
        log.Write("first");
        {
            std::ofstream fill(filler, std::ios::binary);
            const std::string block(4096, 'x');
            while (fill.write(block.data(), block.size()) && fill.flush()) {
            }
        }
        for (int i = 0; i < 1000 && ReadFile(console).find("файл лога:") == std::string::npos; ++i)
            log.Write(CString::Formatted("line %d", i));
        log.Write("lost");
        std::remove(filler.c_str());
        log.Write("after");
    }
    const std::string day = ReadFile(folder.Path() + "/" + TodaysFileName());
    close(static_cast<int>(file));
    umount2(folder.Path().c_str(), MNT_DETACH);
    const std::string told = ReadFile(console);
    std::remove(console.c_str());

    const std::string failure = "Не удалось записать строку в файл лога: ";
    ASSERT_NE(told.find(failure), std::string::npos) << "the file system never filled";
    EXPECT_EQ(told.find(failure), told.rfind(failure)) << "said once";
    const std::vector<std::string> lines = Lines(day);
    ASSERT_GE(lines.size(), 3u);
    ASSERT_EQ(day.back(), '\n');
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("\\d\\d:\\d\\d:\\d\\d after"))) << lines.back();
    int torn = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        torn += std::regex_match(lines[i], std::regex("\\d\\d:\\d\\d:\\d\\d (first|line \\d+)")) ? 0 : 1;
    EXPECT_LE(torn, 1) << day;
}

// Root starts the day in the shared folder under umask 077; another member
// of the folder's group (a user of its own, here uid 65534) then adds its
// lines to the same file, can read it, and cannot remove it (the sticky
// bit).
TEST(SharedFolder, AnotherMemberAddsLinesAndCannotRemoveTheDayFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running as another user needs root";
    constexpr gid_t kGroup = 4242;
    constexpr uid_t kMember = 65534;
    TempDir folder;
    ASSERT_EQ(chown(folder.Path().c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(folder.Path().c_str(), 03775), 0);
    const std::string path = folder.Path() + "/" + TodaysFileName();
    const std::string console = folder.Path() + ".console";
    const mode_t previousMask = umask(077);
    {
        CapturedStdout capture(console);
        CLog log;
        log.OpenIn(folder.Path().c_str());
        log.Write("root");
        close(static_cast<int>(log.m_hFile));
    }
    const pid_t member = fork();
    if (member == 0) {
        CapturedStdout capture(console);
        if (setgroups(1, &kGroup) != 0 || setgid(kMember) != 0 || setuid(kMember) != 0)
            _exit(2);
        CLog log;
        log.OpenIn(folder.Path().c_str());
        log.Write("member");
        const bool readable = access(path.c_str(), R_OK) == 0;
        const bool removed = unlink(path.c_str()) == 0;
        _exit(log.m_hFile == kInvalidFileHandle ? 3 : !readable ? 4 : removed ? 5 : 0);
    }
    int status = 0;
    waitpid(member, &status, 0);
    umask(previousMask);
    std::remove(console.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "member's end: " << status;
    const std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("\\d\\d:\\d\\d:\\d\\d root")));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("\\d\\d:\\d\\d:\\d\\d member")));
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
