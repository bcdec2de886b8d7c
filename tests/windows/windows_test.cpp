// What only the Windows build shows, under Wine (RIVAZIVOV_TEST_WINE; the
// cases both builds share run from the end-to-end tables in tests/app): the
// console in the OEM code page, a console window on a system whose ANSI code
// page is not 1251, the command line taken as UTF-16, the COM port names,
// an executable deep in a folder tree, Ctrl+C, two runs sharing the day's
// log, two runs taking turns for one port, and the zip a Windows user is
// handed.
#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/exit_codes.h"
#include "platform/local_time.h"
#include "sim/phone_simulator.h"
#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"
#include "tests/support/wine.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;
using sim::FaultKind;
using sim::Step;
using wine::Locale;

// A port no pty is linked to.
const std::string kMissingPort = "COM77";

std::string Converted(const std::string& bytes, const char* from, const char* to)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "no converter";
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    char* next = out.data();
    size_t inLeft = bytes.size(), outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &next, &outLeft);
    iconv_close(cd);
    out.resize(next - out.data());
    return rc == static_cast<size_t>(-1) ? "cannot convert" : out;
}

// The day's log file in folder, as stored (1251), with its times.
std::string LogFileIn(const std::string& folder)
{
    return ReadFile(folder + "/" + LocalDateForFileName().str() + ".txt");
}

class UnderWine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!wine::Selected())
            GTEST_SKIP() << "the Windows build runs in the Windows stage (scripts/test-windows.sh)";
    }

    // rivazivov.exe (quick: rivazivov-quick.exe, its 2-second reply
    // time-out) in the test's folder; the console's bytes as written.
    Command Rivazivov(Locale locale = Locale::Russian, bool quick = false, const std::string& folder = {})
    {
        Command command = wine::CommandFor(quick ? "rivazivov-quick" : "rivazivov",
                                           folder.empty() ? m_folder.Path() : folder, locale);
        command.consoleCodeset.clear();
        return command;
    }

    CommandResult Run(const Command& command, const std::vector<std::string>& args, const std::string& input = {})
    {
        CommandResult result = RunCommand(command, args, m_folder.Path(), 60s, input);
        EXPECT_FALSE(result.timedOut);
        return result;
    }

    TempDir m_folder;
};

// On a Russian system the console shows exactly the log's lines in code page
// 866, as CharToOemA converts them; the day's file is named by the date and
// its times are those of the 24-hour clock.
struct ConsoleCase {
    const char* name;
    std::vector<sim::Fault> faults;
    int exitCode;
};

class ConsoleOfARussianSystem : public UnderWine, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(ConsoleOfARussianSystem, ShowsTheLogLinesIn866)
{
    const auto phone = StartedPhone(GetParam().faults);
    const auto before = std::chrono::system_clock::now();
    const CommandResult result = Run(Rivazivov(), {PortName(phone->PortPath()), kNumber, "Hello"});
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(result.exitCode, GetParam().exitCode);
    const std::string log = LogFileIn(m_folder.Path());
    ASSERT_FALSE(log.empty()) << "no log file named by the date: "
                              << ::testing::PrintToString(FilesIn(m_folder.Path()));
    EXPECT_EQ(result.standardOutput, Converted(log, "CP1251", "CP866"));
    std::vector<std::string> hours;
    for (const auto when : {before, after}) {
        const std::time_t t = std::chrono::system_clock::to_time_t(when);
        char hour[4];
        std::strftime(hour, sizeof hour, "%H", std::localtime(&t));
        hours.push_back(hour);
    }
    const std::string logHour = log.substr(0, 2);
    EXPECT_TRUE(logHour == hours[0] || logHour == hours[1]) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ConsoleOfARussianSystem,
    ::testing::Values(ConsoleCase{"Sent", {}, kExitSent},
                      ConsoleCase{"ErrorAtCmgf", {At(Step::Cmgf, FaultKind::Error)}, kExitRefused}),
    [](const ::testing::TestParamInfo<ConsoleCase>& info) { return std::string(info.param.name); });

