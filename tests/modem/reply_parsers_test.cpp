// The survey's reply parsers against real modems' answers, each row naming
// where the answer was published.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "modem/reply_parsers.h"

namespace {

struct RegistrationCase {
    const char* line;
    bool parsed;
    int mode;
    int stat;
    const char* lac;
    const char* ci;
};

class ReplyRegistration : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(ReplyRegistration, GivesTheStateWhereverItStands)
{
    const RegistrationCase& c = GetParam();
    const auto registration = ParseRegistration(c.line);
    ASSERT_EQ(registration.has_value(), c.parsed) << c.line;
    if (!c.parsed)
        return;
    EXPECT_EQ(registration->mode, c.mode) << c.line;
    EXPECT_EQ(registration->stat, c.stat) << c.line;
    EXPECT_EQ(registration->lac, c.lac) << c.line;
    EXPECT_EQ(registration->ci, c.ci) << c.line;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(RealModems, ReplyRegistration, ::testing::Values(
    // python-gsmmodem test/test_modem.py: waitForNetworkCoverage
    RegistrationCase{"+CREG: 0,1", true, 0, 1, "", ""},
    // ModemManager test-modem-helpers.c: "CREG=1" solicited and unsolicited
    RegistrationCase{"+CREG: 1,3", true, 1, 3, "", ""},
    RegistrationCase{"+CREG: 3", true, -1, 3, "", ""},
    // ModemManager test-modem-helpers.c: "Sierra Mercury CREG=2" (no quotes)
    RegistrationCase{"+CREG: 0,1,84CD,00D30173", true, 0, 1, "84CD", "00D30173"},
    RegistrationCase{"+CREG: 1,84CD,00D30156", true, -1, 1, "84CD", "00D30156"},
    // ModemManager test-modem-helpers.c: "Sony Ericsson K850i CREG=2"
    RegistrationCase{"+CREG: 2,1,\"CE00\",\"01CEAD8F\"", true, 2, 1, "CE00", "01CEAD8F"},
    RegistrationCase{"+CREG: 1,\"CE00\",\"00005449\"", true, -1, 1, "CE00", "00005449"},
    // ModemManager test-modem-helpers.c: "Huawei E160G unregistered CREG=2", "Huawei E160G CREG=2"
    RegistrationCase{"+CREG: 2,0,00,0", true, 2, 0, "00", "0"},
    RegistrationCase{"+CREG: 2,1,8BE3,2BAF", true, 2, 1, "8BE3", "2BAF"},
    RegistrationCase{"+CREG: 2,8BE3,2BAF", true, -1, 2, "8BE3", "2BAF"},
    // ModemManager test-modem-helpers.c: "Novatel XU870 unregistered CREG=2"
    RegistrationCase{"+CREG: 2,,", true, -1, 2, "", ""},
    // ModemManager test-modem-helpers.c: "Iridium, CREG=2" (no space, leading zeros)
    RegistrationCase{"+CREG:002,001,\"18d8\",\"ffff\"", true, 2, 1, "18d8", "ffff"},
    // ModemManager test-modem-helpers.c: "unsolicited CREG=2 with no leading zeros" / "with leading zeros"
    RegistrationCase{"+CREG: 1,0001,0010,0", true, -1, 1, "0001", "0010"},
    RegistrationCase{"+CREG: 001,\"0001\",\"0010\",000", true, -1, 1, "0001", "0010"},
    // ModemManager test-modem-helpers.c: "Ublox Toby-L2 solicited/unsolicited while on LTE" (SMS only)
    RegistrationCase{"+CREG: 2,6,\"8B37\",\"0A265185\",7", true, 2, 6, "8B37", "0A265185"},
    RegistrationCase{"+CREG: 6,\"8B37\",\"0A265185\",7", true, -1, 6, "8B37", "0A265185"},
    // ModemManager test-modem-helpers.c: "Sony-Ericsson MD400 CREG=2" (roaming)
    RegistrationCase{"+CREG: 2,5,\"0502\",\"0404736D\"", true, 2, 5, "0502", "0404736D"},
    // ModemManager test-modem-helpers.c: "Samsung Wave S8500 CREG=2" (extra fields)
    RegistrationCase{"+CREG: 2,1,000B,2816, B, C2816", true, 2, 1, "000B", "2816"},
    // ModemManager test-modem-helpers.c: "Qualcomm Gobi 1000 CREG=2" (spaces inside the LAC)
    RegistrationCase{"+CREG: 2,1,  0 5, 2715", true, 2, 1, "05", "2715"},
    // Not a read answer: the other registrations, the test command's range, a final result
    RegistrationCase{"+CGREG: 1,3", false, 0, 0, "", ""},
    RegistrationCase{"+CREG: (0-2)", false, 0, 0, "", ""},
    RegistrationCase{"+CREG:", false, 0, 0, "", ""},
    RegistrationCase{"OK", false, 0, 0, "", ""}));
// clang-format on

TEST(ReplyRegistration, SmsGoesOutHomeRoamingSmsOnlyAndWithoutCsfb)
{
    // TS 27.007 7.2: 6/7 SMS only, 9/10 CSFB not preferred; 8 emergency only.
    for (int stat = 0; stat <= 11; ++stat)
        EXPECT_EQ(IsRegisteredForSms(stat), stat == 1 || stat == 5 || stat == 6 || stat == 7 || stat == 9 || stat == 10)
            << stat;
}

struct SimCase {
    const char* line;
    bool parsed;
    const char* code;
    bool ready;
};

class ReplySimState : public ::testing::TestWithParam<SimCase> {};

TEST_P(ReplySimState, GivesTheCode)
{
    const SimCase& c = GetParam();
    const auto state = ParseSimState(c.line);
    ASSERT_EQ(state.has_value(), c.parsed) << c.line;
    if (!c.parsed)
        return;
    EXPECT_EQ(state->code, c.code) << c.line;
    EXPECT_EQ(state->ready, c.ready) << c.line;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(RealModems, ReplySimState, ::testing::Values(
    // python-gsmmodem test/fakemodems.py: "HuaweiK3715", FakeModem with pinLock
    SimCase{"+CPIN: READY", true, "READY", true},
    SimCase{"+CPIN: SIM PIN", true, "SIM PIN", false},
    // oFono debug log of a Huawei modem's PCUI port (no space after the colon)
    SimCase{"+CPIN:READY", true, "READY", true},
    // TS 27.007 8.3
    SimCase{"+CPIN: SIM PUK", true, "SIM PUK", false},
    SimCase{"+CPIN: PH-NET PIN", true, "PH-NET PIN", false},
    SimCase{"+CPIN: ", false, "", false},
    SimCase{"+CME ERROR: 10", false, "", false},
    SimCase{"READY", false, "", false}));
// clang-format on

struct SignalCase {
    const char* line;
    bool parsed;
    int rssi;
    int ber;
};

class ReplySignalQuality : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ReplySignalQuality, GivesRssiAndBer)
{
    const SignalCase& c = GetParam();
    const auto quality = ParseSignalQuality(c.line);
    ASSERT_EQ(quality.has_value(), c.parsed) << c.line;
    if (!c.parsed)
        return;
    EXPECT_EQ(quality->rssi, c.rssi) << c.line;
    EXPECT_EQ(quality->ber, c.ber) << c.line;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(RealModems, ReplySignalQuality, ::testing::Values(
    // wader's (andrewbird/wader) test_get_signal_quality_regexp, a Huawei modem's trace
    SignalCase{"+CSQ: 25,99", true, 25, 99},
    // TS 27.007 8.5: 99,99 is "not known or not detectable"
    SignalCase{"+CSQ: 99,99", true, 99, 99},
    SignalCase{"+CSQ:31,7", true, 31, 7},
    SignalCase{"+CSQ: (0-31,99),(0-7,99)", false, 0, 0},
    SignalCase{"+CREG: 0,1", false, 0, 0}));
// clang-format on

struct CentreCase {
    const char* line;
    bool parsed;
    const char* number;
    int type;
};

class ReplyServiceCentre : public ::testing::TestWithParam<CentreCase> {};

TEST_P(ReplyServiceCentre, GivesTheNumberAsText)
{
    const CentreCase& c = GetParam();
    const auto centre = ParseServiceCentre(c.line);
    ASSERT_EQ(centre.has_value(), c.parsed) << c.line;
    if (!c.parsed)
        return;
    EXPECT_EQ(centre->number, c.number) << c.line;
    EXPECT_EQ(centre->type, c.type) << c.line;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(RealModems, ReplyServiceCentre, ::testing::Values(
    // python-gsmmodem test/fakemodems.py: FakeModem's AT+CSCA? answer, with a Moscow centre
    CentreCase{"+CSCA: \"+79168999100\",145", true, "+79168999100", 145},
    // wader's (andrewbird/wader) test_get_smsc_regexp: a phone in the UCS2 character set
    CentreCase{"+CSCA: \"002B00330034003600300037003000300033003100310030\",145", true, "+34607003110", 145},
    // TS 27.005 3.3.1: no centre stored
    CentreCase{"+CSCA: \"\",129", true, "", 129},
    CentreCase{"+CSQ: 21,99", false, "", 0}));
// clang-format on

struct SubmitCase {
    const char* line;
    bool parsed;
    int reference;
};

class ReplySubmitReference : public ::testing::TestWithParam<SubmitCase> {};

TEST_P(ReplySubmitReference, GivesTheMessageReference)
{
    const SubmitCase& c = GetParam();
    const auto submitted = ParseSubmitReference(c.line);
    ASSERT_EQ(submitted.has_value(), c.parsed) << c.line;
    if (c.parsed) {
        EXPECT_EQ(submitted->reference, c.reference) << c.line;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(RealModems, ReplySubmitReference, ::testing::Values(
    // txgsm (smn/txgsm) README.rst: a modem's log of a send
    SubmitCase{"+CMGS: 198", true, 198},
    // python-gsmmodem test/test_modem.py: the fake modem's answer before its +CDSI
    SubmitCase{"+CMGS: 183", true, 183},
    // TS 27.005 3.5.1: PDU mode with <ackpdu> after the reference
    SubmitCase{"+CMGS: 7,\"0041000B915121551532F40000\"", true, 7},
    SubmitCase{"+CMGS:0", true, 0},
    // taken, but with no reference that can match a report
    SubmitCase{"+CMGS: 300", true, -1},
    SubmitCase{"+CMGS: x", true, -1},
    SubmitCase{"+CMGR: 0,,25", false, 0}));
// clang-format on

struct StoredCase {
    const char* line;
    bool parsed;
    const char* memory;
    int index;
};

class ReplyStoredReport : public ::testing::TestWithParam<StoredCase> {};

TEST_P(ReplyStoredReport, GivesWhereTheReportIs)
{
    const StoredCase& c = GetParam();
    const auto stored = ParseStoredReport(c.line);
    ASSERT_EQ(stored.has_value(), c.parsed) << c.line;
    if (!c.parsed)
        return;
    EXPECT_EQ(stored->memory, c.memory) << c.line;
    EXPECT_EQ(stored->index, c.index) << c.line;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(RealModems, ReplyStoredReport, ::testing::Values(
    // python-gsmmodem test/test_modem.py: the fake modem's report after +CMGS: 183
    StoredCase{"+CDSI: \"SM\",3", true, "SM", 3},
    // gammu's AT engine tests (cdsi_sr_0): a report in the status-report storage
    StoredCase{"+CDSI: \"SR\",0", true, "SR", 0},
    // TS 27.005 3.4.1: the same with a zero-padded index
    StoredCase{"+CDSI: \"SR\",007", true, "SR", 7},
    StoredCase{"+CDSI: \"SM\"", false, "", 0},
    StoredCase{"+CDSI: \"SM\",x", false, "", 0},
    StoredCase{"+CMTI: \"SM\",26", false, "", 0}));
// clang-format on

} // namespace

namespace {

// The message service and the routing the status reports need: the
// service that wants each report acknowledged, and the routing's values as
// the phone gave them, to be set and put back.
TEST(ReplyMessageService, GivesTheService)
{
    const struct {
        const char* line;
        bool parsed;
        int service;
    } cases[] = {
        {"+CSMS: 1,1,1,1", true, 1}, {"+CSMS: 0,1,1,1", true, 0},     {"+csms: 1,1,1,1", true, 1},
        {"+CSMS: ,1,1,1", true, -1}, {"+CNMI: 2,1,0,0,0", false, -1},
    };
    for (const auto& c : cases) {
        const auto service = ParseMessageService(c.line);
        ASSERT_EQ(service.has_value(), c.parsed) << c.line;
        if (service)
            EXPECT_EQ(service->service, c.service) << c.line;
    }
}

TEST(ReplyIndicationRouting, GivesTheValuesAsSent)
{
    const struct {
        const char* line;
        std::vector<std::string> values; // empty: not parsed
    } cases[] = {
        {"+CNMI: 2,1,0,0,0", {"2", "1", "0", "0", "0"}},
        {"+CNMI: 1, 2, 0, 1, 0", {"1", "2", "0", "1", "0"}},
        {"+CNMI: 0,0,0,0", {"0", "0", "0", "0"}},
        {"+CNMI: 2,1,0", {}},
        {"+CSMS: 1,1,1,1", {}},
    };
    for (const auto& c : cases) {
        const auto routing = ParseIndicationRouting(c.line);
        ASSERT_EQ(routing.has_value(), !c.values.empty()) << c.line;
        if (routing)
            EXPECT_EQ(routing->values, c.values) << c.line;
        if (routing)
            EXPECT_EQ(JoinedFields(routing->values), JoinedFields(c.values)) << c.line;
    }
}

// Fields split at commas outside quotes, trimmed, quotes kept; a name line's
// text with its quotes taken off.
TEST(ReplyFields, SplitOutsideQuotesAndUnquote)
{
    EXPECT_EQ(ParseFields("+CSCA: \"+7916,899\",145", "+CSCA:"),
              (std::optional<std::vector<std::string>>{{"\"+7916,899\"", "145"}}));
    EXPECT_EQ(ParseFields("+CREG: 0,1", "+CSQ:"), std::nullopt);
    EXPECT_EQ(ParseText("+CGMI: \"Huawei Technologies Co., Ltd.\"", "+CGMI:"),
              std::optional<std::string>("Huawei Technologies Co., Ltd."));
    EXPECT_EQ(ParseText("+cgmm: E173 ", "+CGMM:"), std::optional<std::string>("E173"));
    EXPECT_EQ(Unquoted("\"SM\""), "SM");
    EXPECT_EQ(Unquoted("\""), "\"");
    EXPECT_EQ(FieldNumber("007"), 7);
    EXPECT_EQ(FieldNumber("7a"), -1);
    EXPECT_EQ(FieldNumber(""), -1);
}

} // namespace
