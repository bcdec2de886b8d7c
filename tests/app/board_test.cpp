// A packed build as it runs on a board: the package's own phone simulator and
// rivazivov together, the log in the folder RIVAZIVOV_LOG_DIR names, every
// system call of the send traced. The run must look up no locale, no
// converter module, no library and nothing under /etc but the time zone file
// (without it the log's times are UTC): a router has none of them.
//
// Runs when RIVAZIVOV_TEST_BOARD names an unpacked package's folder and
// RIVAZIVOV_TEST_TRACER a qemu-user that traces (-strace); the package's
// simulator starts through RIVAZIVOV_TEST_RUNNER as the command does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dialogue.h"
#include "tests/support/log_lines.h"
#include "tests/support/run_command.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

std::string Setting(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The package's simulator as a process of its own, its standard error in a
// file; the port it prints as its first line.
class BoardSimulator {
public:
    BoardSimulator(std::vector<std::string> argv, const std::string& errorFile)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            const int err = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            std::vector<char*> args;
            for (auto& arg : argv)
                args.push_back(arg.data());
            args.push_back(nullptr);
            char* noEnvironment[] = {nullptr};
            ::execve(args[0], args.data(), noEnvironment);
            ::_exit(127);
        }
        ::close(out[1]);
        m_port = FirstLine(out[0]);
        ::close(out[0]);
    }
    ~BoardSimulator() { Stop(); }
    BoardSimulator(const BoardSimulator&) = delete;
    BoardSimulator& operator=(const BoardSimulator&) = delete;

    const std::string& Port() const { return m_port; }

    void Stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    // Up to the first line feed or the end of output; an emulated start is
    // slow, so the bound is generous.
    static std::string FirstLine(int fd)
    {
        std::string line;
        pollfd readable{fd, POLLIN, 0};
        char c = 0;
        while (::poll(&readable, 1, 60000) == 1 && ::read(fd, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    pid_t m_pid = -1;
    std::string m_port;
};

// The paths the traced run's file system calls name, once each.
std::set<std::string> PathsLookedUp(const std::string& trace)
{
    static const std::regex call(
        R"re((open|openat|stat|statx|newfstatat|access|faccessat|readlink|readlinkat)\([^"]*"([^"]*)")re");
    std::set<std::string> paths;
    for (std::sregex_iterator it(trace.begin(), trace.end(), call), end; it != end; ++it)
        paths.insert((*it)[2]);
    return paths;
}

bool IsUnwantedAtRunTime(const std::string& path)
{
    static const std::regex systemFolder(R"(^/(etc|usr|lib|lib64|lib32)(/|$))");
    if (path == "/etc/localtime")
        return false;
    return std::regex_search(path, systemFolder) || path.find("locale") != std::string::npos ||
           path.find("gconv") != std::string::npos;
}

TEST(Board, SendsThroughItsOwnSimulatorAndLooksUpNothingAtRunTime)
{
    const std::string package = Setting("RIVAZIVOV_TEST_BOARD");
    const std::string tracer = Setting("RIVAZIVOV_TEST_TRACER");
    if (package.empty() || tracer.empty())
        GTEST_SKIP() << "for a packed static build: RIVAZIVOV_TEST_BOARD and RIVAZIVOV_TEST_TRACER";

    TempDir folder;
    const std::string logFolder = folder.Path() + "/log";
    ASSERT_EQ(::mkdir(logFolder.c_str(), 0700), 0);
    std::vector<std::string> simulator = Words(Setting("RIVAZIVOV_TEST_RUNNER"));
    simulator.push_back(package + "/rivazivov-phone-sim");
    BoardSimulator phone(simulator, folder.Path() + "/sim.err");
    ASSERT_FALSE(phone.Port().empty()) << "the simulator printed no port: " << ReadFile(folder.Path() + "/sim.err");

    const CommandResult run =
        RunCommand(tracer, {"-strace", package + "/rivazivov", phone.Port(), kNumber, "Привет", "ru"}, folder.Path(),
                   120s, "", {"RIVAZIVOV_LOG_DIR=" + logFolder});
    phone.Stop();

    EXPECT_EQ(run.exitCode, kSent) << run.standardError.substr(0, 2000);
    EXPECT_NE(ReadFile(folder.Path() + "/sim.err").find("phone: delivered to " + kNumber + ": Привет\n"),
              std::string::npos)
        << ReadFile(folder.Path() + "/sim.err");
    EXPECT_EQ(LogTexts(logFolder), AnsiLines({kStart, kOpened, kSending, kSmsSent}));
    // No locale in the environment, and still the log's lines in UTF-8.
    const std::vector<std::string> days = FilesIn(logFolder);
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(run.standardOutput,
              Recoded(ReadFile(logFolder + "/" + days[0]), "CP1251", "UTF-8").value_or("(not 1251)"));
    for (const auto& name : FilesIn(package))
        EXPECT_EQ(name.find(".txt"), std::string::npos) << "a log file beside the executable: " << name;

    const std::set<std::string> paths = PathsLookedUp(run.standardError);
    EXPECT_FALSE(paths.empty()) << "no file system call traced";
    for (const auto& path : paths)
        EXPECT_FALSE(IsUnwantedAtRunTime(path)) << "looked up at run time: " << path;
}

// As a router's init script or cron sends what was spooled: the call
// returns 0 with the message on disk (under qemu its sender cannot start
// itself: this machine runs no foreign executable by itself), and
// "spool --send PORT" drains it.
TEST(Board, SpoolsAndSendsAsAnInitScriptGivesIt)
{
    const std::string package = Setting("RIVAZIVOV_TEST_BOARD");
    if (package.empty() || Setting("RIVAZIVOV_TEST_TRACER").empty())
        GTEST_SKIP() << "for a packed static build: RIVAZIVOV_TEST_BOARD and RIVAZIVOV_TEST_TRACER";

    TempDir folder;
    const std::vector<std::string> runner = Words(Setting("RIVAZIVOV_TEST_RUNNER"));
    std::vector<std::string> simulator = runner;
    simulator.push_back(package + "/rivazivov-phone-sim");
    const std::string events = folder.Path() + "/sim.err";
    BoardSimulator phone(simulator, events);
    ASSERT_FALSE(phone.Port().empty()) << "the simulator printed no port: " << ReadFile(events);

    const std::vector<std::string> environment{"RIVAZIVOV_LOG_DIR=" + folder.Path() + "/log",
                                               "RIVAZIVOV_SPOOL_DIR=" + folder.Path() + "/spool"};
    const auto run = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = runner;
        argv.push_back(package + "/rivazivov");
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string program = argv.front();
        argv.erase(argv.begin());
        return RunCommand(program, argv, folder.Path(), 120s, "", environment);
    };
    ASSERT_EQ(::mkdir((folder.Path() + "/log").c_str(), 0700), 0);
    const CommandResult spooled = run({"--spool", phone.Port(), kNumber, "Spooled"});
    EXPECT_EQ(spooled.exitCode, kSent) << spooled.standardOutput;
    const CommandResult sent = run({"spool", "--send", phone.Port()});
    EXPECT_EQ(sent.exitCode, kSent) << sent.standardOutput;
    const std::string delivered = "phone: delivered to " + kNumber + ": Spooled\n";
    for (int i = 0; i < 200 && ReadFile(events).find(delivered) == std::string::npos; ++i)
        ::usleep(50000); // a sender started beside the call may still be sending
    phone.Stop();
    EXPECT_NE(ReadFile(events).find(delivered), std::string::npos) << ReadFile(events);
}

} // namespace
