// Any phone, not only the simulator's defaults: a phone left in text entry
// or slow to answer its first command is brought back in step whatever it
// makes of a line of several commands; a run never takes the replies meant
// for a run before it; the survey knows a phone left in text entry; the
// reference of a message ends its wait for the final OK soon; the report
// wait is bounded by --report and touches only its own message's reports,
// and the phone's own routing outlives a run that dies.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/exit_codes.h"
#include "platform/port_queue.h"
#include "sim/phone_simulator.h"
#include "tests/support/background_run.h"
#include "tests/support/dialogue.h"
#include "tests/support/exclusive_mode.h"
#include "tests/support/run_command.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using Clock = std::chrono::steady_clock;

// What a phone does with a line of several commands (sim::ChainedLine).
struct Kind {
    const char* name;
    sim::ChainedLine chained;
};

// clang-format off
const Kind kKinds[] = {
    {"Chains",         sim::ChainedLine::Carried},
    {"ErrorsAChain",   sim::ChainedLine::Error},
    {"TakesTheFirst",  sim::ChainedLine::FirstOnly},
    {"IgnoresAChain",  sim::ChainedLine::Ignored},
};
// clang-format on

std::unique_ptr<sim::PhoneSimulator> PhoneOfKind(const Kind& kind, sim::Options options = {})
{
    options.chained = kind.chained;
    auto phone = std::make_unique<sim::PhoneSimulator>(std::move(options));
    if (!phone->Start())
        throw std::runtime_error("the phone simulator did not start");
    return phone;
}

// True once the phone has received bytes that hold text, within 20 s.
bool Received(const sim::PhoneSimulator& phone, const std::string& text, size_t occurrences = 1)
{
    for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
        const std::string received = phone.Received();
        size_t count = 0;
        for (size_t at = received.find(text); at != std::string::npos; at = received.find(text, at + 1))
            ++count;
        if (count >= occurrences)
            return true;
    }
    return false;
}

std::vector<std::string> SendArgs(const sim::PhoneSimulator& phone, std::vector<std::string> options,
                                  const std::string& text = "Hi")
{
    for (const std::string& arg : {PortName(phone.PortPath()), kNumber, text})
        options.push_back(arg);
    return options;
}

class AnyPhone : public ::testing::Test {
protected:
    CommandResult Run(const std::vector<std::string>& args, std::vector<std::string> environment = {})
    {
        environment.push_back("LC_ALL=C.UTF-8");
        const Command command = CommandUnderTest(RIVAZIVOV_EXE, m_folder.Path());
        CommandResult result = RunCommand(command, args, m_folder.Path(), 60s, "", environment);
        EXPECT_FALSE(result.timedOut);
        return result;
    }
    std::vector<std::string> Log() const { return LogTexts(m_folder.Path()); }

    TempDir m_folder;
};

// ---- A phone left in text entry, or slow with its first reply ----------

struct Situation {
    const char* name;
    bool textEntry;
    int latencyMs;      // before every reply
    int firstLatencyMs; // and more before the first
};

// clang-format off
const Situation kSituations[] = {
    {"FirstReply10sLate",   false, 0,    10000},
    {"FirstReply2500msLate", false, 0,   2500},
    {"StuckAndSlow",        true,  1500, 0},
    {"Stuck",               true,  0,    0},
};
// clang-format on

struct RecoveryRow {
    Kind kind;
    Situation situation;
};

void PrintTo(const RecoveryRow& row, std::ostream* out) { *out << row.kind.name << "/" << row.situation.name; }

std::vector<RecoveryRow> RecoveryRows()
{
    std::vector<RecoveryRow> rows;
    for (const Situation& situation : kSituations)
        for (const Kind& kind : kKinds)
            rows.push_back({kind, situation});
    return rows;
}

class Recovery : public AnyPhone, public ::testing::WithParamInterface<RecoveryRow> {};

