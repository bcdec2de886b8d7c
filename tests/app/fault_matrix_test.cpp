// The fault matrix: every step of the dialogue, of a single message and of
// the second part of a long one, against every way the phone misbehaves.
// Each row runs the real command (its test build) and checks the whole log,
// the exact bytes the phone received (nothing after a failure), the exit
// code, and that the run ended well within its bounds.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "pdu/message.h"
#include "sim/phone_simulator.h"
#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using sim::FaultKind;
using sim::Step;

// The test build's reply time-out; a run may take it once, plus slack for
// starting up and a loaded machine. A hang check, not a speed check.
constexpr auto kReplyTimeout = 2s;
const auto kRunBound = kReplyTimeout + 3s + StartUpAllowance();
// Late, but within the reply time-out, and within the shorter patience of
// the first ATE0 (two thirds of it, 1.33 s) with room for a loaded machine;
// later ones are the slow phone tests'.
constexpr int kLateMs = 800;
// An unsolicited line in a chunk of its own, before the reply.
constexpr int kUnsolicitedPauseMs = 300;

const std::string kSingleText = "Да";                         // one UCS2 SMS: the dialogue has AT+CSCS
const std::string kLongText = std::string(200, 'x') + " end"; // two 7-bit parts

// Where a step stands to the phone's text entry, which a run that fails
// there must end with ESC.
enum class TextEntry { Before, Cmgs, Pdu };

struct StepRow {
    const char* name;
    Step step;
    int part;            // 0: every occurrence; k: the k-th AT+CMGS / PDU only
    bool longMessage;    // kLongText instead of kSingleText
    size_t write;        // index of the step's write in the dialogue
    int partsSentBefore; // parts the log reports as sent before the step
    TextEntry entry;
};

// clang-format off
const StepRow kSteps[] = {
    {"Ate0", Step::Ate0, 0, false, 0, 0, TextEntry::Before},
    {"Cmgf", Step::Cmgf, 0, false, 1, 0, TextEntry::Before},
    {"Cscs", Step::Cscs, 0, false, 2, 0, TextEntry::Before},
    {"Cmgs", Step::Cmgs, 0, false, 3, 0, TextEntry::Cmgs},
    {"Pdu", Step::Pdu, 0, false, 4, 0, TextEntry::Pdu},
    {"Part2Cmgs", Step::Cmgs, 2, true, 4, 1, TextEntry::Cmgs},
    {"Part2Pdu", Step::Pdu, 2, true, 5, 1, TextEntry::Pdu},
};
// clang-format on

struct FaultRow {
    const char* name;
    FaultKind kind;
    int delayMs;
    bool sent;       // the run still sends the message
    std::string why; // for a failure: the line before the no-reply line
    int exitCode;    // for a failure of a single message
};

// clang-format off
const FaultRow kFaults[] = {
    {"Silence", FaultKind::Silence, 0, false, kTimedOut, kExitNoAnswer},
    {"Error", FaultKind::Error, 0, false, PhoneSaid("ERROR"), kExitRefused},
    {"CmsError", FaultKind::CmsError, 0, false, kUnknownCmsError, kExitRefused},
    {"SplitReply", FaultKind::SplitReply, 0, true, "", kSent},
    {"Unsolicited", FaultKind::Unsolicited, kUnsolicitedPauseMs, true, "", kSent},
    {"LateReply", FaultKind::LateReply, kLateMs, true, "", kSent},
    {"HangUp", FaultKind::HangUp, 0, false, kHungUp, kExitNoAnswer},
    // The reply up to its final result, then the hang-up: at the PDU that
    // is "+CMGS: n", and the message counts as sent.
    {"CutOff", FaultKind::CutOff, 0, false, kHungUp, kExitNoAnswer},
    {"Flood", FaultKind::Flood, 0, true, "", kSent},
    {"ZeroByte", FaultKind::ZeroByte, 0, true, "", kSent},
};
// clang-format on

