// How a wait judges the bytes received so far.
#include <gtest/gtest.h>

#include <string>

#include "modem/reply_match.h"

namespace {

using namespace std::string_literals;

struct MatchCase {
    std::string received;
    std::string expected;
    ReplyVerdict verdict;
    std::string errorLine;
};

class MatchReplyTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchReplyTable, JudgesTheReply)
{
    const MatchCase& c = GetParam();
    const ReplyMatch match = MatchReply(c.received, c.expected);
    EXPECT_EQ(match.verdict, c.verdict);
    EXPECT_EQ(match.errorLine, c.errorLine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchReplyTable,
    ::testing::Values(
        MatchCase{"\r\nOK\r\n", "OK", ReplyVerdict::Matched, ""},
        MatchCase{"ATE0\r\r\nOK\r\n", "OK", ReplyVerdict::Matched, ""},          // echo before the result
        MatchCase{"\r\n> ", ">", ReplyVerdict::Matched, ""},
        MatchCase{"\r\n+CMGS: 17\r\n\r\nOK\r\n", "OK", ReplyVerdict::Matched, ""},
        MatchCase{"\r\nOK\r\n\r\nERROR\r\n", "OK", ReplyVerdict::Matched, ""},  // expected wins
        MatchCase{"", "", ReplyVerdict::Matched, ""},
        MatchCase{"\r\n\0\r\nOK\r\n"s, "OK", ReplyVerdict::Matched, ""},         // a zero byte hides nothing
        MatchCase{"\r\nO\0K\r\n"s, "OK", ReplyVerdict::NeedMore, ""},
        MatchCase{"", "OK", ReplyVerdict::NeedMore, ""},
        MatchCase{"\r\nO", "OK", ReplyVerdict::NeedMore, ""},                    // half a reply
        MatchCase{"\r\n+CMGS: 17\r\n", "OK", ReplyVerdict::NeedMore, ""},        // the OK is still to come
        MatchCase{"\r\nRING\r\n", "OK", ReplyVerdict::NeedMore, ""},
        MatchCase{"\r\n+CMTI: \"SM\",3\r\n", ">", ReplyVerdict::NeedMore, ""},
        MatchCase{"\r\nok\r\n", "OK", ReplyVerdict::NeedMore, ""},               // case-sensitive
        MatchCase{"\r\nERROR\r\n", "OK", ReplyVerdict::Failed, "ERROR"},
        MatchCase{"\r\n+CMS ERROR: 500\r\n", "OK", ReplyVerdict::Failed, "+CMS ERROR: 500"},
        MatchCase{"\r\n+CME ERROR: 11\r\n", ">", ReplyVerdict::Failed, "+CME ERROR: 11"},
        MatchCase{"\r\nRING\r\n\r\n+CMS ERROR: 330\r\n", "OK", ReplyVerdict::Failed, "+CMS ERROR: 330"},
        MatchCase{"\r\n+CME ERROR: SIM PIN required\r\n", "OK", ReplyVerdict::Failed,
                  "+CME ERROR: SIM PIN required"},
        MatchCase{"\0\0ERROR\n"s, "OK", ReplyVerdict::Failed, "ERROR"},
        MatchCase{"ERROR\r", "OK", ReplyVerdict::Failed, "ERROR"},
        // An error line still arriving: wait for its end, so its code is whole.
        MatchCase{"\r\n+CMS ERROR: 3", "OK", ReplyVerdict::NeedMore, "+CMS ERROR: 3"},
        MatchCase{"\r\nERR", "OK", ReplyVerdict::NeedMore, ""}));

} // namespace