// Sent once, its own log lines only: no reply went with a later command.
TEST_P(Recovery, SendsInStepOnEveryKindOfPhone)
{
    const RecoveryRow& row = GetParam();
    sim::Options options;
    options.textEntryAtStart = row.situation.textEntry;
    options.latencyMs = row.situation.latencyMs;
    options.firstLatencyMs = row.situation.firstLatencyMs;
    const auto phone = PhoneOfKind(row.kind, options);
    const CommandResult result = Run(SendArgs(*phone, {"--timeout", "20"}));
    EXPECT_EQ(result.exitCode, kSent) << result.standardOutput;
    EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{"Hi"});
    EXPECT_EQ(Log(), AnsiLines({kStart, kOpened, kSending, kSmsSent}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Recovery, ::testing::ValuesIn(RecoveryRows()),
                         [](const ::testing::TestParamInfo<RecoveryRow>& info) {
                             return std::string(info.param.kind.name) + "_" + info.param.situation.name;
                         });

// The recovery answered with garbage: the phone floods every reply, and is
// left in text entry; it still sends once.
TEST_F(AnyPhone, RecoveryThroughAFloodSendsOnce)
{
    sim::Options options;
    options.textEntryAtStart = true;
    sim::Fault flood = At(sim::Step::Any, sim::FaultKind::Flood);
    flood.count = 3000;
    options.faults = {flood};
    const auto phone = PhoneOfKind(kKinds[0], options);
    EXPECT_EQ(Run(SendArgs(*phone, {"--timeout", "5"})).exitCode, kSent);
    EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{"Hi"});
}

// "Телефон не ответил за N с": N is what the run waited in all, from its
// first command to giving up, recovery included.
TEST_F(AnyPhone, SilenceLineNamesTheTimeWaited)
{
    const auto phone = StartedPhone({At(sim::Step::Any, sim::FaultKind::Silence)});
    const CommandResult result = Run(SendArgs(*phone, {"--timeout", "3"}));
    EXPECT_EQ(result.exitCode, kExitNoAnswer);
    std::smatch seconds;
    std::string silence;
    for (const std::string& line : Log())
        if (line.rfind(Ansi("Телефон не ответил за "), 0) == 0)
            silence = line;
    ASSERT_TRUE(std::regex_search(silence, seconds, std::regex("([0-9]+)"))) << silence;
    const auto named = std::chrono::seconds(std::stoi(seconds[1]));
    EXPECT_GE(named, 3s);
    // Whole seconds, and the process's own start and end around the waits.
    EXPECT_LE(named, result.wall + 500ms);
    EXPECT_GT(named + 1500ms, result.wall);
}

// ---- A run after a run that ended without its last answer --------------

enum class Ending { GaveUpQueued, GaveUpBefore, Terminated, Killed };

struct HandOverRow {
    Kind kind;
    Ending ending;
};

const char* EndingName(Ending ending)
{
    static const char* const kNames[] = {"GaveUpWithTheNextQueued", "GaveUpBeforeTheNextStarted", "Terminated",
                                         "Killed"};
    return kNames[static_cast<int>(ending)];
}

void PrintTo(const HandOverRow& row, std::ostream* out) { *out << row.kind.name << "/" << EndingName(row.ending); }

std::vector<HandOverRow> HandOverRows()
{
    std::vector<HandOverRow> rows;
    for (Ending ending : {Ending::GaveUpQueued, Ending::GaveUpBefore, Ending::Terminated, Ending::Killed})
        for (const Kind& kind : kKinds)
            rows.push_back({kind, ending});
    return rows;
}

class HandOver : public AnyPhone, public ::testing::WithParamInterface<HandOverRow> {};