// The phone has taken the message when it said "+CMGS: n", whatever
// became of the line after.
bool Sends(const StepRow& step, const FaultRow& fault)
{
    return fault.sent || (fault.kind == FaultKind::CutOff && step.step == Step::Pdu);
}

std::vector<std::string> ExpectedLog(const StepRow& step, const FaultRow& fault, int parts)
{
    std::vector<std::string> lines{kStart, kOpened, kSending};
    const bool sent = Sends(step, fault);
    // The failed read after "+CMGS: n" is logged as it happens, before the
    // line of the part (or the message) it ended.
    const bool cutAfterReference = sent && !fault.sent;
    const int partsSent = sent ? (parts > 1 ? parts : 0) : step.partsSentBefore;
    for (int part = 1; part <= partsSent; ++part) {
        if (cutAfterReference && part == parts)
            lines.push_back(fault.why);
        lines.push_back(PartSentLine(part, parts));
    }
    if (cutAfterReference && parts == 1)
        lines.push_back(fault.why);
    if (sent) {
        lines.push_back(kSmsSent);
    } else {
        // A silent first command: its patience, the recovery's question and
        // the command again, all waited, named.
        const bool recovered = step.step == Step::Ate0 && fault.kind == FaultKind::Silence;
        lines.push_back(recovered ? "Телефон не ответил за 3 с" : fault.why);
        // After the phone's own error result no line says it did not answer.
        if (fault.exitCode != kExitRefused)
            lines.push_back(kNoReply);
        if (partsSent > 0)
            lines.push_back(PartlySentLine(partsSent, parts));
        else if (fault.exitCode == kExitNoAnswer)
            lines.push_back(kPortsHint);
    }
    return AnsiLines(lines);
}

// What a failed run writes after the step's own write: a silent first
// command is taken for a phone in text entry (ESC, and the recovery line);
// silence between AT+CMGS and the PDU's final result ends the text entry
// with ESC (an error result instead of the prompt leaves the phone in
// command mode); a phone that hung up gets nothing more.
std::string WrittenAfterTheStep(const StepRow& step, const FaultRow& fault)
{
    if (Sends(step, fault) || fault.kind != FaultKind::Silence)
        return "";
    if (step.step == Step::Ate0)
        return kRecovery + kEchoOff; // and ATE0 again, as silent
    return step.entry == TextEntry::Before ? "" : "\x1b";
}

int ExpectedExitCode(const StepRow& step, const FaultRow& fault)
{
    if (Sends(step, fault))
        return kSent;
    return step.partsSentBefore > 0 ? kExitPartlySent : fault.exitCode;
}

// Row names in test output, rather than the rows' bytes.
void PrintTo(const StepRow& step, std::ostream* out) { *out << step.name; }
void PrintTo(const FaultRow& fault, std::ostream* out) { *out << fault.name; }

using MatrixRow = std::tuple<StepRow, FaultRow>;

class FaultMatrix : public ::testing::TestWithParam<MatrixRow> {};

TEST_P(FaultMatrix, EndsWithTheOneTrueOutcome)
{
    const auto& [step, fault] = GetParam();
    sim::Fault simFault;
    simFault.step = step.step;
    simFault.part = step.part;
    simFault.kind = fault.kind;
    simFault.delayMs = fault.delayMs;
    sim::Options options;
    options.faults = {simFault};
    sim::PhoneSimulator phone(options);
    ASSERT_TRUE(phone.Start());

    TempDir folder;
    const std::string text = step.longMessage ? kLongText : kSingleText;
    const Command command = CommandUnderTest(RIVAZIVOV_QUICK_EXE, folder.Path());
    const CommandResult result =
        RunCommand(command, {PortName(phone.PortPath()), kNumber, text}, folder.Path(), 30s, "", {"LC_ALL=C.UTF-8"});

    EXPECT_FALSE(result.timedOut);
    EXPECT_LT(result.wall, kRunBound);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, ExpectedExitCode(step, fault)) << result.standardError << result.standardOutput;

    const bool ucs2 = !step.longMessage;
    const auto submits = phone.Submits();
    const int reference = submits.empty() ? 0 : submits[0].concatReference;
    const auto writes = DialogueWrites(kNumber, Ansi(text), ucs2, reference);
    const int parts = step.longMessage ? static_cast<int>(writes.size() - 2) / 2 : 1;
    EXPECT_EQ(LogTexts(folder.Path()), ExpectedLog(step, fault, parts));

    const bool sent = Sends(step, fault);
    EXPECT_EQ(phone.Received(),
              Joined(writes, sent ? writes.size() : step.write + 1) + WrittenAfterTheStep(step, fault));
    if (sent) {
        EXPECT_EQ(phone.DeliveredTexts(), std::vector<std::string>{text});
    }
}

