// A phone that answers every command late, up to the reply time-out, sends
// all the same, and no reply ever passes for the answer to a later command:
// the first ATE0 that gets no answer within its short patience looks like a
// phone left in text entry, and the recovery (ESC, then ATE0 with a question
// whose answer opens with "+CMGF:") must skip its late answer. Each row is a
// whole submission through CComPort against the phone simulator, with the
// reply time-out the row names: the command's own 60 s, or the test build's
// 2 s where "just under the time-out" is cheap.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "log/log.h"
#include "modem/com_port.h"
#include "sim/phone_simulator.h"
#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// The command's reply time-out, and the test build's: its first patience is
// two thirds of it, 1.33 s.
constexpr auto kCommandTimeout = 60s;
constexpr auto kQuickTimeout = 2s;
// Past the quick patience and under the quick time-out by a loaded
// machine's margin.
constexpr int kJustUnderQuickMs = 1500;

const std::string kLongText = std::string(200, 'x') + " end"; // two 7-bit parts

struct SlowRow {
    const char* name;
    int latencyMs;      // before every reply
    int firstLatencyMs; // and more before the first one
    bool textEntry;     // the phone starts waiting for a message body
    std::chrono::milliseconds replyTimeout;
    std::string text; // UTF-8
    bool ucs2;
};

void PrintTo(const SlowRow& row, std::ostream* out) { *out << row.name; }

// clang-format off
// The longest first: the shards take the rows in turn.
const SlowRow kRows[] = {
    {"EveryReply10sLate", 10000, 0, false, kCommandTimeout, "Hi", false},
    {"EveryReply2500msLate", 2500, 0, false, kCommandTimeout, "Hi", false},
    {"EveryReplyJustUnderTheTimeOutLong", kJustUnderQuickMs, 0, false, kQuickTimeout, kLongText, false},
    {"EveryReplyJustUnderTheTimeOutUcs2", kJustUnderQuickMs, 0, false, kQuickTimeout, "Привет", true},
    {"StuckAndEveryReplyJustUnderTheTimeOut", kJustUnderQuickMs, 0, true, kQuickTimeout, "Hi", false},
    {"EveryReplyJustUnderTheTimeOut7Bit", kJustUnderQuickMs, 0, false, kQuickTimeout, "Hi", false},
    {"OnlyTheFirstAte0LateJustUnderTheTimeOut", 0, kJustUnderQuickMs, false, kQuickTimeout, "Hi", false},
    {"Stuck", 0, 0, true, kQuickTimeout, "Hi", false},
};
// clang-format on

class SlowPhone : public ::testing::TestWithParam<SlowRow> {
protected:
    SlowPhone() { m_log.OpenIn(m_folder.Path().c_str()); }

    TempDir m_folder;
    CLog m_log;
};

TEST_P(SlowPhone, SendsWithEveryReplyInStep)
{
    const SlowRow& row = GetParam();
    sim::Options options;
    options.latencyMs = row.latencyMs;
    options.firstLatencyMs = row.firstLatencyMs;
    options.textEntryAtStart = row.textEntry;
    const auto started = StartedPhone(options);
    sim::PhoneSimulator& phone = *started;
    {
        CComPort port(row.replyTimeout);
        port.m_log.m_hFile = m_log.m_hFile;
        ASSERT_TRUE(port.Open(phone.PortPath().c_str()));
        EXPECT_EQ(port.SendSms("00", kNumber.c_str(), Ansi(row.text).c_str(), row.ucs2), SendResult::Sent);
    }

    // Every write once and in order; the recovery after the first ATE0,
    // which none of these phones answers within the patience.
    const auto submits = phone.Submits();
    const auto writes =
        DialogueWrites(kNumber, Ansi(row.text), row.ucs2, submits.empty() ? 0 : submits[0].concatReference);
    EXPECT_EQ(phone.Received(), writes[0] + kRecovery + Joined(writes, writes.size()));
    const int parts = static_cast<int>(writes.size() - (row.ucs2 ? 3 : 2)) / 2;
    EXPECT_EQ(static_cast<int>(submits.size()), parts);
    EXPECT_EQ(phone.DeliveredTexts(), std::vector<std::string>{row.text});

    std::vector<std::string> log{kOpened, kSending};
    for (int part = 1; parts > 1 && part <= parts; ++part)
        log.push_back(PartSentLine(part, parts));
    log.push_back(kSmsSent);
    EXPECT_EQ(LogTexts(m_folder.Path()), AnsiLines(log));
}

INSTANTIATE_TEST_SUITE_P(Rows, SlowPhone, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<SlowRow>& info) { return std::string(info.param.name); });

} // namespace