// The phone answers every command 1.1 s late. The first run ends before
// its answers came: it gave up (--timeout 1) or was signalled once its
// first command went. The second, queued behind it or started after it,
// sends its own message once and takes none of those late answers for its
// own.
TEST_P(HandOver, NextRunGetsInStepBeforeItSends)
{
    const HandOverRow& row = GetParam();
    sim::Options options;
    options.latencyMs = 1100;
    const auto phone = PhoneOfKind(row.kind, options);
    const bool gaveUp = row.ending == Ending::GaveUpQueued || row.ending == Ending::GaveUpBefore;
    std::vector<std::string> firstOptions{"--timeout", gaveUp ? "1" : "10"};
    auto first = std::make_unique<BackgroundRun>(RIVAZIVOV_EXE, SendArgs(*phone, firstOptions, "first"));
    ASSERT_TRUE(Received(*phone, "ATE0\r"));
    if (row.ending == Ending::Terminated || row.ending == Ending::Killed)
        first->Signal(row.ending == Ending::Killed ? SIGKILL : SIGTERM);
    if (row.ending == Ending::Killed) {
        first->Result();
        ClearExclusiveMode(phone->SlavePath());
    }
    std::unique_ptr<BackgroundRun> second;
    if (row.ending != Ending::GaveUpBefore && row.ending != Ending::Killed)
        second = std::make_unique<BackgroundRun>(RIVAZIVOV_EXE, SendArgs(*phone, {"--timeout", "5"}, "second"));
    const CommandResult firstResult = first->Result();
    EXPECT_NE(firstResult.exitCode, kSent);
    if (!second)
        second = std::make_unique<BackgroundRun>(RIVAZIVOV_EXE, SendArgs(*phone, {"--timeout", "5"}, "second"));
    const CommandResult secondResult = second->Result();
    EXPECT_EQ(secondResult.exitCode, kSent) << secondResult.standardOutput;
    EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{"second"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, HandOver, ::testing::ValuesIn(HandOverRows()),
                         [](const ::testing::TestParamInfo<HandOverRow>& info) {
                             return std::string(info.param.kind.name) + "_" + EndingName(info.param.ending);
                         });

// Ten runs at once on a slow phone, three of them ended by SIGTERM in the
// middle of their dialogue: every run that exits 0 sent its own message,
// once, and no run is refused on another's replies.
TEST_F(AnyPhone, BurstWithSignalsSendsEachOwnMessage)
{
    sim::Options options;
    options.latencyMs = 300;
    const auto phone = PhoneOfKind(kKinds[0], options);
    std::vector<std::unique_ptr<BackgroundRun>> runs;
    for (int i = 0; i < 10; ++i) {
        runs.push_back(std::make_unique<BackgroundRun>(
            RIVAZIVOV_EXE, SendArgs(*phone, {"--timeout", "5"}, "run " + std::to_string(i))));
        std::this_thread::sleep_for(20ms); // in this order in the queue
    }
    for (int signalled : {1, 4, 7}) {
        ASSERT_TRUE(runs[signalled]->Logged(kSending));
        std::this_thread::sleep_for(100ms);
        runs[signalled]->Signal(SIGTERM);
    }
    std::vector<std::string> sent;
    for (int i = 0; i < 10; ++i) {
        const CommandResult result = runs[i]->Result();
        EXPECT_NE(result.exitCode, kExitRefused) << i << "\n" << result.standardOutput;
        if (result.exitCode == kSent)
            sent.push_back("run " + std::to_string(i));
    }
    EXPECT_GE(sent.size(), 7u);
    std::vector<std::string> delivered = phone->DeliveredTexts();
    std::sort(delivered.begin(), delivered.end());
    EXPECT_EQ(delivered, sent); // "run 0".."run 9" sort as they were started
}

// Runs on a phone slower than every other one's --timeout: those give up,
// some in the middle of their own catching up, leaving answers to come;
// the others still send their own message, and none is refused on
// another's replies.
TEST_F(AnyPhone, RunsSlowerThanThePhoneLeaveTheOthersInStep)
{
    sim::Options options;
    options.latencyMs = 1100;
    const auto phone = PhoneOfKind(kKinds[1], options); // a chained line gets ERROR
    std::vector<std::unique_ptr<BackgroundRun>> runs;
    for (int i = 0; i < 4; ++i) {
        const char* timeout = i % 2 == 0 ? "1" : "5";
        runs.push_back(std::make_unique<BackgroundRun>(
            RIVAZIVOV_EXE, SendArgs(*phone, {"--timeout", timeout}, "run " + std::to_string(i))));
        std::this_thread::sleep_for(20ms);
    }
    std::vector<std::string> sent;
    for (int i = 0; i < 4; ++i) {
        const CommandResult result = runs[i]->Result();
        EXPECT_NE(result.exitCode, kExitRefused) << i << "\n" << result.standardOutput;
        if (i % 2 == 1) {
            EXPECT_EQ(result.exitCode, kSent) << i << "\n" << result.standardOutput;
        }
        if (result.exitCode == kSent)
            sent.push_back("run " + std::to_string(i));
    }
    std::vector<std::string> delivered = phone->DeliveredTexts();
    std::sort(delivered.begin(), delivered.end());
    EXPECT_EQ(delivered, sent);
}

// Ten runs on a phone slower than every one's --timeout, three of them
// ended by a signal in the middle of their dialogue: none may be refused
// on another's replies (the late answers of the runs before pile up), and
// the run after them, given time enough, sends its own message once.
TEST_F(AnyPhone, TenRunsOnAPhoneSlowerThanTheirTimeOutLeaveItInStep)
{
    sim::Options options;
    options.latencyMs = 1100;
    const auto phone = PhoneOfKind(kKinds[0], options);
    std::vector<std::unique_ptr<BackgroundRun>> runs;
    for (int i = 0; i < 10; ++i) {
        runs.push_back(std::make_unique<BackgroundRun>(
            RIVAZIVOV_EXE, SendArgs(*phone, {"--timeout", "1"}, "run " + std::to_string(i))));
        std::this_thread::sleep_for(20ms); // in this order in the queue
    }
    // SIGKILL last: in a container the exclusive mode it leaves holds the
    // port for the runs after it (see ClearExclusiveMode).
    const std::pair<int, int> kSignalled[] = {{2, SIGTERM}, {5, SIGINT}, {8, SIGKILL}};
    for (const auto& [run, signal] : kSignalled) {
        ASSERT_TRUE(runs[run]->Logged(kSending, 60s)) << run;
        std::this_thread::sleep_for(300ms); // its first command gone
        runs[run]->Signal(signal);
    }
    std::vector<std::string> sent;
    for (int i = 0; i < 10; ++i) {
        const CommandResult result = runs[i]->Result();
        EXPECT_NE(result.exitCode, kExitRefused) << i << "\n" << result.standardOutput;
        if (result.exitCode == kSent)
            sent.push_back("run " + std::to_string(i));
    }
    ClearExclusiveMode(phone->SlavePath()); // the killed run's
    const CommandResult last = Run(SendArgs(*phone, {"--timeout", "10"}, "run z"));
    EXPECT_EQ(last.exitCode, kSent) << last.standardOutput;
    sent.push_back("run z");
    std::vector<std::string> delivered = phone->DeliveredTexts();
    std::sort(delivered.begin(), delivered.end());
    EXPECT_EQ(delivered, sent);
}

// The recovery's question answered with garbage and no "+CMGF:" line: no
// answer to it, and nothing written after it; the run ends unsent.
TEST_F(AnyPhone, RecoveryAnsweredWithGarbageTakesNothingForAnAnswer)
{
    sim::Options options;
    options.textEntryAtStart = true;
    options.faults = {At(sim::Step::Any, sim::FaultKind::Reply, 0, "\r\n#*+CMG garbage*#\r\nOK\r\n")};
    const auto phone = PhoneOfKind(kKinds[0], options);
    const CommandResult result = Run(SendArgs(*phone, {"--timeout", "2"}));
    EXPECT_EQ(result.exitCode, kExitNoAnswer) << result.standardOutput;
    EXPECT_EQ(phone->Received(), "ATE0\r" + kRecovery);
    EXPECT_TRUE(phone->DeliveredTexts().empty());
}

// Answers a closed port lost are still counted. A run that finds every
// catch-up question owed asks the least owed and passes as many of its
// answers as are counted, its own too here (nothing else comes); the
// phone's silence for the reply time-out then lets it go on, and it sends.
// It leaves nothing owed: the next run writes today's bytes.
TEST_F(AnyPhone, CountsTooHighCostOneTimeOutAndStillSend)
{
    const auto phone = StartedPhone();
    TempDir queues;
    {
        ASSERT_EQ(setenv(kQueueFolderVariable, queues.Path().c_str(), 1), 0);
        CPortQueue queue;
        PlatformFailure failure;
        ASSERT_EQ(queue.Join(CString(PortName(phone->PortPath()).c_str()), failure), CPortQueue::JoinResult::Joined);
        queue.MarkUnfinished(true);
        queue.KeepOwed({1, 1, 1});
        unsetenv(kQueueFolderVariable);
    }
    const std::vector<std::string> environment{std::string(kQueueFolderVariable) + "=" + queues.Path()};
    const auto writes = WritesOf({kHiPdu}, false);
    const CommandResult result = Run(SendArgs(*phone, {"--timeout", "2"}), environment);
    EXPECT_EQ(result.exitCode, kSent) << result.standardOutput;
    EXPECT_GE(result.wall, 2s);
    EXPECT_EQ(phone->Received(), kCatchUp + Joined(writes, writes.size()));
    const std::string before = phone->Received();
    EXPECT_EQ(Run(SendArgs(*phone, {"--timeout", "2"}), environment).exitCode, kSent);
    EXPECT_EQ(phone->Received().substr(before.size()), Joined(writes, writes.size()));
    EXPECT_EQ(phone->DeliveredTexts(), (std::vector<std::string>{"Hi", "Hi"}));
}

// A run killed while it brings a stuck phone back in step; the next one
// still sends.
TEST_F(AnyPhone, RunAfterARunKilledInTheRecoverySends)
{
    sim::Options options;
    options.textEntryAtStart = true;
    options.latencyMs = 300;
    const auto phone = PhoneOfKind(kKinds[0], options);
    {
        BackgroundRun first(RIVAZIVOV_EXE, SendArgs(*phone, {"--timeout", "10"}, "first"));
        ASSERT_TRUE(Received(*phone, "\x1b"));
        first.Signal(SIGKILL);
        EXPECT_EQ(first.Result().signal, SIGKILL);
    }
    ClearExclusiveMode(phone->SlavePath());
    EXPECT_EQ(Run(SendArgs(*phone, {"--timeout", "5"}, "second")).exitCode, kSent);
    EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{"second"});
}