// A port that is not there: the system's reason, and the console in 866.
TEST_F(UnderWine, MissingComPortEndsTheRunWithTheSystemsReason)
{
    const CommandResult result = Run(Rivazivov(), {kMissingPort, kNumber, "Hello"});
    EXPECT_EQ(result.exitCode, kExitPortUnusable);
    const auto log = LogTexts(m_folder.Path());
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], Ansi(kStart));
    const std::string failed = Ansi(OpenFailed(kMissingPort, ""));
    EXPECT_EQ(log[1].rfind(failed, 0), 0u) << log[1];
    EXPECT_GT(log[1].size(), failed.size()) << "no system text for the failed open";
    // The system's text without the line break it ends with (once escaped).
    EXPECT_EQ(log[1].find("\\r"), std::string::npos) << log[1];
    EXPECT_EQ(log[1].find("\\n"), std::string::npos) << log[1];
    EXPECT_NE(log[1].back(), ' ') << log[1];
    EXPECT_EQ(log[2], Ansi(kCannotStart));
    EXPECT_EQ(log[3], Ansi(kPortsHint));
    EXPECT_EQ(result.standardOutput, Converted(LogFileIn(m_folder.Path()), "CP1251", "CP866"));
}

// On a Latin system the system's text comes the same way: Unicode put into
// 1251, its line break gone.
TEST_F(UnderWine, MissingComPortOnALatinSystemHasTheSystemsTextWhole)
{
    EXPECT_EQ(Run(Rivazivov(Locale::Latin), {kMissingPort, kNumber, "Hello"}).exitCode, kExitPortUnusable);
    const auto log = LogTexts(m_folder.Path());
    ASSERT_EQ(log.size(), 4u) << ::testing::PrintToString(log);
    const std::string failed = Ansi(OpenFailed(kMissingPort, ""));
    ASSERT_EQ(log[1].rfind(failed, 0), 0u) << log[1];
    const std::string why = log[1].substr(failed.size());
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(why.find('\\'), std::string::npos) << why;
    EXPECT_NE(why.back(), ' ') << why;
    EXPECT_EQ(log[3], Ansi(kPortsHint));
}

// An executable deep in a folder tree, its path past 260 characters: the
// log is still the day's file beside it.
TEST_F(UnderWine, DeepFolderKeepsTheLogBesideTheExecutable)
{
    const std::string deep =
        m_folder.Path() + "/deep/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(60, 'c');
    fs::create_directories(deep);
    const Command command = Rivazivov(Locale::Russian, false, deep);
    ASSERT_GT(wine::WindowsPath(command.leadingArgs[0]).size(), 260u);
    EXPECT_EQ(Run(command, {kMissingPort, kNumber, "Hello"}).exitCode, kExitPortUnusable);
    const auto log = LogTexts(deep);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], Ansi(kStart));
    EXPECT_EQ(log[2], Ansi(kCannotStart));
}

// On a system whose ANSI code page is 1252 the Cyrillic text still comes
// from the UTF-16 command line whole; the day's second run appends to the
// same log.
TEST_F(UnderWine, CyrillicTextOnALatinSystemAndTheSecondRunOfTheDay)
{
    const Command command = Rivazivov(Locale::Latin);
    for (int run = 0; run < 2; ++run) {
        const auto phone = StartedPhone();
        EXPECT_EQ(Run(command, {PortName(phone->PortPath()), kNumber, "Привет", "ru"}).exitCode, kSent);
        const auto writes = WritesOf({kPrivetPdu}, true);
        EXPECT_EQ(phone->Received(), Joined(writes, writes.size()));
        EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{"Привет"});
    }
    EXPECT_EQ(LogTexts(m_folder.Path()),
              AnsiLines({kStart, kOpened, kSending, kSmsSent, kStart, kOpened, kSending, kSmsSent}));
}

// A console window (a pty for Wine's console) on a Latin system: the
// Cyrillic text still comes out whole (WriteConsoleW), and the key wait
// takes the key typed.
TEST_F(UnderWine, ConsoleWindowShowsCyrillicAndTakesTheKey)
{
    const Command command = Rivazivov(Locale::Latin);
    std::string line = command.program;
    for (const auto& arg : command.leadingArgs)
        line += " '" + arg + "'";
    const CommandResult result = RunCommand("/usr/bin/script", {"-qec", line + " help", "/dev/null"}, m_folder.Path(),
                                            60s, "x", command.environment);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, kExitSent);
    EXPECT_NE(result.standardOutput.find("[ком порт] - номер COM порта, на который установлен телефон."),
              std::string::npos)
        << result.standardOutput;
}

