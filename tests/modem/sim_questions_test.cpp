// The questions asked of a SIM that wants its PIN, read from the answers
// real modems give (their manuals, and the replies ModemManager's and
// oFono's plugins parse): the PIN's remaining tries, and the ICCID.
#include "modem/sim_questions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct AnswerRow {
    const char* command; // the question, as PinTriesQuestions or IccidQuestions has it
    std::vector<std::string> lines;
    std::optional<std::string> answer;
};

const SimQuestion& Question(const char* command)
{
    for (const auto questions : {PinTriesQuestions(), IccidQuestions()})
        for (const SimQuestion& question : questions)
            if (question.command == std::string(command))
                return question;
    throw std::invalid_argument(command);
}

const std::optional<std::string> kNone;

// clang-format off
const AnswerRow kRows[] = {
    // TS 27.007 8.65, bare and quoted codes; one line per code on some modems.
    {"AT+CPINR=\"SIM PIN\"", {"+CPINR: SIM PIN,3,3"}, "3"},
    {"AT+CPINR=\"SIM PIN\"", {"+CPINR: \"SIM PIN\",1,3"}, "1"},
    {"AT+CPINR=\"SIM PIN\"", {"+CPINR: SIM PIN,2"}, "2"},
    {"AT+CPINR=\"SIM PIN\"", {"+CPINR: SIM PUK,10,10", "+CPINR: SIM PIN,2,3", "+CPINR: SIM PIN2,3,3"}, "2"},
    {"AT+CPINR=\"SIM PIN\"", {"+CPINR: SIM PIN2,3,3"}, kNone},
    {"AT+CPINR=\"SIM PIN\"", {"+CPINR: SIM PIN,,3"}, kNone},
    {"AT+CPINR=\"SIM PIN\"", {"+CPINR: SIM PIN,x3,3"}, kNone},
    {"AT+CPINR=\"SIM PIN\"", {"+CME ERROR: 4"}, kNone},
    // Huawei: the PIN's count is the fourth field; the short form has it second.
    {"AT^CPIN?", {"^CPIN: SIM PIN,3,10,3,10,3"}, "3"},
    {"AT^CPIN?", {"^CPIN: SIM PIN,1,10,1,10,3"}, "1"},
    {"AT^CPIN?", {"^CPIN: READY,,10,3,10,3"}, "3"},
    {"AT^CPIN?", {"^CPIN: SIM PIN,2"}, "2"},
    {"AT^CPIN?", {"^CPIN: SIM PIN"}, kNone},
    {"AT^CPIN?", {"COMMAND NOT SUPPORT"}, kNone},
    // Quectel: a line per facility, "SC" the SIM's PIN.
    {"AT+QPINC?", {"+QPINC: \"SC\",3,10", "+QPINC: \"P2\",3,10"}, "3"},
    {"AT+QPINC?", {"+QPINC: \"P2\",1,10", "+QPINC: \"SC\",2,10"}, "2"},
    {"AT+QPINC?", {"+QPINC: \"P2\",3,10"}, kNone},
    // Cinterion (Gemalto, Thales): the count of the password asked for now.
    {"AT^SPIC", {"^SPIC: 3"}, "3"},
    {"AT^SPIC", {"^SPIC: SIM PIN"}, kNone},
    // SIMCom (both field orders give the PIN's first), u-blox.
    {"AT+SPIC", {"+SPIC: 3,10,3,10"}, "3"},
    {"AT+SPIC", {"+SPIC: 1,3,10,10"}, "1"},
    {"AT+SPIC", {"+SPIC: 1"}, kNone},
    {"AT+UPINCNT", {"+UPINCNT: 3,3,10,10"}, "3"},
    {"AT+UPINCNT", {"+UPINCNT: 0,3,5,5"}, "0"},
    {"AT+UPINCNT", {"+UPINCNT: 3,3"}, kNone},
    // ZTE: the PIN's count, then the PUK's; Telit: the count of the
    // password asked for now; Intel (Infineon) and Ericsson: the PIN's first.
    {"AT+ZPINPUK=?", {"+ZPINPUK: 3,10"}, "3"},
    {"AT+ZPINPUK=?", {"+ZPINPUK: 1,10"}, "1"},
    {"AT+ZPINPUK=?", {"+ZPINPUK: (0-3),(0-10)"}, kNone},
    {"AT#PCT", {"#PCT: 2"}, "2"},
    {"AT#PCT", {"#PCT: 2,10"}, kNone},
    {"AT+XPINCNT", {"+XPINCNT: 3,3,10,10"}, "3"},
    {"AT*EPIN?", {"*EPIN: 1,10,3,10"}, "1"},
    {"AT*EPIN?", {"*EPIN: 3"}, kNone},
    // Garbage and unsolicited lines around an answer tell nothing.
    {"AT+CPINR=\"SIM PIN\"", {"^RSSI:99", "+CPINR: SIM PIN,123,3", "\x01\x02"}, kNone},
    // ICCID: the vendors' markers, quoted or bare, the bare digits, padding F.
    {"AT+CCID", {"+CCID: 89860025128306012474"}, "89860025128306012474"},
    {"AT+CCID", {"+CCID: \"8944500102198304826F\""}, "8944500102198304826"},
    {"AT+CCID", {"+QCCID: 89860025128306012474"}, "89860025128306012474"},
    {"AT+CCID", {"^ICCID: 89123456789012345678"}, "89123456789012345678"},
    {"AT+CCID", {"89014103211118510720"}, "89014103211118510720"},
    {"AT+CCID", {"+CCID: 8986"}, kNone},
    {"AT+CCID", {"+CME ERROR: 10"}, kNone},
    // EF ICCID read through AT+CRSM: each byte's digits swapped.
    {"AT+CRSM=176,12258,0,0,10", {"+CRSM: 144,0,\"982143658709214365F7\""}, "8912345678901234567"},
    {"AT+CRSM=176,12258,0,0,10", {"+CRSM: 144,0,\"98684000211538104027\""}, "89860400125183010472"},
    {"AT+CRSM=176,12258,0,0,10", {"+CRSM: 106,130,\"\""}, kNone},
};
// clang-format on

TEST(SimQuestions, ReadTheAnswersRealModemsGive)
{
    for (const AnswerRow& row : kRows)
        EXPECT_EQ(AnswerIn(Question(row.command), row.lines), row.answer)
            << row.command << " " << ::testing::PrintToString(row.lines);
}

} // namespace
