// Odd and wrong input on the command line, end to end: ports that are no
// serial line, format directives where text belongs, a text far beyond
// what one message can carry, bytes that are not UTF-8, and a log file that
// cannot be opened. Each run ends with a clear line and its exit code, and
// a refused run writes nothing anywhere.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/local_time.h"
#include "sim/phone_simulator.h"
#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

class CommandLine : public ::testing::Test {
protected:
    CommandLine() : m_started(StartedPhone()), m_phone(*m_started) {}

    // In the arguments, "@phone" stands for the phone's port and "@folder"
    // for the run's folder; in expected lines, "@arg1" for the first argument.
    std::vector<std::string> Resolved(std::vector<std::string> args) const
    {
        for (auto& arg : args) {
            if (arg == "@phone")
                arg = PortName(m_phone.PortPath());
            else if (arg.rfind("@folder", 0) == 0)
                arg = PathName(m_folder.Path() + arg.substr(7));
        }
        return args;
    }

    CommandResult Run(const std::vector<std::string>& args)
    {
        const Command command = CommandUnderTest(RIVAZIVOV_QUICK_EXE, m_folder.Path());
        CommandResult result = RunCommand(command, args, m_folder.Path(), 30s, "", {"LC_ALL=C.UTF-8"});
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, 0);
        return result;
    }

    std::vector<std::string> Log() const { return LogTexts(m_folder.Path()); }

    TempDir m_folder;
    std::unique_ptr<sim::PhoneSimulator> m_started;
    sim::PhoneSimulator& m_phone;
};

std::vector<std::string> AnsiLines(const std::vector<std::string>& utf8Lines, const std::string& arg1)
{
    std::vector<std::string> lines;
    for (std::string line : utf8Lines) {
        if (const auto at = line.find("@arg1"); at != std::string::npos)
            line.replace(at, 5, arg1);
        lines.push_back(Ansi(line));
    }
    return lines;
}