// Two normal runs: the second writes exactly what the first did.
TEST_F(AnyPhone, NormalRunAfterANormalRunWritesTodaysBytes)
{
    const auto phone = StartedPhone();
    const auto writes = WritesOf({kHiPdu}, false);
    EXPECT_EQ(Run(SendArgs(*phone, {})).exitCode, kSent);
    EXPECT_EQ(phone->Received(), Joined(writes, writes.size()));
    EXPECT_EQ(Run(SendArgs(*phone, {})).exitCode, kSent);
    EXPECT_EQ(phone->Received(), Joined(writes, writes.size()) + Joined(writes, writes.size()));
}

// ---- The survey, the reference's final OK --------------------------------

TEST_F(AnyPhone, SurveyKnowsAPhoneLeftInTextEntry)
{
    sim::Options options;
    options.textEntryAtStart = true;
    const auto phone = PhoneOfKind(kKinds[0], options);
    const CommandResult result = Run({"ports", PortName(phone->PortPath())});
    EXPECT_EQ(result.exitCode, kSent) << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("    итог: готов к отправке"), std::string::npos) << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("ждал текст сообщения"), std::string::npos) << result.standardOutput;
    EXPECT_LT(result.wall, 3s);
    EXPECT_TRUE(phone->Submits().empty());
}

