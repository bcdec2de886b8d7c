// A send run interrupted by SIGINT, SIGTERM, SIGHUP or SIGQUIT in each of its waits:
// the real command (its 60 s reply time-out, so that only a prompt end can
// pass) stops at once, ends the phone's text entry with ESC where it had
// begun one, logs why, exits 128 + the signal, and the next run on the same
// phone sends. And a run stopped and continued.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sim/phone_simulator.h"
#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using sim::FaultKind;
using sim::Step;

// The run must end this soon after the signal; its reply time-out is 60 s.
constexpr auto kPromptly = 5s;
const std::string kText = "Hi";

struct WaitRow {
    const char* name;
    Step step;     // silent once, at this step
    size_t writes; // the dialogue's writes before the signal
    bool escape;   // the run had begun a text entry
};

// clang-format off
const WaitRow kWaits[] = {
    {"EchoOff", Step::Ate0, 1, false},
    {"Prompt", Step::Cmgs, 3, true},
    {"PduResult", Step::Pdu, 4, true},
};
// clang-format on

struct SignalRow {
    const char* name;
    int signal;
    const char* cause; // as the log names it
};

// clang-format off
const SignalRow kSignals[] = {
    {"Sigint", SIGINT, "SIGINT"},
    {"Sigterm", SIGTERM, "SIGTERM"},
    {"Sighup", SIGHUP, "SIGHUP"},
    {"Sigquit", SIGQUIT, "SIGQUIT"},
};
// clang-format on

void PrintTo(const WaitRow& row, std::ostream* out) { *out << row.name; }
void PrintTo(const SignalRow& row, std::ostream* out) { *out << row.name; }

// Sends signal once the phone has received expected and the run has had a
// moment to begin its wait.
void SignalWhenReceived(const sim::PhoneSimulator& phone, const std::string& expected, int pid, int signal)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (phone.Received() != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    kill(pid, signal);
}

class Interruption : public ::testing::TestWithParam<std::tuple<WaitRow, SignalRow>> {};

TEST_P(Interruption, EndsTheRunAtOnceAndLeavesThePhoneUsable)
{
    const auto& [wait, signal] = GetParam();
    sim::Fault silence = At(wait.step, FaultKind::Silence);
    silence.times = 1;
    auto phone = StartedPhone({silence});
    const auto writes = DialogueWrites(kNumber, kText, false);
    const std::string beforeSignal = Joined(writes, wait.writes);

    TempDir folder;
    const std::string exe = CopyExecutable(RIVAZIVOV_EXE, folder.Path());
    const CommandResult result = RunCommand(
        exe, {phone->PortPath(), kNumber, kText}, folder.Path(), 30s, "", {"LC_ALL=C.UTF-8"}, StandardOutput::Captured,
        [&, number = signal.signal](int pid) { SignalWhenReceived(*phone, beforeSignal, pid, number); });
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0) << "the run ends itself";
    EXPECT_EQ(result.exitCode, kExitSignalBase + signal.signal);
    EXPECT_LT(result.wall, kPromptly);
    EXPECT_EQ(LogTexts(folder.Path()),
              AnsiLines({kStart, kOpened, kSending, InterruptedLine(std::string("сигналом ") + signal.cause)}));
    const std::string afterFirst = beforeSignal + (wait.escape ? "\x1b" : "");
    EXPECT_EQ(ReceivedBy(*phone, afterFirst), afterFirst);

    TempDir second;
    const CommandResult next =
        RunCommand(CopyExecutable(RIVAZIVOV_QUICK_EXE, second.Path()), {phone->PortPath(), kNumber, kText},
                   second.Path(), 30s, "", {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(next.exitCode, kSent);
    // The run before left its command unanswered: this one gets in step first.
    EXPECT_EQ(ReceivedBy(*phone, afterFirst + kCatchUp + Joined(writes, writes.size())),
              afterFirst + kCatchUp + Joined(writes, writes.size()));
    EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{kText});
}

// Stops the run once the phone has received all, has the phone answer
// while it is stopped, and continues it once its reply time-out (the test
// build's 2 s) has passed.
void AnswerWhileStopped(sim::PhoneSimulator& phone, const std::string& all, int pid)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (phone.Received() != all && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    kill(pid, SIGSTOP);
    phone.Say("\r\n+CMGS: 7\r\n\r\nOK\r\n");
    std::this_thread::sleep_for(3s);
    kill(pid, SIGCONT);
}