// Ctrl+C while the phone is asked for the message prompt: Wine turns SIGINT
// into the console's Ctrl+C event. The run ends at once, long before its
// 60-second time-out, with ESC for the text entry it had begun, one line
// and exit code 130. (Wine ends the process itself on SIGTERM and SIGHUP,
// and has no way here to send Ctrl+Break or close a console window.)
TEST_F(UnderWine, CtrlCEndsTheRunWithEscAndItsLine)
{
    const auto phone = StartedPhone({At(Step::Cmgs, FaultKind::Silence)});
    const auto writes = WritesOf({"0011000B919712000000F00000AA05C8329BFD86"}, false);
    const std::string beforeSignal = Joined(writes, 3);
    const Command command = Rivazivov();
    std::vector<std::string> args = command.leadingArgs;
    args.insert(args.end(), {PortName(phone->PortPath()), kNumber, "Hello"});
    std::chrono::steady_clock::time_point signalled;
    const CommandResult result = RunCommand(
        command.program, args, m_folder.Path(), 60s, "", command.environment, StandardOutput::Captured, [&](int pid) {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (phone->Received() != beforeSignal && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(50ms);
            std::this_thread::sleep_for(500ms);
            signalled = std::chrono::steady_clock::now();
            kill(pid, SIGINT);
        });
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, kExitSignalBase + SIGINT);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s);
    EXPECT_EQ(LogTexts(m_folder.Path()), AnsiLines({kStart, kOpened, kSending, InterruptedLine("нажатием Ctrl+C")}));
    EXPECT_EQ(ReceivedBy(*phone, beforeSignal + "\x1b"), beforeSignal + "\x1b");
}

// The phone goes away at AT+CMGS: the port failure, with the system's own
// text, is logged once and the run ends at once.
TEST_F(UnderWine, HangUpIsLoggedOnceWithTheSystemsText)
{
    const auto phone = StartedPhone({At(Step::Cmgs, FaultKind::HangUp)});
    const CommandResult result = Run(Rivazivov(Locale::Russian, true), {PortName(phone->PortPath()), kNumber, "Hi"});
    EXPECT_EQ(result.exitCode, kExitNoAnswer);
    EXPECT_LT(result.wall, 20s);
    const auto log = LogTexts(m_folder.Path());
    ASSERT_EQ(log.size(), 6u) << ::testing::PrintToString(log);
    const std::string readFailed = Ansi(kHungUp.substr(0, kHungUp.find('=') + 1));
    EXPECT_EQ(log[3].rfind(readFailed, 0), 0u) << log[3];
    EXPECT_EQ(log[4], Ansi(kNoReply));
    EXPECT_EQ(log[5], Ansi(kPortsHint));
    EXPECT_EQ(phone->Received(), Joined(WritesOf({kHiPdu}, false), 3));
}

// Two runs at once on two ports, one of them held up by its phone for three
// seconds: both open the day's log and every line of both lands in it whole.
TEST_F(UnderWine, TwoRunsAtOnceShareTheDaysLog)
{
    sim::Fault late = At(Step::Pdu, FaultKind::LateReply);
    late.delayMs = 3000;
    const auto slowPhone = StartedPhone({late});
    const auto fastPhone = StartedPhone();
    const Command command = Rivazivov();
    CommandResult slow;
    std::thread slowRun([&] { slow = Run(command, {PortName(slowPhone->PortPath()), kNumber, "Hello"}); });
    std::this_thread::sleep_for(500ms);
    const CommandResult fast = Run(command, {PortName(fastPhone->PortPath()), kNumber, "Привет", "ru"});
    slowRun.join();
    EXPECT_EQ(slow.exitCode, kSent);
    EXPECT_EQ(fast.exitCode, kSent);
    EXPECT_EQ(slowPhone->DeliveredTexts(), std::vector<std::string>{"Hello"});
    EXPECT_EQ(fastPhone->DeliveredTexts(), std::vector<std::string>{"Привет"});
    const auto log = LogTexts(m_folder.Path());
    auto sorted = log;
    std::sort(sorted.begin(), sorted.end());
    auto expected = AnsiLines({kStart, kOpened, kSending, kSmsSent, kStart, kOpened, kSending, kSmsSent});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    // Both had the file open at once: both starts come before the first end.
    ASSERT_EQ(log.size(), 8u);
    const auto secondStart = std::find(std::find(log.begin(), log.end(), Ansi(kStart)) + 1, log.end(), Ansi(kStart));
    EXPECT_LT(secondStart, std::find(log.begin(), log.end(), Ansi(kSmsSent))) << ::testing::PrintToString(log);
    EXPECT_EQ(Converted(slow.standardOutput + fast.standardOutput, "CP866", "UTF-8").find(kNoLogFile),
              std::string::npos);
}

