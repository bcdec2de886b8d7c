// The usage screens as the user sees them, through the real executable.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/exit_codes.h"
#include "platform/serial_ports.h"
#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"
#include "tests/support/wine.h"

namespace {

using namespace testing_support;

// The help screen's port example is the platform's: the Windows build's
// under Wine, this build's otherwise.
std::string PortExampleOfTheCommand() { return wine::Selected() ? "COM4" : ExamplePortName(); }

std::string Golden(const std::string& name)
{
    std::string text = ReadFile(std::string(GOLDEN_DIR) + "/" + name);
    const std::pair<std::string, std::string> settings[] = {{"@VERSION@", RIVAZIVOV_VERSION},
                                                            {"@COPYRIGHT@", RIVAZIVOV_COPYRIGHT},
                                                            {"@WEBSITE@", RIVAZIVOV_WEBSITE},
                                                            {"@EMAIL@", RIVAZIVOV_EMAIL},
                                                            {"@PORT@", PortExampleOfTheCommand()}};
    for (const auto& [mark, value] : settings)
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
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

// Exit 0 only for a screen asked for: help in any case and the spellings
// other tools taught users. No argument, a single word that is none of
// those, or a wrong count is a call that did not happen: exit 2, for a
// script that calls with unset variables or a typo.
INSTANTIATE_TEST_SUITE_P(
    ByArguments, UsageScreens,
    ::testing::Values(ScreenCase{{"help"}, "help.txt"}, ScreenCase{{"HELP"}, "help.txt"},
                      ScreenCase{{"HeLp"}, "help.txt"}, ScreenCase{{"--help"}, "help.txt"},
                      ScreenCase{{"-h"}, "help.txt"}, ScreenCase{{"/?"}, "help.txt"},
                      ScreenCase{{}, "usage.txt", kExitBadCall}, ScreenCase{{"-help"}, "usage.txt", kExitBadCall},
                      ScreenCase{{"--HELP"}, "usage.txt", kExitBadCall}, ScreenCase{{"-v"}, "usage.txt", kExitBadCall},
                      ScreenCase{{"--hlep"}, "usage.txt", kExitBadCall},
                      ScreenCase{{"helpme"}, "usage.txt", kExitBadCall}, ScreenCase{{""}, "usage.txt", kExitBadCall},
                      ScreenCase{{"help", "COM4"}, "usage.txt", kExitBadCall},
                      ScreenCase{{"--version", "COM4"}, "usage.txt", kExitBadCall}));

// Runs exe with a terminal as its standard input and output, nothing typed
// unless key is given, which is typed once the output holds untilShown.
// The exit code; -1 when the run had not ended within the bound (it waits
// for a key nobody types).
int RunOnTerminal(const std::string& exe, const std::vector<std::string>& args, const std::string& untilShown,
                  bool typeKey, std::string& output)
{
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // The log, if any, beside the executable: the test's own folder.
        setenv("RIVAZIVOV_LOG_DIR", exe.substr(0, exe.rfind('/')).c_str(), 1);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool typed = false;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd readable{master, POLLIN, 0};
        if (poll(&readable, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0)
                output.append(buffer, static_cast<size_t>(n));
        }
        if (typeKey && !typed && output.find(untilShown) != std::string::npos)
            typed = write(master, "x", 1) == 1;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            close(master);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(master);
    return -1;
}

// The program's own additions behave as any command's: "--help | head"
// never waits for a key. The screens of old keep their wait: "help" ends
// once a key is typed.
TEST(KeyWait, OnlyTheOldScreensWaitForAKey)
{
    TempDir folder;
    const std::string exe = CopyExecutable(RIVAZIVOV_EXE, folder.Path());
    for (const char* word : {"--help", "-h", "/?", "--version", "-V"}) {
        std::string output;
        EXPECT_EQ(RunOnTerminal(exe, {word}, "", false, output), kExitSent) << word << ": " << output;
    }
    // The key is typed once the screen's last line is shown.
    for (const auto& [word, lastLine, exitCode] :
         {std::tuple<const char*, const char*, int>{"help", RIVAZIVOV_EMAIL, kExitSent},
          {"", "rivazivov help", kExitBadCall}}) {
        std::string output;
        EXPECT_EQ(RunOnTerminal(exe, {word}, lastLine, true, output), exitCode) << word << ": " << output;
    }
}

// A text of "-" is read from standard input: a terminal there is someone
// who did not mean to type the message, and nothing waits for them.
TEST(TextFromInput, TerminalIsRefusedWithHowToPipeTheText)
{
    TempDir folder;
    const std::string exe = CopyExecutable(RIVAZIVOV_EXE, folder.Path());
    std::string output;
    EXPECT_EQ(RunOnTerminal(exe, {"/dev/null", "79210000000", "-"}, "", false, output), kExitBadCall) << output;
    const auto log = LogTexts(folder.Path());
    ASSERT_EQ(log.size(), 2u) << output;
    EXPECT_EQ(log[1], Ansi("Текст сообщения \"-\" берётся со стандартного входа, а там терминал. Передайте текст "
                           "через канал или файл: echo \"текст\" | rivazivov <порт> <номер> -"));
}

// A text from standard input whose writer is late, through a pipe the
// caller left non-blocking: the run waits for it; a signal while it waits
// ends the run with its line and 128 + the signal.
class LateWriter {
public:
    LateWriter(const std::string& exe, const std::vector<std::string>& args)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        m_writer = fds[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> store{exe};
        store.insert(store.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : store)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[0]);
    }
    ~LateWriter()
    {
        if (m_writer >= 0)
            close(m_writer);
        if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }

    // Once the run is asleep in its read of the pipe.
    void WaitUntilReading() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && !Sleeping())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void Write(const std::string& text)
    {
        EXPECT_EQ(write(m_writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(std::exchange(m_writer, -1));
    }
    void Signal(int signal) const { kill(m_pid, signal); }
    // The exit code; -1 when it did not end in time or ended by a signal.
    int Ended() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    // The state field of /proc/PID/stat: S, asleep (in the wait for input).
    bool Sleeping() const
    {
        const std::string stat = ReadFile("/proc/" + std::to_string(m_pid) + "/stat");
        const size_t end = stat.rfind(')');
        return end != std::string::npos && stat.size() > end + 2 && stat[end + 2] == 'S';
    }

    pid_t m_pid = -1;
    int m_writer = -1;
};

TEST(TextFromInput, NonBlockingPipeWaitsForALateWriterAndASignalEndsTheWait)
{
    if (std::getenv("RIVAZIVOV_TEST_WINE"))
        GTEST_SKIP() << "a Linux pipe";
    auto phone = StartedPhone();
    for (const int signal : {0, SIGTERM}) {
        SCOPED_TRACE(signal);
        TempDir folder;
        LateWriter run(CopyExecutable(RIVAZIVOV_QUICK_EXE, folder.Path()), {phone->PortPath(), kNumber, "-"});
        ASSERT_TRUE(run.Started());
        run.WaitUntilReading();
        if (signal == 0) {
            run.Write("Late\n");
            EXPECT_EQ(run.Ended(), kExitSent);
            EXPECT_EQ(LogTexts(folder.Path()), AnsiLines({kStart, kOpened, kSending, kSmsSent}));
        } else {
            run.Signal(signal);
            EXPECT_EQ(run.Ended(), kExitSignalBase + signal);
            EXPECT_EQ(LogTexts(folder.Path()), AnsiLines({kStart, InterruptedLine("сигналом SIGTERM")}));
        }
    }
    EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{"Late"});
}

// "rivazivov ports --help" says how to call the survey; it probes no port
// named "--help".
TEST(PortsUsage, HelpWordShowsHowToCallTheSurvey)
{
    for (const char* word : {"--help", "-h", "help"}) {
        TempDir folder;
        const Command command = CommandUnderTest(RIVAZIVOV_EXE, folder.Path());
        const CommandResult result =
            RunCommand(command, {"ports", word}, folder.Path(), std::chrono::seconds(10), "", {"LC_ALL=C.UTF-8"});
        EXPECT_EQ(result.exitCode, kExitSent) << word;
        EXPECT_EQ(result.standardOutput.rfind("Обзор последовательных портов", 0), 0u) << result.standardOutput;
        EXPECT_EQ(result.standardOutput.find("--help"), std::string::npos) << result.standardOutput;
    }
}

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

// The key wait is for a person at a terminal: a script's input is left
// for the commands after this one ("printf 'help\\nabc\\n' | while read x;
// do rivazivov $x; done" must see "abc").
TEST(UsageScreen, ScriptsInputIsLeftForTheCommandsAfter)
{
    TempDir folder;
    const std::string exe = CopyExecutable(RIVAZIVOV_EXE, folder.Path());
    for (const char* word : {"help", "", "nonsense"}) {
        const CommandResult result = RunCommand("/bin/sh", {"-c", "\"$0\" \"$1\" >/dev/null; cat", exe, word},
                                                folder.Path(), std::chrono::seconds(10), "abc\n");
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.standardOutput, "abc\n") << word;
    }
}

} // namespace