// A run stopped (SIGSTOP, as Ctrl+Z stops it) while the phone answers, and
// continued after its reply time-out has passed: the answer is on the line,
// and the run reads it before it calls the phone silent.
TEST(StoppedRun, ReadsWhatCameWhileItWasStopped)
{
    auto phone = StartedPhone({At(Step::Pdu, FaultKind::Silence)});
    const auto writes = DialogueWrites(kNumber, kText, false);
    const std::string all = Joined(writes, writes.size());

    TempDir folder;
    const CommandResult result = RunCommand(
        CopyExecutable(RIVAZIVOV_QUICK_EXE, folder.Path()), {phone->PortPath(), kNumber, kText}, folder.Path(), 30s, "",
        {"LC_ALL=C.UTF-8"}, StandardOutput::Captured, [&](int pid) { AnswerWhileStopped(*phone, all, pid); });
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, kSent) << result.standardOutput;
    EXPECT_EQ(LogTexts(folder.Path()), AnsiLines({kStart, kOpened, kSending, kSmsSent}));
    EXPECT_EQ(phone->Received(), all) << "no ESC after the answer";
}

INSTANTIATE_TEST_SUITE_P(WaitsTimesSignals, Interruption,
                         ::testing::Combine(::testing::ValuesIn(kWaits), ::testing::ValuesIn(kSignals)),
                         [](const ::testing::TestParamInfo<std::tuple<WaitRow, SignalRow>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Waits (within a generous bound) until the log in folder holds line.
void WaitForLogLine(const std::string& folder, const std::string& line)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        const auto texts = LogTexts(folder);
        if (std::find(texts.begin(), texts.end(), Ansi(line)) != texts.end() ||
            std::chrono::steady_clock::now() > deadline)
            return;
        std::this_thread::sleep_for(10ms);
    }
}

// The line of the process's limits that names the core file's size.
std::string CoreLimitLine(int pid)
{
    const std::string limits = ReadFile("/proc/" + std::to_string(pid) + "/limits");
    const size_t at = limits.find("Max core file size");
    return at == std::string::npos ? std::string() : limits.substr(at, limits.find('\n', at) - at);
}

// A run that holds the PIN (a phone that does not answer holds it at its
// first command) may leave no core file: its core size limit is 0, and
// other processes of its user may not look into it. SIGQUIT, whose default
// action dumps core, ends it as SIGTERM does.
TEST(RunHoldingThePin, LeavesNoCoreFileAndEndsOnSigquit)
{
    sim::Fault silence = At(Step::Ate0, FaultKind::Silence);
    silence.times = 2;
    auto phone = StartedPhone({silence});
    TempDir folder;
    std::string limit;
    bool foldersHidden = true;
    const CommandResult result =
        RunCommand(CopyExecutable(RIVAZIVOV_EXE, folder.Path()), {phone->PortPath(), kNumber, kText}, folder.Path(),
                   30s, "", {"LC_ALL=C.UTF-8", "RIVAZIVOV_PIN=1234"}, StandardOutput::Captured, [&](int pid) {
                       SignalWhenReceived(*phone, "ATE0\r", pid, 0);
                       limit = CoreLimitLine(pid);
                       // Not dumpable: its /proc folders become root's.
                       struct stat fds {};
                       foldersHidden =
                           geteuid() == 0 ||
                           (stat(("/proc/" + std::to_string(pid) + "/fd").c_str(), &fds) == 0 && fds.st_uid == 0);
                       kill(pid, SIGQUIT);
                   });
    EXPECT_EQ(result.signal, 0) << "the run ends itself";
    EXPECT_EQ(result.exitCode, kExitSignalBase + SIGQUIT);
    EXPECT_NE(limit.find(" 0 "), std::string::npos) << limit;
    EXPECT_TRUE(foldersHidden);
    EXPECT_EQ(LogTexts(folder.Path()), AnsiLines({kStart, kOpened, kSending, InterruptedLine("сигналом SIGQUIT")}));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/core"));
}

