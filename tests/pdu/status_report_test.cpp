// The command's status-report decoder judged by the simulator's own builder:
// every TP-ST class, numbers of odd and even length, with and without a
// service-centre field; and PDUs that are cut, malformed or no report.
#include "pdu/status_report.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ansi.h"
#include "sim/pdu_decode.h"

namespace {

TEST(StatusReport, DecodesWhatTheSimulatorBuilds)
{
    for (const std::string number : {"79210000000", "792100000001", "1"}) {
        for (const std::string centre : {"", "+79168999100"}) {
            for (const int status : {0x00, 0x01, 0x1F, 0x20, 0x3F, 0x40, 0x46, 0x61, 0x7F, 0xFF}) {
                for (const int reference : {0, 1, 255}) {
                    const std::string pdu = sim::StatusReportPdu(reference, number, status, centre);
                    SCOPED_TRACE(pdu);
                    const auto report = DecodeStatusReport(pdu);
                    ASSERT_TRUE(report.has_value());
                    EXPECT_EQ(report->reference, reference);
                    EXPECT_EQ(report->status, status);
                    EXPECT_EQ(report->dischargeTime, "16.12.26 12:00:05");
                }
            }
        }
    }
}

// A report as a real network sent it (python-gsmmodem test/test_pdu.py; also
// read after "+CDSI: \"SR\",0" in gammu's AT engine tests): no centre field,
// the message +31628870634 with reference 214, delivered.
TEST(StatusReport, DecodesARealNetworksReport)
{
    const auto report = DecodeStatusReport("0006D60B911326880736F4111011719551401110117195714000");
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->reference, 214);
    EXPECT_EQ(report->status, 0);
    EXPECT_EQ(report->dischargeTime, "11.01.11 17:59:17");
}

TEST(StatusReport, RefusesWhatIsNoWholeReport)
{
    const std::string whole = sim::StatusReportPdu(5, "79210000000", 0, "+79168999100");
    for (size_t length = 0; length < whole.size(); ++length)
        EXPECT_FALSE(DecodeStatusReport(whole.substr(0, length)).has_value()) << length;
    std::string notHex = whole;
    notHex[20] = 'Z';
    EXPECT_FALSE(DecodeStatusReport(notHex).has_value());
    // An SMS-DELIVER (TP-MTI 00) where the report was due.
    EXPECT_FALSE(DecodeStatusReport("0004" + whole.substr(4)).has_value());
}

TEST(StatusReport, ClassesAndMeaningsFollowTheStatusRanges)
{
    const struct {
        int status;
        DeliveryState state;
        const char* meaning;
    } cases[] = {
        {0x00, DeliveryState::Delivered, "доставлено получателю (TP-ST 00)"},
        {0x10, DeliveryState::Delivered, "доставлено (TP-ST 10)"},
        {0x21, DeliveryState::Trying, "телефон получателя занят, центр продолжает попытки (TP-ST 21)"},
        {0x30, DeliveryState::Trying, "временная ошибка, центр продолжает попытки (TP-ST 30)"},
        {0x41, DeliveryState::Failed, "несовместимый получатель (TP-ST 41)"},
        {0x50, DeliveryState::Failed, "постоянная ошибка (TP-ST 50)"},
        {0x65, DeliveryState::Failed, "ошибка в телефоне получателя, центр прекратил попытки (TP-ST 65)"},
        {0x70, DeliveryState::Failed, "временная ошибка, центр прекратил попытки (TP-ST 70)"},
        {0x80, DeliveryState::Failed, "постоянная ошибка (TP-ST 80)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeliveryStateOf(c.status), c.state) << c.status;
        EXPECT_EQ(StatusMeaning(c.status).str(), Ansi(c.meaning)) << c.status;
    }
}

TEST(StatusReport, RequestSetsOnlyBitFiveOfTheFirstOctet)
{
    EXPECT_EQ(WithStatusReportRequest(CString("0011000B91"), 2).str(), "0031000B91");
    EXPECT_EQ(WithStatusReportRequest(CString("07919761989901F051000B91"), 16).str(), "07919761989901F071000B91");
}

} // namespace