INSTANTIATE_TEST_SUITE_P(StepsTimesFaults, FaultMatrix,
                         ::testing::Combine(::testing::ValuesIn(kSteps), ::testing::ValuesIn(kFaults)),
                         [](const ::testing::TestParamInfo<MatrixRow>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A hostile phone: lines that hold "OK", "ERROR" or ">" where no reply is
// due, final results where the prompt is due, a reply without its "OK",
// bytes waiting before the run, a phone left in text entry. Each row runs
// the real command once on the single UCS2 message.
enum class Before {
    Nothing,
    StaleInput, // bytes that look like replies wait on the line when the run opens it
    TextEntry,  // another program left the phone waiting for a message body
};

struct HostileRow {
    const char* name;
    std::vector<sim::Fault> faults;
    Before before;
    int exitCode;
    std::vector<std::string> failure; // the log's lines after kSending when not sent
    std::string after;                // written after the dialogue's last write that went
    size_t writes;                    // the dialogue's writes that went (0: all)
};

void PrintTo(const HostileRow& row, std::ostream* out) { *out << row.name; }

sim::Fault Reply(Step step, std::string text) { return At(step, FaultKind::Reply, 0, std::move(text)); }

const std::string kPromptLost = PhoneSaid("OK");
const std::string kBadPdu = PhoneSaid("+CMS ERROR: 304 (неверный параметр режима PDU)");

// clang-format off
const HostileRow kHostile[] = {
    {"OkInAnUnsolicitedLineBeforeEachReply", {At(Step::Any, FaultKind::Unsolicited, 0, "+CLIP: \"OKSANA\",145")},
     Before::Nothing, kSent, {}, "", 0},
    {"ErrorInAnUnsolicitedLineBeforeEachReply",
     {At(Step::Any, FaultKind::Unsolicited, 0, "+CUSD: 0,\"ERROR 17\",15")}, Before::Nothing, kSent, {}, "", 0},
    {"PromptInAnUnsolicitedLineBeforeEachReply",
     {At(Step::Any, FaultKind::Unsolicited, 0, "+CUSD: 0,\"> 1 Balance\",15")}, Before::Nothing, kSent, {}, "", 0},
    {"OkInALineAfterEachReply", {At(Step::Any, FaultKind::Trailing, 0, "+CLIP: \"OK\",129")}, Before::Nothing,
     kSent, {}, "", 0},
    {"ErrorInALineAfterEachReply", {At(Step::Any, FaultKind::Trailing, 0, "^BOOT:ERROR,0,0,0,0")}, Before::Nothing,
     kSent, {}, "", 0},
    {"PromptInALineAfterEachReply", {At(Step::Any, FaultKind::Trailing, 0, "+CMTI: \"> SM\",3")}, Before::Nothing,
     kSent, {}, "", 0},
    {"ErrorLineBetweenReferenceAndOk",
     {Reply(Step::Pdu, "\r\n+CMGS: 1\r\n\r\n+CUSD: 0,\"ERROR\",15\r\n\r\nOK\r\n")}, Before::Nothing, kSent, {},
     "", 0},
    {"RingAndEmptyLinesAroundThePrompt", {Reply(Step::Cmgs, "\r\nRING\r\n\r\n\r\n+CLIP: \"OK\",129\r\n\r\n> ")},
     Before::Nothing, kSent, {}, "", 0},
    {"EchoKeptOn", {At(Step::Ate0, FaultKind::KeepEcho)}, Before::Nothing, kSent, {}, "", 0},
    {"ReferenceWithoutOk", {Reply(Step::Pdu, "\r\n+CMGS: 1\r\n")}, Before::Nothing, kSent, {}, "", 0},
    // A final result without the prompt: the phone is in command mode, no ESC.
    {"OkInsteadOfThePrompt", {Reply(Step::Cmgs, "\r\nOK\r\n")}, Before::Nothing, kExitRefused,
     {kPromptLost}, "", 4},
    {"ErrorInsteadOfThePrompt", {Reply(Step::Cmgs, "\r\n+CMS ERROR: 304\r\n")}, Before::Nothing,
     kExitRefused, {kBadPdu}, "", 4},
    // The prompt came beside the error: the phone may wait for the PDU.
    {"ErrorInTheReadOfThePrompt", {Reply(Step::Cmgs, "\r\n+CMS ERROR: 304\r\n\r\n> ")}, Before::Nothing,
     kExitRefused, {kBadPdu}, "\x1b", 4},
    {"ErrorAfterThePromptLine", {Reply(Step::Cmgs, "\r\n> \r\n+CMS ERROR: 304\r\n")}, Before::Nothing,
     kExitRefused, {kBadPdu}, "\x1b", 4},
    {"StaleRepliesAtOpen", {}, Before::StaleInput, kSent, {}, "", 0},
    {"PhoneLeftInTextEntry", {}, Before::TextEntry, kSent, {}, "", 0},
};
// clang-format on

class HostilePhone : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostilePhone, IsReadLineByLine)
{
    const HostileRow& row = GetParam();
    sim::Options options;
    options.faults = row.faults;
    options.textEntryAtStart = row.before == Before::TextEntry;
    sim::PhoneSimulator phone(options);
    ASSERT_TRUE(phone.Start());
    if (row.before == Before::StaleInput) {
        ASSERT_TRUE(phone.Say("\r\nOK\r\n\r\n> \r\n+CMS ERROR: 500\r\nOK\r\n"));
    }

    TempDir folder;
    const Command command = CommandUnderTest(RIVAZIVOV_QUICK_EXE, folder.Path());
    const CommandResult result = RunCommand(command, {PortName(phone.PortPath()), kNumber, kSingleText}, folder.Path(),
                                            30s, "", {"LC_ALL=C.UTF-8"});
    EXPECT_FALSE(result.timedOut);
    EXPECT_LT(result.wall, kRunBound);
    EXPECT_EQ(result.exitCode, row.exitCode);

    std::vector<std::string> log{kStart, kOpened, kSending};
    if (row.exitCode == kSent)
        log.push_back(kSmsSent);
    log.insert(log.end(), row.failure.begin(), row.failure.end());
    EXPECT_EQ(LogTexts(folder.Path()), AnsiLines(log));

    const auto writes = DialogueWrites(kNumber, Ansi(kSingleText), true);
    std::string dialogue = Joined(writes, row.writes ? row.writes : writes.size()) + row.after;
    if (row.before == Before::TextEntry)
        dialogue.insert(writes[0].size(), kRecovery + kEchoOff); // ESC ends the entry, a question, ATE0 again
    EXPECT_EQ(phone.Received(), dialogue);
    EXPECT_EQ(phone.DeliveredTexts(),
              row.exitCode == kSent ? std::vector<std::string>{kSingleText} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Rows, HostilePhone, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<HostileRow>& info) { return std::string(info.param.name); });

} // namespace
