// --deadline bounds a whole direct run: the run ends by itself with an
// honest code however slow the phone, and tells a message that may have
// gone from one that did not.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/port_queue.h"
#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using sim::FaultKind;
using sim::Step;

sim::Fault Late(Step step, int ms)
{
    sim::Fault fault = At(step, FaultKind::LateReply);
    fault.delayMs = ms;
    return fault;
}

struct DeadlineCase {
    const char* name;
    sim::Fault fault;
    int exitCode;
    std::vector<std::string> lastLines; // the log's last lines
};

const std::string kExpired = "Срок работы истёк (--deadline 2 с): телефон не ответил вовремя";
const std::string kMayHaveGone = "СМС, возможно, отослана: телефон получил её, но не ответил до конца срока работы";

// clang-format off
const DeadlineCase kCases[] = {
    {"SilentPhone", At(Step::Ate0, FaultKind::Silence), kExitNoAnswer, {kExpired, kNoReply, kPortsHint}},
    {"NoAnswerToThePdu", Late(Step::Pdu, 20000), kExitNoAnswer, {kExpired, kNoReply, kMayHaveGone, kPortsHint}},
    {"ReferenceCameButNoOk", At(Step::Pdu, FaultKind::Reply, 0, "\r\n+CMGS: 5\r\n"), kSent, {kSending, kSmsSent}},
};
// clang-format on

void PrintTo(const DeadlineCase& c, std::ostream* out) { *out << c.name; }

class Deadline : public ::testing::TestWithParam<DeadlineCase> {};

// A reply time-out of 20 s, a deadline of 2 s: the run ends at the deadline.
TEST_P(Deadline, EndsTheRunWithAnHonestCode)
{
    const DeadlineCase& c = GetParam();
    auto phone = StartedPhone({c.fault});
    TempDir folder;
    const Command command = CommandUnderTest(RIVAZIVOV_EXE, folder.Path());
    const CommandResult result =
        RunCommand(command, {"--deadline", "2", "--timeout", "20", PortName(phone->PortPath()), kNumber, "Hi"},
                   folder.Path(), 60s, "", {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_LT(result.wall, 15s + StartUpAllowance());
    const std::vector<std::string> log = LogTexts(folder.Path());
    ASSERT_GE(log.size(), c.lastLines.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<long>(c.lastLines.size()), log.end()),
              AnsiLines(c.lastLines));
}

INSTANTIATE_TEST_SUITE_P(Phones, Deadline, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DeadlineCase>& info) { return info.param.name; });

// The waits around the dialogue are the deadline's too: a status report
// that does not come, and a turn in the port's queue that does not come
// (the test holds the port's turn), each far longer than the deadline.
TEST(DeadlineBounds, TheReportWait)
{
    sim::Options silentNetwork;
    silentNetwork.reports.statuses = {};
    auto phone = StartedPhone(silentNetwork);
    TempDir folder;
    const Command command = CommandUnderTest(RIVAZIVOV_EXE, folder.Path());
    const CommandResult result =
        RunCommand(command, {"--deadline", "2", "--report=120", PortName(phone->PortPath()), kNumber, "Hi"},
                   folder.Path(), 60s, "", {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(result.exitCode, kExitDeliveryUnknown);
    EXPECT_LT(result.wall, 15s + StartUpAllowance());
    EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{"Hi"});
}

TEST(DeadlineBounds, TheQueueWait)
{
    auto phone = StartedPhone();
    const std::string port = PortName(phone->PortPath());
    CPortQueue held;
    PlatformFailure failure;
    ASSERT_EQ(held.Join(CString(port), failure), CPortQueue::JoinResult::Joined);
    TempDir folder;
    const Command command = CommandUnderTest(RIVAZIVOV_EXE, folder.Path());
    const CommandResult result = RunCommand(command, {"--deadline", "2", "--wait", "300", port, kNumber, "Later"},
                                            folder.Path(), 60s, "", {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(result.exitCode, kExitPortUnusable);
    EXPECT_LT(result.wall, 15s + StartUpAllowance());
    EXPECT_TRUE(phone->DeliveredTexts().empty());
    bool said = false; // the wait the deadline left, in whole seconds up
    for (const std::string& line : LogTexts(folder.Path()))
        said = said || line.find(Ansi(": очередь не подошла за 2 с")) != std::string::npos;
    EXPECT_TRUE(said);
}

} // namespace