// "+CMGS: n" and then nothing: the message went; the run says so after a
// short grace, not after its whole reply time-out.
TEST_F(AnyPhone, ReferenceWithoutItsOkEndsAfterAShortGrace)
{
    sim::Fault reference = At(sim::Step::Pdu, sim::FaultKind::Reply, 0, "\r\n+CMGS: 1\r\n");
    const auto phone = StartedPhone({reference});
    const CommandResult result = Run(SendArgs(*phone, {"--timeout", "30"}));
    EXPECT_EQ(result.exitCode, kSent);
    EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{"Hi"});
    EXPECT_LT(result.wall, 15s);
}

// ---- The report wait ----------------------------------------------------

const std::string kUnavailable = "Отчёты о доставке на этом телефоне недоступны";

sim::Options StoredReports(int othersStored)
{
    sim::Options options;
    options.reports.refusedDs = {1};
    options.reports.othersStored = othersStored;
    return options;
}

// Ten or thirty "+CDSI" whose reading the phone never answers: the wait
// still ends by its --report seconds.
TEST_F(AnyPhone, ReportWaitEndsByItsSecondsWhateverThePhoneDoes)
{
    for (int announced : {10, 30}) {
        sim::Options options = StoredReports(announced);
        options.faults = {At(sim::Step::Cmgr, sim::FaultKind::Silence)};
        sim::PhoneSimulator phone(options);
        ASSERT_TRUE(phone.Start());
        const CommandResult result = Run(SendArgs(phone, {"--report=3", "--timeout", "5"}));
        EXPECT_EQ(result.exitCode, kExitDeliveryUnknown) << announced;
        EXPECT_LT(result.wall, 3s + 5s) << announced; // the wait, and the routing put back
    }
}

// Other messages' stored reports are left as found; this one's is deleted.
TEST_F(AnyPhone, OnlyThisMessagesStoredReportIsDeleted)
{
    sim::PhoneSimulator phone(StoredReports(3)); // indexes 1-3 another program's, 4 ours
    ASSERT_TRUE(phone.Start());
    EXPECT_EQ(Run(SendArgs(phone, {"--report=5"})).exitCode, kSent);
    const std::string received = phone.Received();
    for (const char* other : {"AT+CMGD=1\r", "AT+CMGD=2\r", "AT+CMGD=3\r"})
        EXPECT_EQ(received.find(other), std::string::npos) << other;
    EXPECT_NE(received.find("AT+CMGD=4\r"), std::string::npos);
}

