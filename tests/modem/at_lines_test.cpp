// What the phone sends, read as lines: which lines end a command, and how
// the lines received so far decide a step, wherever the bytes are cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modem/at_lines.h"

namespace {

using namespace std::string_literals;

struct KindCase {
    std::string line;
    AtLineKind kind;
};

class LineKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(LineKinds, AreDecidedByTheWholeLine)
{
    EXPECT_EQ(ClassifyAtLine(GetParam().line), GetParam().kind) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineKinds,
    ::testing::Values(KindCase{"OK", AtLineKind::Ok}, KindCase{" OK ", AtLineKind::Ok},
                      KindCase{"ERROR", AtLineKind::ErrorResult}, KindCase{"+CMS ERROR: 500", AtLineKind::ErrorResult},
                      KindCase{"+CME ERROR: SIM PIN required", AtLineKind::ErrorResult},
                      KindCase{"NO CARRIER", AtLineKind::ErrorResult}, KindCase{"BUSY", AtLineKind::ErrorResult},
                      KindCase{"NO ANSWER", AtLineKind::ErrorResult}, KindCase{"NO DIALTONE", AtLineKind::ErrorResult},
                      KindCase{"COMMAND NOT SUPPORT", AtLineKind::ErrorResult},
                      KindCase{"TOO MANY PARAMETERS", AtLineKind::ErrorResult},
                      // Letters of a result inside another line decide nothing.
                      KindCase{"+CLIP: \"OKSANA\",145", AtLineKind::Other},
                      KindCase{"+CUSD: 0,\"ERROR 17\",15", AtLineKind::Other},
                      KindCase{"^BOOT:ERROR", AtLineKind::Other}, KindCase{"OKAY", AtLineKind::Other},
                      KindCase{"ok", AtLineKind::Other}, KindCase{"RING", AtLineKind::Other},
                      KindCase{"+CMGS: 12", AtLineKind::Other}, KindCase{"AT+CMGF=0", AtLineKind::Other},
                      KindCase{"", AtLineKind::Other}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return "Line" + std::to_string(info.index); });

struct StepCase {
    const char* name;
    std::string received;
    AwaitedReply awaited;
    WaitOutcome::End end;
    std::string finalLine;
    bool messageTaken;
    std::string nextLine; // the first non-empty whole line left for the next step
};

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

// Feeds the bytes cut at one point, deciding after each piece, as a wait
// does (a decided verdict stays as it is).
void DecideCutAt(const std::string& received, size_t cut, const ReplyExpected& expected, CAtLineReader& reader,
                 WaitOutcome& verdict)
{
    reader.Feed(received.substr(0, cut));
    DecideStep(reader, expected, verdict);
    reader.Feed(received.substr(cut));
    DecideStep(reader, expected, verdict);
}

ReplyExpected Awaiting(AwaitedReply awaited) { return {.awaited = awaited}; }

class Steps : public ::testing::TestWithParam<StepCase> {};

TEST_P(Steps, AreDecidedTheSameWhereverTheBytesAreCut)
{
    const StepCase& c = GetParam();
    for (size_t cut = 0; cut <= c.received.size(); ++cut) {
        CAtLineReader reader;
        WaitOutcome verdict;
        DecideCutAt(c.received, cut, Awaiting(c.awaited), reader, verdict);
        EXPECT_EQ(verdict.end, c.end) << "cut at " << cut;
        EXPECT_EQ(verdict.finalLine, c.finalLine) << "cut at " << cut;
        EXPECT_EQ(verdict.messageTaken, c.messageTaken) << "cut at " << cut;
        std::string next;
        while (reader.NextLine(next) && next.empty()) {
        }
        EXPECT_EQ(next, c.nextLine) << "cut at " << cut;
    }
}

using End = WaitOutcome::End;

INSTANTIATE_TEST_SUITE_P(
    Replies, Steps,
    // clang-format off
    ::testing::Values(
        StepCase{"Ok", "\r\nOK\r\n", AwaitedReply::Ok, End::Matched, "", false, ""},
        StepCase{"EchoThenOk", "ATE0\r\r\nOK\r\n", AwaitedReply::Ok, End::Matched, "", false, ""},
        StepCase{"ReferenceThenOk", "\r\n+CMGS: 17\r\n\r\nOK\r\n", AwaitedReply::Ok, End::Matched, "", true, ""},
        StepCase{"ReferenceAlone", "\r\n+CMGS: 17\r\n", AwaitedReply::Ok, End::Undecided, "", true, ""},
        StepCase{"HalfALine", "\r\nO", AwaitedReply::Ok, End::Undecided, "", false, ""},
        StepCase{"CallerNamedOk", "\r\n+CLIP: \"OKSANA\",145\r\n\r\n+CMS ERROR: 500\r\n", AwaitedReply::Ok,
                 End::ErrorResult, "+CMS ERROR: 500", false, ""},
        StepCase{"UssdSaysError", "\r\n+CUSD: 0,\"ERROR\",15\r\n\r\nOK\r\n", AwaitedReply::Ok, End::Matched, "", false,
                 ""},
        StepCase{"RingThenVerboseError", "\r\nRING\r\n\r\n+CME ERROR: SIM PIN required\r\n", AwaitedReply::Ok,
                 End::ErrorResult, "+CME ERROR: SIM PIN required", false, ""},
        StepCase{"ZeroBytesHideNothing", "\0\r\n\0OK\r\n"s, AwaitedReply::Ok, End::Matched, "", false, ""},
        StepCase{"LaterBytesKept", "\r\nOK\r\n\r\n+CMS ERROR: 330\r\n", AwaitedReply::Ok, End::Matched, "", false,
                 "+CMS ERROR: 330"},
        StepCase{"PromptNotAwaited", "\r\n> ", AwaitedReply::Ok, End::Undecided, "", false, ""},
        StepCase{"Prompt", "\r\n> ", AwaitedReply::Prompt, End::Matched, "", false, ""},
        StepCase{"UnsolicitedThenPrompt", "\r\n+CMTI: \"SM\",3\r\n\r\n> ", AwaitedReply::Prompt, End::Matched, "",
                 false, ""},
        StepCase{"PromptInsideALine", "\r\n+CUSD: 0,\"> 1 Balance\",15\r\n", AwaitedReply::Prompt, End::Undecided, "",
                 false, ""},
        StepCase{"OkInsteadOfPrompt", "\r\nOK\r\n", AwaitedReply::Prompt, End::ErrorResult, "OK", false, ""},
        StepCase{"ErrorBeforePrompt", "\r\n+CMS ERROR: 304\r\n\r\n> ", AwaitedReply::Prompt, End::ErrorResult,
                 "+CMS ERROR: 304", false, ""},
        StepCase{"PromptLineThenError", "\r\n> \r\n+CMS ERROR: 304\r\n", AwaitedReply::Prompt, End::Matched, "",
                 false, "+CMS ERROR: 304"},
        StepCase{"NoCarrier", "\r\nNO CARRIER\r\n", AwaitedReply::Prompt, End::ErrorResult, "NO CARRIER", false, ""},
        StepCase{"LineFeedsOnly", "\nOK\n", AwaitedReply::Ok, End::Matched, "", false, ""}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// After a recovery line, late answers to the commands before it come
// first: nothing counts until the marker's information line, and the final
// result after it is the line's own.
TEST(MarkedReply, SkipsEveryLineBeforeTheMarker)
{
    const std::string received =
        "\r\nOK\r\n\r\n+CMS ERROR: 500\r\nATE0+CMGF?\r\r\n+CMGF: 0\r\n\r\nOK\r\n\r\nRING\r\n";
    for (size_t cut = 0; cut <= received.size(); ++cut) {
        CAtLineReader reader;
        WaitOutcome verdict;
        DecideCutAt(received, cut, {.marker = "+CMGF:"}, reader, verdict);
        EXPECT_EQ(verdict.end, End::Matched) << "cut at " << cut;
        EXPECT_EQ(verdict.earlierFinals, 2) << "cut at " << cut;
        std::string next;
        while (reader.NextLine(next) && next.empty()) {
        }
        EXPECT_EQ(next, "RING") << "cut at " << cut;
    }
}

TEST(MarkedReply, IsRefusedOnlyByAnErrorAfterTheMarker)
{
    CAtLineReader reader;
    WaitOutcome verdict;
    const ReplyExpected marked{.marker = "+CMGF:"};
    reader.Feed("\r\nERROR\r\n");
    DecideStep(reader, marked, verdict);
    EXPECT_EQ(verdict.end, End::Undecided);
    EXPECT_EQ(verdict.earlierError, "ERROR");
    reader.Feed("\r\n+CMGF: 1\r\n\r\n+CME ERROR: 3\r\n");
    DecideStep(reader, marked, verdict);
    EXPECT_EQ(verdict.end, End::ErrorResult);
    EXPECT_EQ(verdict.finalLine, "+CME ERROR: 3");
}

// A question's reply: its lines as they came, echo and unsolicited lines
// included, the last kLinesKept of a port that floods lines; the awaited
// information line seen in any letter case, wherever the bytes are cut.
TEST(QuestionReply, KeepsItsLastLinesAndSeesTheInformationLine)
{
    std::string flood;
    for (int i = 0; i < 20; ++i)
        flood += "^RSSI:" + std::to_string(i) + "\r\n";
    const std::string received = "AT+CPIN?\r\r\n" + flood + "+cpin: READY\r\n";
    for (size_t cut = 0; cut <= received.size(); ++cut) {
        CAtLineReader reader;
        WaitOutcome verdict;
        DecideCutAt(received, cut, {.information = "+CPIN:"}, reader, verdict);
        EXPECT_EQ(verdict.end, End::Undecided) << "cut at " << cut;
        EXPECT_TRUE(verdict.informationCame) << "cut at " << cut;
        ASSERT_EQ(verdict.lines.size(), WaitOutcome::kLinesKept) << "cut at " << cut;
        EXPECT_EQ(verdict.lines.front(), "^RSSI:5") << "cut at " << cut;
        EXPECT_EQ(verdict.lines.back(), "+cpin: READY") << "cut at " << cut;
    }
    CAtLineReader reader;
    WaitOutcome verdict;
    reader.Feed("AT+CPIN?\r\r\n+CREG: 0,1\r\n\r\nOK\r\n");
    DecideStep(reader, {.information = "+CPIN:"}, verdict);
    EXPECT_EQ(verdict.end, End::Matched);
    EXPECT_FALSE(verdict.informationCame) << "another command's line";
    EXPECT_EQ(verdict.lines, (std::vector<std::string>{"AT+CPIN?", "+CREG: 0,1"}));
}

TEST(AtLineReader, KeepsAFloodWithoutLineEndsBounded)
{
    CAtLineReader reader;
    reader.Feed(std::string(3 * CAtLineReader::kPendingLimit, 'x'));
    EXPECT_EQ(reader.Pending().size(), CAtLineReader::kPendingLimit);
    reader.Feed("\r\nOK\r\n");
    WaitOutcome verdict;
    DecideStep(reader, {}, verdict);
    EXPECT_EQ(verdict.end, End::Matched);
}
// clang-format on

} // namespace

namespace {

constexpr AsideLine kReports[] = {{"+CDS:", true}, {"+CDSI:", false}};

// Routed status reports go aside wherever they fall in a reply, cut
// anywhere; the step is decided as if they were not there, and a "+CDS:"
// whose PDU line never came does not swallow the final result.
TEST(AtLineReader, KeepsRoutedReportsAsideWhereverTheyCome)
{
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::pair<std::string, std::string>> reports; // head, PDU
        int reference;
    } cases[] = {
        {"BeforeTheReference",
         "\r\n+CDS: 25\r\n0006010B919712000000F0\r\n\r\n+CMGS: 1\r\n\r\nOK\r\n",
         {{"+CDS: 25", "0006010B919712000000F0"}},
         1},
        {"AfterTheReference", "\r\n+CMGS: 7\r\n\r\n+CDSI: \"SM\",3\r\n\r\nOK\r\n", {{"+CDSI: \"SM\",3", ""}}, 7},
        {"PduLineMissing", "\r\n+CMGS: 2\r\n\r\n+CDS: 25\r\n\r\nOK\r\n", {{"+CDS: 25", ""}}, 2},
        {"TwoReports",
         "\r\n+CDS: 1\r\n00\r\n+CDS: 2\r\n0A0B\r\n+CMGS: 3\r\nOK\r\n",
         {{"+CDS: 1", "00"}, {"+CDS: 2", "0A0B"}},
         3},
    };
    for (const auto& c : cases) {
        for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
            CAtLineReader lines;
            lines.SetAside(kReports);
            WaitOutcome verdict;
            DecideCutAt(c.bytes, cut, {}, lines, verdict);
            EXPECT_EQ(verdict.end, WaitOutcome::End::Matched);
            EXPECT_EQ(verdict.reference, c.reference);
            std::vector<std::pair<std::string, std::string>> kept;
            RoutedReport report;
            while (lines.TakeReport(report))
                kept.emplace_back(report.head, report.pdu);
            EXPECT_EQ(kept, c.reports);
        }
    }
}

} // namespace