// Two runs for one port: the second waits for the first (the port's named
// mutex), says so once, and sends in its turn; without the queue the system
// would refuse its open of a port the first one has.
TEST_F(UnderWine, SecondRunOnAPortWaitsItsTurn)
{
    sim::Fault late = At(Step::Pdu, FaultKind::LateReply);
    late.delayMs = 3000;
    late.times = 1;
    const auto phone = StartedPhone({late});
    TempDir secondFolder;
    CommandResult first;
    std::thread firstRun([&] { first = Run(Rivazivov(), {PortName(phone->PortPath()), kNumber, "first"}); });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (phone->Received().find("\x1A") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    const CommandResult second = RunCommand(Rivazivov(Locale::Russian, false, secondFolder.Path()),
                                            {PortName(phone->PortPath()), kNumber, "second"}, secondFolder.Path(), 60s);
    firstRun.join();
    EXPECT_EQ(first.exitCode, kSent);
    EXPECT_EQ(second.exitCode, kSent);
    EXPECT_EQ(phone->DeliveredTexts(), (std::vector<std::string>{"first", "second"}));
    const auto log = LogTexts(secondFolder.Path());
    ASSERT_EQ(log.size(), 5u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[1].rfind(Ansi("Порт занят другим запуском программы (PID "), 0), 0u) << log[1];
}

// Ctrl+C ends a run that waits for its turn at once, with its line and 130;
// the run that has the port is not disturbed.
TEST_F(UnderWine, CtrlCEndsAWaitingRun)
{
    // Neither the first ATE0 nor the recovery line is answered: the first
    // run holds the port until it is ended.
    sim::Fault silence = At(Step::Ate0, FaultKind::Silence);
    silence.times = 2;
    const auto phone = StartedPhone({silence});
    TempDir secondFolder;
    const Command command = Rivazivov();
    std::vector<std::string> args = command.leadingArgs;
    args.insert(args.end(), {PortName(phone->PortPath()), kNumber, "first"});
    CommandResult first;
    std::atomic<int> firstPid{0};
    std::thread firstRun([&] {
        first = RunCommand(command.program, args, m_folder.Path(), 60s, "", command.environment,
                           StandardOutput::Captured, [&](int pid) { firstPid = pid; });
    });
    const auto waitFor = [](const std::string& folder, const std::string& prefix) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& line : LogTexts(folder))
                if (line.rfind(Ansi(prefix), 0) == 0)
                    return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    ASSERT_TRUE(waitFor(m_folder.Path(), kSending));
    const Command secondCommand = Rivazivov(Locale::Russian, false, secondFolder.Path());
    std::vector<std::string> secondArgs = secondCommand.leadingArgs;
    secondArgs.insert(secondArgs.end(), {PortName(phone->PortPath()), kNumber, "second"});
    const CommandResult second =
        RunCommand(secondCommand.program, secondArgs, secondFolder.Path(), 60s, "", secondCommand.environment,
                   StandardOutput::Captured, [&](int pid) {
                       if (waitFor(secondFolder.Path(), "Порт занят другим запуском программы (PID "))
                           kill(pid, SIGINT);
                   });
    EXPECT_EQ(second.exitCode, kExitSignalBase + SIGINT);
    const auto log = LogTexts(secondFolder.Path());
    ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[2], Ansi(InterruptedLine("нажатием Ctrl+C")));
    EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{});
    kill(firstPid, SIGINT);
    firstRun.join();
    EXPECT_EQ(first.exitCode, kExitSignalBase + SIGINT);
}

// The zip a Windows user is handed: the command, the README, the Windows
// guide where the README links to it, the licence.
TEST_F(UnderWine, ZipHoldsTheCommandTheReadmeTheGuideAndTheLicence)
{
    std::string zip;
    for (const auto& entry : fs::directory_iterator(wine::Tree()))
        if (entry.path().extension() == ".zip")
            zip = entry.path().string();
    ASSERT_FALSE(zip.empty()) << "no zip in " << wine::Tree();
    const CommandResult listing = RunCommand("/usr/bin/unzip", {"-Z1", zip}, m_folder.Path());
    std::vector<std::string> files;
    std::istringstream lines(listing.standardOutput);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.back() != '/')
            files.push_back(line.substr(line.find('/') + 1));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"LICENSE.txt", "README.md", "docs/windows.md", "rivazivov.exe"}));
}

} // namespace