const std::string kNotADevice =
    "Это не последовательный порт, а файл или папка: @arg1. Укажите порт модема, например /dev/ttyUSB0";

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> log; // UTF-8
    int exitCode;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class Refused : public CommandLine, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, EndsWithItsReasonAndWritesNothing)
{
    const auto args = Resolved(GetParam().args);
    const std::string plainFile = m_folder.Path() + "/plain-file";
    ASSERT_TRUE(std::ofstream(plainFile).good());

    const CommandResult result = Run(args);
    EXPECT_EQ(result.exitCode, GetParam().exitCode);
    EXPECT_EQ(Log(), AnsiLines(GetParam().log, args[0]));
    EXPECT_EQ(m_phone.Received(), "");
    EXPECT_EQ(std::filesystem::file_size(plainFile), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, Refused,
    // clang-format off
    ::testing::Values(
        RefusedCase{"PortIsAFolder", {"@folder", kNumber, "Hi"},
                    {kStart, OpenFailed("@arg1", "Is a directory"), kCannotStart, kNotADevice, kPortsHint},
                    kExitPortUnusable},
        RefusedCase{"PortIsARegularFile", {"@folder/plain-file", kNumber, "Hi"},
                    {kStart, kNotASerialLine, kCannotStart, kNotADevice, kPortsHint},
                    kExitPortUnusable},
        RefusedCase{"PortNameWithFormatDirectives", {"/dev/ttyS%s%n%d", kNumber, "Hi"},
                    {kStart, OpenFailed("@arg1", "No such file or directory"), kCannotStart,
                     "Порта @arg1 в системе нет.", kPortsHint},
                    kExitPortUnusable},
        // On Linux, a port named as Windows names them: the likely one.
        RefusedCase{"PortNamedAsWindowsNamesIt", {"COM4", kNumber, "Hi"},
                    {kStart, OpenFailed("COM4", "No such file or directory"), kCannotStart,
                     "Порта COM4 в системе нет. Может быть, /dev/ttyUSB0?", kPortsHint},
                    kExitPortUnusable},
        RefusedCase{"NumberWithFormatDirectives", {"@phone", "%s%n", "Hi"},
                    {kStart, BadNumberLine("%s%n"), kNumberForm},
                    kExitBadCall},
        // Control characters from outside show escaped: one event, one line.
        RefusedCase{"PortNameWithLineBreaks", {"/dev/ttyS0\r\n00:00:00 \x1b[1m", kNumber, "Hi"},
                    {kStart,
                     OpenFailed("/dev/ttyS0\\r\\n00:00:00 \\x1b[1m", "No such file or directory"),
                     kCannotStart, "Порта /dev/ttyS0\\r\\n00:00:00 \\x1b[1m в системе нет.", kPortsHint},
                    kExitPortUnusable},
        RefusedCase{"NumberWithALineBreak", {"@phone", "7921\n00:00:00 СМС отослана", "Hi"},
                    {kStart, BadNumberLine("7921\\n00:00:00 " + kSmsSent), kNumberForm},
                    kExitBadCall},
        RefusedCase{"NumberSplitByAnUnquotedSpace", {"@phone", "+7", "9210000000", "Server down"},
                    {kStart, BadNumberLine("+7"),
                     "Номер, похоже, разделён пробелом на слова \"+7\" и \"9210000000\". Заключите номер в "
                     "кавычки: \"+7 9210000000\""},
                    kExitBadCall},
        RefusedCase{"OptionAfterTheNumber", {"@phone", kNumber, "--report", "Urgent"},
                    {kStart, "Параметр --report стоит после номера и был бы принят за текст сообщения: параметры "
                             "пишутся перед портом"},
                    kExitBadCall},
        RefusedCase{"OptionAfterThePort", {"@phone", "--wait=5", kNumber, "Hi"},
                    {kStart, "Параметр --wait стоит после порта и был бы принят за номер получателя: параметры "
                             "пишутся перед портом"},
                    kExitBadCall},
        RefusedCase{"OptionInTheLanguagesPlace", {"@phone", kNumber, "Hi", "--any-number"},
                    {kStart, "Параметр --any-number стоит после номера и был бы принят за язык: параметры "
                             "пишутся перед портом"},
                    kExitBadCall},
        RefusedCase{"TextThatLostItsQuotes", {"@phone", kNumber, "Server", "is", "down"},
                    {kStart, "Слишком много слов после номера (3): текст сообщения без кавычек распался на слова. "
                             "Заключите его в кавычки (\"\")"},
                    kExitBadCall},
        RefusedCase{"TextOf100000Characters", {"@phone", kNumber, std::string(100000, 'a')},
                    {kStart, TooLongLine(100000, 39015)}, kExitBadCall},
        // An empty text is no message: a variable that was not set.
        RefusedCase{"EmptyText", {"@phone", kNumber, ""}, {kStart, kEmptyText}, kExitBadCall},
        // UTF-8 with a stray byte at its end: not 1251, whatever the bytes
        // would read as there.
        RefusedCase{"DamagedUtf8Text", {"@phone", kNumber, "Привет, мир\xd0"},
                    {kStart, DamagedTextLine(20)}, kExitBadCall},
        RefusedCase{"Utf8TextCutShort", {"@phone", kNumber, std::string("Сервер недоступен").substr(0, 32)},
                    {kStart, DamagedTextLine(31)}, kExitBadCall}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

struct OddTextCase {
    const char* name;
    std::string text;      // as typed
    std::string delivered; // what the recipient reads, UTF-8
    int dataCoding;
};
// clang-format on

void PrintTo(const OddTextCase& c, std::ostream* out) { *out << c.name; }

class OddText : public CommandLine, public ::testing::WithParamInterface<OddTextCase> {};

TEST_P(OddText, IsSentAsTyped)
{
    const CommandResult result = Run({PortName(m_phone.PortPath()), kNumber, GetParam().text});
    EXPECT_EQ(result.exitCode, kSent);
    EXPECT_EQ(Log(), AnsiLines({kStart, kOpened, kSending, kSmsSent}, ""));
    EXPECT_EQ(m_phone.DeliveredTexts(), std::vector<std::string>{GetParam().delivered});
    ASSERT_EQ(m_phone.Submits().size(), 1u);
    EXPECT_EQ(m_phone.Submits()[0].dataCoding, GetParam().dataCoding);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OddText,
    // clang-format off
    ::testing::Values(
        OddTextCase{"FormatDirectives", "%s%n%d%%", "%s%n%d%%", 0x00},
        // Not UTF-8: taken byte for byte as code page 1251, like any argument.
        OddTextCase{"InvalidUtf8", "\xff\xfe!", "яю!", 0x08},
        OddTextCase{"CutUtf8Sequence", "Hi \xd0", "Hi Р", 0x08},
        // 1251 with a capital letter before ё: one valid UTF-8 pair among
        // bytes that are no UTF-8 at all.
        OddTextCase{"Cp1251WithAUtf8Pair", "\xcf\xb8\xf2\xf0, \xef\xe5\xf0\xe5\xe7\xe2\xee\xed\xe8",
                    "Пётр, перезвони", 0x08}),
    [](const ::testing::TestParamInfo<OddTextCase>& info) { return std::string(info.param.name); });

// We run as root, whom no file mode stops; a folder where the day's log file
// name is taken by a folder makes the log file impossible to open.
TEST_F(CommandLine, LogThatCannotBeOpenedLeavesTheLinesOnTheConsole)
{
    const std::string logName = LocalDateForFileName().str() + ".txt";
    std::filesystem::create_directory(m_folder.Path() + "/" + logName);

    const CommandResult result = Run({PortName(m_phone.PortPath()), kNumber, "Hi"});
    if (LocalDateForFileName().str() + ".txt" != logName)
        GTEST_SKIP() << "the day changed during the run";

    EXPECT_EQ(result.exitCode, kSent);
    EXPECT_EQ(m_phone.DeliveredTexts(), std::vector<std::string>{"Hi"});
    // The failure is a line of its own, then the file and why (the system's
    // words) on the next.
    const std::string failure = kNoLogFile + "\n";
    ASSERT_EQ(result.standardOutput.rfind(failure, 0), 0u) << result.standardOutput;
    const size_t reasonEnd = result.standardOutput.find('\n', failure.size());
    ASSERT_NE(reasonEnd, std::string::npos);
    EXPECT_NE(result.standardOutput.substr(failure.size(), reasonEnd).find(logName + ": "), std::string::npos)
        << result.standardOutput;
    std::vector<std::string> console;
    std::istringstream lines(result.standardOutput.substr(reasonEnd + 1));
    for (std::string line; std::getline(lines, line);)
        console.push_back(line.size() >= 9 ? line.substr(9) : line);
    EXPECT_EQ(console, (std::vector<std::string>{kStart, kOpened, kSending, kSmsSent}));
    EXPECT_EQ(FilesIn(m_folder.Path()).size(), 1u) << "the executable alone";
}
// clang-format on

// A user who may not open the port is told what grants it: the device's
// own group (uucp here, dialout on Debian) and how to join it; root, for a
// device only root may open; nothing of groups for a file that is no
// device at all (no queue file is made for it either).
TEST_F(CommandLine, PortTheUserMayNotOpenSaysWhatGrantsIt)
{
    if (getuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run the command as another user";
    const group* uucp = getgrnam("uucp");
    if (!uucp)
        GTEST_SKIP() << "no uucp group";
    namespace fs = std::filesystem;
    fs::permissions(m_folder.Path(), fs::perms::all);
    const std::string exe = CopyExecutable(RIVAZIVOV_QUICK_EXE, m_folder.Path());
    const std::string queues = m_folder.Path() + "/queues";
    fs::create_directory(queues);
    fs::permissions(queues, fs::perms::all);
    struct Case {
        const char* name;
        bool device; // a character device (the null device's numbers) or a plain file
        gid_t group;
        mode_t mode;
        std::string hint;
    };
    const Case cases[] = {
        {"passwd", false, 0, 0600,
         "Это не последовательный порт, а файл или папка: @port. Укажите порт модема, например /dev/ttyUSB0"},
        {"ttyUSB9", true, uucp->gr_gid, 0660,
         "Нет прав на порт: добавьте пользователя в группу uucp (sudo usermod -aG uucp имя_пользователя) и войдите в "
         "систему заново"},
        {"ttyS9", true, 0, 0600,
         "Порт открывает только root: запустите программу от root или откройте порт группе dialout правилом udev "
         "(GROUP=\"dialout\", MODE=\"0660\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string port = m_folder.Path() + "/" + c.name;
        if (c.device) {
            if (mknod(port.c_str(), S_IFCHR | c.mode, makedev(1, 3)) != 0)
                GTEST_SKIP() << "no right to make a device node here";
        } else {
            ASSERT_TRUE(std::ofstream(port).good());
        }
        ASSERT_EQ(chown(port.c_str(), 0, c.group), 0);
        ASSERT_EQ(chmod(port.c_str(), c.mode), 0);
        for (const std::string& name : FilesIn(m_folder.Path()))
            if (fs::path(name).extension() == ".txt")
                fs::remove(m_folder.Path() + "/" + name);
        std::string hint = c.hint;
        if (const auto at = hint.find("@port"); at != std::string::npos)
            hint.replace(at, 5, port);
        const CommandResult result = RunCommand(
            "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", exe, port, kNumber, "Hi"},
            m_folder.Path(), 30s, "",
            {"LC_ALL=C.UTF-8", "RIVAZIVOV_LOG_DIR=" + m_folder.Path(), "RIVAZIVOV_QUEUE_DIR=" + queues});
        EXPECT_EQ(result.exitCode, kExitPortUnusable) << result.standardOutput << result.standardError;
        EXPECT_EQ(Log(),
                  AnsiLines({kStart, OpenFailed(port, "Permission denied"), kCannotStart, hint, kPortsHint}, ""));
        if (!c.device) {
            EXPECT_EQ(FilesIn(queues).size(), 0u) << "a queue file for a path that is no device";
        }
    }
}

// On Linux the port's name reaches the system byte for byte: a link named
// with characters code page 1251 lacks opens (the log shows the name in
// 1251, each such character as "?").
TEST_F(CommandLine, PortNameOutside1251ReachesTheSystemAsGiven)
{
    if (std::getenv("RIVAZIVOV_TEST_WINE"))
        GTEST_SKIP() << "a Linux path";
    const std::string link = m_folder.Path() + "/usb-Модем_Ω_😀-if00";
    std::filesystem::create_symlink(m_phone.PortPath(), link);
    EXPECT_EQ(Run({link, kNumber, "Hi"}).exitCode, kSent);
    EXPECT_EQ(m_phone.DeliveredTexts(), std::vector<std::string>{"Hi"});

    const std::string missing = m_folder.Path() + "/usb-Ω-gone";
    EXPECT_EQ(Run({missing, kNumber, "Hi"}).exitCode, kExitPortUnusable);
    const auto log = Log();
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[5], Ansi(OpenFailed(m_folder.Path() + "/usb-?-gone", "No such file or directory")));
}

enum class GoneConsole { BrokenPipe, Closed };

// Runs exe with no console to write to: standard output on a pipe nobody
// reads any more (output piped into a reader that has ended; SIGPIPE as a
// shell leaves it), or closed altogether (a parent that closed it). The exit
// code, or 128 + the signal that ended it.
int RunWithConsoleGone(GoneConsole how, const std::string& exe, const std::vector<std::string>& args,
                       const std::string& folder)
{
    const CommandResult result =
        RunCommand(exe, args, folder, std::chrono::seconds(30), "", {},
                   how == GoneConsole::BrokenPipe ? StandardOutput::BrokenPipe : StandardOutput::Closed);
    return result.signal ? 128 + result.signal : result.exitCode;
}

class ConsoleGone : public CommandLine, public ::testing::WithParamInterface<GoneConsole> {};

// A console that has gone away costs the echo only: the run goes on, sends,
// and logs every line once, in the log's code page (a closed standard output
// must not lend its number to the log file, which would get the echo too).
TEST_P(ConsoleGone, CostsTheEchoOnly)
{
    const std::string exe = CopyExecutable(RIVAZIVOV_QUICK_EXE, m_folder.Path());
    EXPECT_EQ(RunWithConsoleGone(GetParam(), exe, {m_phone.PortPath(), kNumber, "Hi"}, m_folder.Path()), kSent);
    EXPECT_EQ(Log(), AnsiLines({kStart, kOpened, kSending, kSmsSent}, ""));
    EXPECT_EQ(m_phone.DeliveredTexts(), std::vector<std::string>{"Hi"});
}

INSTANTIATE_TEST_SUITE_P(Outputs, ConsoleGone, ::testing::Values(GoneConsole::BrokenPipe, GoneConsole::Closed),
                         [](const ::testing::TestParamInfo<GoneConsole>& info) {
                             return std::string(info.param == GoneConsole::BrokenPipe ? "BrokenPipe" : "Closed");
                         });

} // namespace