namespace {

// The receive thread hands what it gathered over as soon as it holds the
// end of a reply: a whole final result line, or the prompt at its end.
// Anything short of that waits for the rest (the gather pause at most).
TEST(EndsReply, OnAWholeFinalResultOrThePromptOnly)
{
    const struct {
        std::string bytes;
        bool ends;
    } cases[] = {
        {"\r\nOK\r\n", true},
        {"ATE0\r\r\nOK\r\n", true},
        {"\r\nOK\r", true},
        {"\nOK\n", true},
        {"\r\n+CMS ERROR: 500\r\n", true},
        {"\r\n+CME ERROR: SIM PIN required\r\n", true},
        {"\r\nNO CARRIER\r\n", true},
        {"\r\n> ", true},
        {"\r\n>", true},
        {"> ", true},
        {"\r\n+CMGS: 17\r\n\r\nOK\r\n", true},
        {"\r\nOK\r\n\r\nRING\r\n", true}, // what follows the final result is no part of the reply
        {"\r\n+CMGS: 3\r\n\r\nOK\r\n\r\n+CDS: 25\r\n", true},
        {"\r\nOK", false}, // the line not ended yet
        {"\r\n+CMGS: 17\r\n", false},
        {"ATE0\r", false},
        {"\r\n+CUSD: 0,\"> 1 Balance\",15\r\n", false},
        {"\r\n+CUSD: 0,\"menu >", false},
        {"\r\n", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EndsReply(c.bytes), c.ends) << "\"" << c.bytes << "\"";
}

} // namespace
