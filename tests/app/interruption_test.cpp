// A send run interrupted by SIGINT, SIGTERM or SIGHUP in each of its waits:
// the real command (its 60 s reply time-out, so that only a prompt end can
// pass) stops at once, ends the phone's text entry with ESC where it had
// begun one, logs why, exits 128 + the signal, and the next run on the same
// phone sends. And a run stopped and continued.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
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
};

const SignalRow kSignals[] = {{"Sigint", SIGINT}, {"Sigterm", SIGTERM}, {"Sighup", SIGHUP}};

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
    const std::string cause = signal.name == std::string("Sigint")    ? "SIGINT"
                              : signal.name == std::string("Sigterm") ? "SIGTERM"
                                                                      : "SIGHUP";
    EXPECT_EQ(LogTexts(folder.Path()), AnsiLines({kStart, kOpened, kSending, InterruptedLine("сигналом " + cause)}));
    const std::string afterFirst = beforeSignal + (wait.escape ? "\x1b" : "");
    EXPECT_EQ(ReceivedBy(*phone, afterFirst), afterFirst);

    TempDir second;
    const CommandResult next =
        RunCommand(CopyExecutable(RIVAZIVOV_QUICK_EXE, second.Path()), {phone->PortPath(), kNumber, kText},
                   second.Path(), 30s, "", {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(next.exitCode, kSent);
    EXPECT_EQ(ReceivedBy(*phone, afterFirst + Joined(writes, writes.size())),
              afterFirst + Joined(writes, writes.size()));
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

} // namespace