// A failed report with this message's reference, for another recipient:
// not this message's.
TEST_F(AnyPhone, ReportMatchesByReferenceAndRecipient)
{
    sim::Options options;
    options.reports.fault = sim::ReportBehaviour::Fault::OtherRecipient;
    sim::PhoneSimulator phone(options);
    ASSERT_TRUE(phone.Start());
    EXPECT_EQ(Run(SendArgs(phone, {"--report=5"})).exitCode, kSent);
}

// A SIM that wanted its PIN refuses the routing questions until it has it.
TEST_F(AnyPhone, RoutingIsAskedAfterThePinWentIn)
{
    sim::Options options;
    options.state.sim = "SIM PIN";
    options.state.pinGuardsRouting = true;
    sim::PhoneSimulator phone(options);
    ASSERT_TRUE(phone.Start());
    const CommandResult result = Run(SendArgs(phone, {"--report=5"}), {"RIVAZIVOV_PIN=1234"});
    EXPECT_EQ(result.exitCode, kSent) << result.standardOutput;
    const auto log = Log();
    EXPECT_EQ(std::find(log.begin(), log.end(), Ansi(kUnavailable)), log.end());
}

// The last AT+CNMI= the phone got.
std::string LastRouting(const sim::PhoneSimulator& phone)
{
    const std::string received = phone.Received();
    const size_t at = received.rfind("AT+CNMI=");
    return at == std::string::npos ? std::string() : received.substr(at, received.find('\r', at) - at);
}

// A run killed in its report wait leaves the routing changed; the next
// --report run puts the phone's own back, not the one it found.
TEST_F(AnyPhone, PhonesOwnRoutingOutlivesAKilledRun)
{
    sim::Options options;
    options.state.cnmi = "2,1,0,0,0";
    options.reports.statuses = {};
    sim::PhoneSimulator phone(options);
    ASSERT_TRUE(phone.Start());
    {
        BackgroundRun first(RIVAZIVOV_EXE, SendArgs(phone, {"--report=30"}, "first"));
        ASSERT_TRUE(Received(phone, "AT+CNMI=2,1,0,1,0\r"));
        ASSERT_TRUE(Received(phone, "\x1a"));
        first.Signal(SIGKILL);
        first.Result();
    }
    ClearExclusiveMode(phone.SlavePath());
    EXPECT_EQ(Run(SendArgs(phone, {"--report=1"}, "second")).exitCode, kExitDeliveryUnknown);
    EXPECT_EQ(LastRouting(phone), "AT+CNMI=2,1,0,0,0");
}

// A run without --report after one that died in its report wait puts the
// phone's own routing back too.
TEST_F(AnyPhone, PlainRunPutsBackTheRoutingAKilledRunLeft)
{
    sim::Options options;
    options.state.cnmi = "2,1,0,0,0";
    options.reports.statuses = {};
    sim::PhoneSimulator phone(options);
    ASSERT_TRUE(phone.Start());
    {
        BackgroundRun first(RIVAZIVOV_EXE, SendArgs(phone, {"--report=30"}, "first"));
        ASSERT_TRUE(Received(phone, "\x1a"));
        first.Signal(SIGKILL);
        first.Result();
    }
    ClearExclusiveMode(phone.SlavePath());
    EXPECT_EQ(Run(SendArgs(phone, {}, "second")).exitCode, kSent);
    EXPECT_EQ(LastRouting(phone), "AT+CNMI=2,1,0,0,0");
    const std::string normal = phone.Received();
    EXPECT_EQ(Run(SendArgs(phone, {}, "third")).exitCode, kSent); // nothing kept any more
    EXPECT_EQ(phone.Received().substr(normal.size()).find("AT+CNMI"), std::string::npos);
}

// The phone refuses to have its routing back (ds 0 refused): a log line.
TEST_F(AnyPhone, RefusedRestoreIsLogged)
{
    sim::Options options;
    options.reports.refusedDs = {0};
    sim::PhoneSimulator phone(options);
    ASSERT_TRUE(phone.Start());
    EXPECT_EQ(Run(SendArgs(phone, {"--report=5"})).exitCode, kSent);
    const auto log = Log();
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& line) {
                               return line.rfind(Ansi("Телефон не вернул прежнюю маршрутизацию отчётов"), 0) == 0;
                           }),
              log.end());
}

} // namespace