// A standard output nobody reads (a full pipe): the console never holds the
// send or the port hostage, and the wait to write its lines after the port
// is closed ends on a signal. A message that went keeps its exit code.
TEST(ConsoleThatDoesNotDrain, NeverHoldsTheSendAndASignalEndsTheWait)
{
    const struct {
        const char* name;
        std::vector<sim::Fault> faults;
        std::string signalAfter; // a log line
        int exitCode;
        std::vector<std::string> log;
    } rows[] = {
        // clang-format off
        {"AfterTheMessageWent", {}, kSmsSent, kSent,
         {kStart, kOpened, kSending, kSmsSent, InterruptedLine("сигналом SIGTERM")}},
        {"DuringTheDialogue", {At(Step::Cmgs, FaultKind::Silence)}, kSending, kExitSignalBase + SIGTERM,
         {kStart, kOpened, kSending, InterruptedLine("сигналом SIGTERM")}},
        // clang-format on
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto phone = StartedPhone(row.faults);
        TempDir folder;
        const std::string exe = CopyExecutable(RIVAZIVOV_EXE, folder.Path());
        const CommandResult result = RunCommand(exe, {phone->PortPath(), kNumber, kText}, folder.Path(), 30s, "",
                                                {"LC_ALL=C.UTF-8"}, StandardOutput::Full, [&](int pid) {
                                                    WaitForLogLine(folder.Path(), row.signalAfter);
                                                    kill(pid, SIGTERM);
                                                });
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, 0) << "the run ends itself";
        EXPECT_EQ(result.exitCode, row.exitCode);
        EXPECT_EQ(LogTexts(folder.Path()), AnsiLines(row.log));
        const std::vector<std::string> delivered =
            row.exitCode == kSent ? std::vector<std::string>{kText} : std::vector<std::string>{};
        EXPECT_EQ(phone->DeliveredTexts(), delivered);
    }
}

// The phone has stopped the flow (here: the line's output stopped, as XOFF
// or a dropped CTS would) while the message's PDU goes: the write's wait,
// seconds long for a long PDU, ends on the signal, which is not lost to a
// write failure.
TEST(PortThatDoesNotDrain, SignalEndsTheWrite)
{
    sim::Fault latePrompt = At(Step::Cmgs, FaultKind::LateReply);
    latePrompt.delayMs = 500;
    auto phone = StartedPhone({latePrompt});
    // Another descriptor of the line, opened before the run takes it.
    const int line = open(phone->PortPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0);
    const std::string text(70, '\xc6'); // 70 letters in UCS2: a PDU of some 300 bytes, 3 s at 10 ms a byte
    const auto writes = DialogueWrites(kNumber, text, true);
    TempDir folder;
    const std::string exe = CopyExecutable(RIVAZIVOV_EXE, folder.Path());
    const std::string utf8 = *Recoded(text, "CP1251", "UTF-8");
    std::chrono::steady_clock::time_point signalled;
    const CommandResult result =
        RunCommand(exe, {phone->PortPath(), kNumber, utf8, "ru"}, folder.Path(), 30s, "", {"LC_ALL=C.UTF-8"},
                   StandardOutput::Captured, [&](int pid) {
                       size_t cmgs = 0;
                       while (cmgs < writes.size() && writes[cmgs].rfind("AT+CMGS", 0) != 0)
                           ++cmgs;
                       const std::string throughCmgs = Joined(writes, cmgs + 1);
                       const auto deadline = std::chrono::steady_clock::now() + 10s;
                       while (phone->Received() != throughCmgs && std::chrono::steady_clock::now() < deadline)
                           std::this_thread::sleep_for(5ms);
                       tcflow(line, TCOOFF);
                       // The prompt comes 0.5 s after the command; the PDU's write then
                       // waits for some 3 s.
                       std::this_thread::sleep_for(800ms);
                       signalled = std::chrono::steady_clock::now();
                       kill(pid, SIGTERM);
                   });
    const auto ended = std::chrono::steady_clock::now();
    tcflow(line, TCOON);
    close(line);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0) << "the run ends itself";
    EXPECT_EQ(result.exitCode, kExitSignalBase + SIGTERM) << result.standardOutput;
    // Not left to the write's own end, well over 2 s after the signal.
    EXPECT_LT(ended - signalled, 2s);
    EXPECT_EQ(LogTexts(folder.Path()), AnsiLines({kStart, kOpened, kSending, InterruptedLine("сигналом SIGTERM")}));
}

} // namespace
