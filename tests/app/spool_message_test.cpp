// The spool's message file: what a sender reads back is what was spooled
// and recorded; a file that does not follow from this program's own
// writing, in any field or record, is refused with its reason, so a root
// sender never acts on a planted or torn one.
#include <gtest/gtest.h>

#include <string>

#include "app/spool_message.h"

namespace {

// Baseline that the other cases start from. Its fields must agree with each other, since a parts
// count that does not match the text is refused. The malformed cases search the encoded form for
// literals such as "reference 77" and "text d0" (the first UTF-8 byte of "П"), so a changed value
// here needs the same change there.
SpooledMessage Sample()
{
    SpooledMessage spooled;
    spooled.message.port = CString("/dev/ttyUSB0");
    spooled.message.portPath = "/dev/ttyUSB0";
    spooled.message.digits = "79210000000";
    spooled.message.text = U"Привет, мир";
    spooled.message.ucs2 = 1;
    spooled.message.parts = 1;
    spooled.message.options.replyTimeout = std::chrono::seconds(10);
    spooled.message.options.report = std::chrono::seconds(60);
    spooled.reference = 77;
    spooled.created = 1798862400;
    spooled.until = 1798866000;
    return spooled;
}

TEST(SpoolMessage, ReadsBackWhatWasWrittenAndRecorded)
{
    std::string why;
    // A spool file is the encoded header with records appended in the order things happened.
    const std::string file = EncodeSpooledMessage(Sample()) + PduRecord(1) + TryRecord(1798862410, 5, "нет ответа");
    const auto read = DecodeSpooledMessage(file, why);
    ASSERT_TRUE(read) << why;
    EXPECT_EQ(read->message.port, CString("/dev/ttyUSB0"));
    EXPECT_EQ(read->message.digits, "79210000000");
    EXPECT_EQ(read->message.text, U"Привет, мир");
    EXPECT_EQ(read->message.ucs2, 1);
    EXPECT_EQ(read->message.options.replyTimeout, std::chrono::milliseconds(10000));
    EXPECT_EQ(read->message.options.report, std::chrono::seconds(60));
    EXPECT_EQ(read->reference, 77);
    EXPECT_EQ(read->until, 1798866000);
    EXPECT_EQ(read->pduInDoubt, 1); // the PDU went, no answer was recorded
    EXPECT_EQ(read->tries, 1);
    EXPECT_EQ(read->lastReason, "нет ответа");
}

TEST(SpoolMessage, AConfirmedPartIsKnownAndAFailedMessageCanBeRetried)
{
    SpooledMessage two = Sample();
    // 100 Cyrillic letters exceed the 70 that one UCS-2 SMS holds. Joined parts carry 67 each, so
    // 67 + 33 gives the two parts set below.
    two.message.text = std::u32string(100, U'я');
    two.message.parts = 2;
    std::string why;
    // Part 1 is confirmed with 12, part 2 goes out unanswered, then the message fails and is
    // retried. The retry clears the failure and the try count and moves the deadline to 9000, but
    // keeps what is known about both parts.
    const std::string file = EncodeSpooledMessage(two) + PduRecord(1) + TakenRecord(1, 12) + PduRecord(2) +
                             FailedRecord(5, 4, "отказ") + RetryRecord(6, 9000);
    const auto read = DecodeSpooledMessage(file, why);
    ASSERT_TRUE(read) << why;
    EXPECT_EQ(read->taken, std::vector<int>{12});
    EXPECT_EQ(read->pduInDoubt, 2);
    EXPECT_FALSE(read->failed);
    EXPECT_EQ(read->tries, 0);
    EXPECT_EQ(read->until, 9000);
}

// The name becomes the test's suffix, so it must be unique and hold only letters and digits.
struct Malformed {
    const char* name;
    std::string file;
};

std::string Header() { return EncodeSpooledMessage(Sample()); }

// Changes the first match only. If the pattern is absent, find gives npos and replace throws
// std::out_of_range, while the table is being built before main.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

// clang-format off
const Malformed kMalformed[] = {
    {"NotOurs",              "#!/bin/sh\nrm -rf /\n"},
    {"Empty",                ""},
    {"TornLastLine",         Header() + "pdu 1"},
    {"HeaderCut",            Header().substr(0, Header().find("end\n"))},
    {"NumberWithLetters",    Replaced(Header(), "number 79210000000", "number 7921;reboot")},
    {"TextNotHex",           Replaced(Header(), "text d0", "text zz")},
    {"PartsNotTheText",      Replaced(Header(), "parts 1", "parts 3")},
    {"ReferenceOutOfRange",  Replaced(Header(), "reference 77", "reference 300")},
    {"ConfirmedWithoutPdu",  Header() + "cmgs 1 5\n"},
    {"PartBeyondTheMessage", Header() + "pdu 1\ncmgs 1 5\npdu 2\n"},
    {"PartsOutOfOrder",      Header() + "pdu 2\n"},
    {"UnknownRecord",        Header() + "exec /bin/sh\n"},
    {"RetryOfAWaitingOne",   Header() + "retry 1 2\n"},
    {"RecordAfterFailed",    Header() + FailedRecord(1, 4, "x") + "pdu 1\n"},
};
// clang-format on

void PrintTo(const Malformed& c, std::ostream* out) { *out << c.name; }

class SpoolFileRefused : public ::testing::TestWithParam<Malformed> {};

// Any non-empty reason passes, so each table entry should break a single rule.
TEST_P(SpoolFileRefused, WithItsReason)
{
    std::string why;
    EXPECT_FALSE(DecodeSpooledMessage(GetParam().file, why));
    EXPECT_FALSE(why.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, SpoolFileRefused, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<Malformed>& info) { return info.param.name; });

TEST(SpoolMessage, PausesGrowFromSecondsToFiveMinutes)
{
    // The pause doubles from 5 seconds: the seventh would be 5 * 64 = 320 and is held at 300. A
    // count of 1000 must also give the cap, though plain doubling would overflow long before.
    EXPECT_EQ(RetryPause(1), 5);
    EXPECT_EQ(RetryPause(2), 10);
    EXPECT_EQ(RetryPause(3), 20);
    EXPECT_EQ(RetryPause(7), 300);
    EXPECT_EQ(RetryPause(1000), 300);
}

} // namespace
