// --report end to end: the command against a phone that routes status
// reports as the run asks (AT+CNMI ds=1 or ds=2) with the outcome each row
// sets. The report PDUs come from the simulator's own builder, apart from
// the command's decoder. Checked at once: the exit code, the log lines and
// the phone's AT+CNMI put back as it was.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/phone_simulator.h"
#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using ReportFault = sim::ReportBehaviour::Fault;

// "Hi" with TP-SRR set (first octet 31).
const std::string kHiWithReport = "0031000B919712000000F00000AA02C834";
const std::string kRouting = "AT+CSMS?\rAT+CNMI?\r";
const std::string kDs1 = "AT+CNMI=2,0,0,1,0\r";
const std::string kDs2 = "AT+CNMI=2,0,0,2,0\r";
const std::string kSubmit = CmgsFor(kHiWithReport) + kHiWithReport + "\x1A";
const std::string kRestore = "AT+CNMI=0,0,0,0,0\r"; // the simulator's setting before the run
const std::string kAsked = "Запрошен отчёт о доставке";
const std::string kDelivered = "СМС доставлена получателю в 16.12.26 12:00:05";
const std::string kUnavailable = "Отчёты о доставке на этом телефоне недоступны";

struct ReportCase {
    const char* name;
    sim::ReportBehaviour phone;
    const char* option;
    int exitCode;
    std::vector<std::string> logAfterStart; // after start, opened, sending
    std::string wire;                       // empty: only the restore at the end is checked
};

sim::ReportBehaviour Reports(std::vector<int> statuses, ReportFault fault = ReportFault::None,
                             std::vector<int> refusedDs = {}, int lateMs = 0, bool acknowledged = false)
{
    sim::ReportBehaviour reports;
    reports.acknowledged = acknowledged;
    reports.statuses = std::move(statuses);
    reports.fault = fault;
    reports.refusedDs = std::move(refusedDs);
    reports.lateMs = lateMs;
    return reports;
}

// clang-format off
const ReportCase kCases[] = {
    {"Delivered", Reports({0x00}), "--report", kSent, {kAsked, kSmsSent, kDelivered},
     kEchoOff + kPduMode + kRouting + kDs1 + kSubmit + kRestore},
    {"Failed", Reports({0x41}), "--report", kExitNotDelivered,
     {kAsked, kSmsSent, "СМС не доставлена: несовместимый получатель (TP-ST 41)"}, ""},
    {"TemporaryFailureThenGivenUp", Reports({0x21, 0x61}), "--report", kExitNotDelivered,
     {kAsked, kSmsSent, "СМС ещё не доставлена: телефон получателя занят, центр продолжает попытки (TP-ST 21)",
      "СМС не доставлена: телефон получателя занят, центр прекратил попытки (TP-ST 61)"}, ""},
    {"TemporaryThenDelivered", Reports({0x22, 0x00}), "--report", kSent,
     {kAsked, kSmsSent, "СМС ещё не доставлена: телефон получателя не отвечает, центр продолжает попытки (TP-ST 22)",
      kDelivered}, ""},
    {"Never", Reports({}), "--report=1", kExitDeliveryUnknown,
     {kAsked, kSmsSent, "Отчёт о доставке не получен за 1 с"}, ""},
    {"Late", Reports({0x00}, ReportFault::None, {}, 300), "--report", kSent, {kAsked, kSmsSent, kDelivered}, ""},
    {"AnotherMessagesReportIgnored", Reports({0x00}, ReportFault::OtherReference), "--report", kSent,
     {kAsked, kSmsSent, kDelivered}, ""},
    {"ReportBeforeTheReference", Reports({0x00}, ReportFault::BeforeReference), "--report", kSent,
     {kAsked, kSmsSent, kDelivered}, ""},
    {"CutPdu", Reports({0x00}, ReportFault::Cut), "--report=1", kExitDeliveryUnknown,
     {kAsked, kSmsSent, "Отчёт о доставке не получен за 1 с"}, ""},
    {"MalformedPdu", Reports({0x00}, ReportFault::Malformed), "--report=1", kExitDeliveryUnknown,
     {kAsked, kSmsSent, "Отчёт о доставке не получен за 1 с"}, ""},
    {"StoredReportsWhenDs1IsRefused", Reports({0x00}, ReportFault::None, {1}), "--report", kSent,
     {kAsked, kSmsSent, kDelivered},
     kEchoOff + kPduMode + kRouting + kDs1 + kDs2 + kSubmit + "AT+CMGR=1\rAT+CMGD=1\r" + kRestore},
    {"AcknowledgedWhereTheServiceWantsIt", Reports({0x00}, ReportFault::None, {}, 0, true), "--report", kSent,
     {kAsked, kSmsSent, kDelivered}, kEchoOff + kPduMode + kRouting + kDs1 + kSubmit + "AT+CNMA\r" + kRestore},
    {"RoutingRefused", Reports({0x00}, ReportFault::None, {1, 2}), "--report", kExitDeliveryUnknown,
     {kUnavailable, kSmsSent}, kEchoOff + kPduMode + kRouting + kDs1 + kDs2 + kSubmit},
};
// clang-format on

void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

class DeliveryReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(DeliveryReport, EndsOnWhatTheReportSaysAndPutsTheRoutingBack)
{
    const ReportCase& c = GetParam();
    sim::Options options;
    options.reports = c.phone;
    const auto started = StartedPhone(options);
    sim::PhoneSimulator& phone = *started;
    TempDir folder;
    const Command command = CommandUnderTest(RIVAZIVOV_QUICK_EXE, folder.Path());
    const CommandResult result = RunCommand(command, {c.option, PortName(phone.PortPath()), kNumber, "Hi"},
                                            folder.Path(), 30s, "", {"LC_ALL=C.UTF-8"});
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, c.exitCode);
    std::vector<std::string> log{kStart, kOpened, kSending};
    log.insert(log.end(), c.logAfterStart.begin(), c.logAfterStart.end());
    EXPECT_EQ(LogTexts(folder.Path()), AnsiLines(log));
    const std::string wire = phone.Received();
    if (!c.wire.empty())
        EXPECT_EQ(wire, c.wire);
    else
        EXPECT_EQ(wire.substr(wire.size() - std::min(wire.size(), kRestore.size())), kRestore);
    EXPECT_EQ(phone.DeliveredTexts(), std::vector<std::string>{"Hi"});
}

INSTANTIATE_TEST_SUITE_P(Outcomes, DeliveryReport, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

// A long message is delivered when every part is; the first part's report
// comes while the second goes, and waits aside.
TEST(DeliveryReportLong, DeliveredWhenEveryPartIs)
{
    const auto started = StartedPhone();
    sim::PhoneSimulator& phone = *started;
    TempDir folder;
    const Command command = CommandUnderTest(RIVAZIVOV_QUICK_EXE, folder.Path());
    const std::string text(161, 'a');
    const CommandResult result = RunCommand(command, {"--report", PortName(phone.PortPath()), kNumber, text},
                                            folder.Path(), 30s, "", {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(result.exitCode, kSent);
    EXPECT_EQ(LogTexts(folder.Path()),
              AnsiLines({kStart, kOpened, kSending, kAsked, "Часть 1 из 2 отослана", "Часть 2 из 2 отослана", kSmsSent,
                         "Часть 1 из 2 доставлена получателю в 16.12.26 12:00:05",
                         "Часть 2 из 2 доставлена получателю в 16.12.26 12:00:05", "СМС доставлена получателю"}));
    EXPECT_EQ(phone.DeliveredTexts(), std::vector<std::string>{text});
}

// A phone that stops answering is not asked to put its routing back: the
// run ends after one reply time-out, as without --report.
TEST(DeliveryReportSilentPhone, IsNotAskedAgain)
{
    sim::Options options;
    options.faults.push_back(At(sim::Step::Pdu, sim::FaultKind::Silence));
    const auto started = StartedPhone(options);
    sim::PhoneSimulator& phone = *started;
    TempDir folder;
    const Command command = CommandUnderTest(RIVAZIVOV_QUICK_EXE, folder.Path());
    const CommandResult result = RunCommand(command, {"--report", PortName(phone.PortPath()), kNumber, "Hi"},
                                            folder.Path(), 30s, "", {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(result.exitCode, kExitNoAnswer);
    EXPECT_EQ(LogTexts(folder.Path()), AnsiLines({kStart, kOpened, kSending, kAsked, kTimedOut, kNoReply, kPortsHint}));
    EXPECT_EQ(phone.Received(), kEchoOff + kPduMode + kRouting + kDs1 + kSubmit + "\x1b");
}

// Without --report nothing of the above: the same bytes as ever.
TEST(DeliveryReportNotAsked, PlainSendWritesNoRoutingAndNoRequest)
{
    const auto started = StartedPhone();
    sim::PhoneSimulator& phone = *started;
    TempDir folder;
    const Command command = CommandUnderTest(RIVAZIVOV_QUICK_EXE, folder.Path());
    const CommandResult result =
        RunCommand(command, {PortName(phone.PortPath()), kNumber, "Hi"}, folder.Path(), 30s, "", {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(result.exitCode, kSent);
    EXPECT_EQ(phone.Received(), Joined(WritesOf({kHiPdu}, false), 4));
}

// A signal while the run waits for the report: its line, the routing put
// back, 128 + n. SIGQUIT too, whose default action would leave the
// routing as the run set it.
TEST(DeliveryReportWait, SignalEndsTheWaitWithTheRoutingPutBack)
{
    for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGQUIT, "SIGQUIT"}}) {
        SCOPED_TRACE(name);
        sim::Options options;
        options.reports = Reports({});
        const auto started = StartedPhone(options);
        sim::PhoneSimulator& phone = *started;
        TempDir folder;
        const std::string exe = CopyExecutable(RIVAZIVOV_EXE, folder.Path());
        const CommandResult result =
            RunCommand(exe, {"--report=60", phone.PortPath(), kNumber, "Hi"}, folder.Path(), 30s, "",
                       {"LC_ALL=C.UTF-8"}, StandardOutput::Captured, [&, signal = signal](int pid) {
                           const auto deadline = std::chrono::steady_clock::now() + 20s;
                           while (LogTexts(folder.Path()).size() < 5 && std::chrono::steady_clock::now() < deadline)
                               std::this_thread::sleep_for(10ms);
                           kill(pid, signal);
                       });
        EXPECT_EQ(result.signal, 0) << "the run ends itself";
        EXPECT_EQ(result.exitCode, kExitSignalBase + signal);
        EXPECT_EQ(LogTexts(folder.Path()), AnsiLines({kStart, kOpened, kSending, kAsked, kSmsSent,
                                                      InterruptedLine(std::string("сигналом ") + name)}));
        const std::string all = kEchoOff + kPduMode + kRouting + kDs1 + kSubmit + kRestore;
        EXPECT_EQ(ReceivedBy(phone, all), all);
    }
}

} // namespace
