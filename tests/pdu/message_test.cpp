// The PDU texts of single messages: worked examples byte for byte, the
// helpers' rules, and the code page 1251 to GSM / UCS2 mappings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdu/message.h"
#include "pdu_test_util.h"

namespace {

using namespace pdu_test;

enum class Coding { Gsm7, Ucs2 };

struct PduCase {
    const char* label;
    std::string number;
    CString text; // code page 1251
    Coding coding;
    std::string pdu; // expected, without the Ctrl-Z
    int cmgs;        // expected AT+CMGS count
};

const std::string kAddress11 = "0B919712000000F0"; // "79210000000"

std::vector<PduCase> PduCases()
{
    // clang-format off
    return {
        {"hello", "79210000000", "Hello", Coding::Gsm7,
         "0011000B919712000000F00000AA05C8329BFD86", 19},
        {"privet ucs2", "79210000000", Cp("Привет"), Coding::Ucs2,
         "0011000B919712000000F00008AA0C041F04400438043204350442", 26},
        {"da ucs2", "79210000000", Cp("Да"), Coding::Ucs2,
         "0011000B919712000000F00008AA0404140430", 18},
        {"seven digits, whole-septet fill", "79210000000", "1234567", Coding::Gsm7,
         "001100" + kAddress11 + "0000AA0731D98C56B3DD60", 21},
        {"eight digits, no fill", "79210000000", "12345678", Coding::Gsm7,
         "001100" + kAddress11 + "0000AA0831D98C56B3DD70", 21},
        {"moved characters", "79210000000", "test@$_", Coding::Gsm7,
         "001100" + kAddress11 + "0000AA07F4F29C0E104460", 21},
        {"nine-digit number", "123456789", "Hello", Coding::Gsm7,
         "001100099121436587F90000AA05C8329BFD86", 18},
        {"twelve-digit number, no filler", "123456789012", "Hi", Coding::Gsm7,
         "0011000C912143658709210000AA02C834", 16},
        {"two characters", "79210000000", "Hi", Coding::Gsm7,
         "001100" + kAddress11 + "0000AA02C834", 16},
        {"empty text", "79210000000", "", Coding::Gsm7,
         "0011000B919712000000F00000AA00", 14},
        {"empty text ucs2", "79210000000", "", Coding::Ucs2,
         "0011000B919712000000F00008AA00", 14},
        {"plus carried as it is", "+79210000000", "Hi", Coding::Gsm7,
         "0011000C917+29010000000000AA02C834", 16},
        {"160 characters", "79210000000", Repeat("abcdefgh", 20), Coding::Gsm7,
         "001100" + kAddress11 + "0000AAA0" + Repeat("61F1985C369FD1", 20), 154},
        {"70 characters ucs2", "79210000000", Cp(Repeat("Жж", 35)), Coding::Ucs2,
         "001100" + kAddress11 + "0008AA8C" + Repeat("04160436", 35), 154},
        {"cyrillic in 7-bit is ?", "79210000000", Cp("А"), Coding::Gsm7,
         "001100" + kAddress11 + "0000AA013F", 15},
        {"extension table counts two septets", "79210000000", "{x}", Coding::Gsm7,
         "001100" + kAddress11 + "0000AA051B147E9382", 19},
        {"euro sign", "79210000000", Cp("5€"), Coding::Gsm7,
         "001100" + kAddress11 + "0000AA03B54D19", 17},
    };
    // clang-format on
}

TEST(MessagePdu, WorkedExamplesByteForByte)
{
    const CString sca = "00";
    for (const PduCase& c : PduCases()) {
        SCOPED_TRACE(c.label);
        const CString pdu = c.coding == Coding::Gsm7 ? CMessage::MakePdu7Bit(sca, c.number.c_str(), c.text)
                                                     : CMessage::MakePduUcs2(sca, c.number.c_str(), c.text);
        EXPECT_EQ(pdu.str(), c.pdu + kCtrlZ);
        EXPECT_EQ(CmgsCount(pdu, sca), c.cmgs);
    }
}

TEST(MessagePdu, ServiceCentreFieldIsCopiedUnchanged)
{
    const CString sca = "07919730071111F1";
    const CString pdu = CMessage::MakePdu7Bit(sca, "79210000000", "Hello");
    EXPECT_EQ(pdu.str(), sca.str() + "11000B919712000000F00000AA05C8329BFD86" + kCtrlZ);
    EXPECT_EQ(CmgsCount(pdu, sca), 19);
}

TEST(MessagePdu, CanBeCalledOnAMessageObjectHoldingTheLog)
{
    CLog log;
    const CMessage message(log);
    EXPECT_EQ(message.m_log.m_hFile, log.m_hFile);
    EXPECT_EQ(message.MakePduUcs2("00", "79210000000", Cp("Да")).str(),
              std::string("0011000B919712000000F00008AA0404140430") + kCtrlZ);
}

TEST(MessageHelpers, ByteToHexWritesQuotientThenRemainder)
{
    // clang-format off
    const std::vector<std::pair<int, const char*>> cases = {
        {0, "00"}, {5, "05"}, {11, "0B"}, {160, "A0"}, {255, "FF"},
        {256, "100"}, {320, "140"}, {4095, "FFF"}};
    for (const auto& [n, hex] : cases)
        EXPECT_EQ(CMessage::ByteToHex(n), hex) << n;
}
// clang-format on

TEST(MessageHelpers, EncodeNumberSwapsPairsAndPadsOddCounts)
{
    // clang-format off
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"79210000000", "9712000000F0"}, {"1234", "2143"}, {"", ""},
        {"123456789", "21436587F9"}, {"+79210000000", "7+2901000000"}, {"7", "F7"}};
    for (const auto& [number, digits] : cases)
        EXPECT_EQ(CMessage::EncodeNumber(number), digits) << number;
}
// clang-format on

TEST(MessageHelpers, SeptetAndNibbleTexts)
{
    EXPECT_EQ(CMessage::CharToSeptet(0x30), "0110000");
    EXPECT_EQ(CMessage::CharToSeptet('A'), "1000001");
    EXPECT_EQ(CMessage::CharToSeptet(0xC0), "1000000"); // bit 7 is not looked at
    EXPECT_EQ(CMessage::CharToSeptet(0x7F), "1111111");
    EXPECT_EQ(CMessage::BitsToHex("00001001"), "09");
    EXPECT_EQ(CMessage::BitsToHex("10101111"), "AF");
    EXPECT_EQ(CMessage::BitsToHex("1111001"), "F"); // only whole groups count
    EXPECT_EQ(CMessage::BitsToHex(""), "");
}

TEST(MessageHelpers, Encode7BitExamples)
{
    // clang-format off
    const std::vector<std::pair<CString, const char*>> cases = {
        {"", ""}, {"A", "41"}, {"Hi", "C834"}, {"abc", "61F118"},
        {"Hello", "C8329BFD86"}, {"hello", "E8329BFD86"},
        {"hellohello", "E8329BFD4697D9EC37"},
        {"1234567", "31D98C56B3DD60"}, {"12345678", "31D98C56B3DD70"},
        {"@", "00"}, {"$", "02"}, {"_", "11"}, {"test@$_", "F4F29C0E104460"}};
    for (const auto& [text, hex] : cases)
        EXPECT_EQ(CMessage::Encode7Bit(text), hex) << text.str();
}
// clang-format on

// The GSM form of the characters the default alphabet does not hold at
// their ASCII place, checked through the packer.
TEST(MessageHelpers, Encode7BitMapsCodePage1251ToTheGsmAlphabet)
{
    struct Mapping {
        CString text;
        std::vector<int> septets;
    };
    // clang-format off
    const std::vector<Mapping> cases = {
        {"^", {0x1B, 0x14}}, {"{", {0x1B, 0x28}}, {"}", {0x1B, 0x29}},
        {"\\", {0x1B, 0x2F}}, {"[", {0x1B, 0x3C}}, {"~", {0x1B, 0x3D}},
        {"]", {0x1B, 0x3E}}, {"|", {0x1B, 0x40}}, {"\x88", {0x1B, 0x65}},  // euro
        {"\xA7", {0x5F}}, {"\xA4", {0x24}}, {"\xA0", {0x20}},             // section, currency, nbsp
        {"\n\r", {0x0A, 0x0D}}, {"!\"#%&'()*+,-./:;<=>?", {}},
        {"`", {0x3F}}, {"\t", {0x3F}}, {"\x7F", {0x3F}}, {"\x1A", {0x3F}},
        {Cp("Яё№«—…"), {0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F}}, {"\x98", {0x3F}}};
    for (const Mapping& m : cases) {
        std::vector<int> septets = m.septets;
        if (septets.empty())  // punctuation that keeps its own code
            for (char c : m.text.str())
                septets.push_back(c);
        EXPECT_EQ(CMessage::Encode7Bit(m.text), PackAsBitTexts(septets)) << m.text.str();
        EXPECT_EQ(CMessage::CountSeptets(m.text), static_cast<int>(septets.size())) << m.text.str();
    }
    // clang-format on
}

TEST(MessageHelpers, FitsGsm7BitOnlyWhenNoCharacterBecomesAQuestionMark)
{
    EXPECT_TRUE(CMessage::FitsGsm7Bit(""));
    EXPECT_TRUE(CMessage::FitsGsm7Bit("Hello, world! 1+1=2? {[~]} @$_ \n\r"));
    EXPECT_TRUE(CMessage::FitsGsm7Bit(Cp("5€ § ¤\u00A0")));
    EXPECT_FALSE(CMessage::FitsGsm7Bit(Cp("Hello Мир")));
    EXPECT_FALSE(CMessage::FitsGsm7Bit("a`b"));
    EXPECT_FALSE(CMessage::FitsGsm7Bit("tab\there"));
    EXPECT_FALSE(CMessage::FitsGsm7Bit(Cp("«quoted»")));
}

TEST(MessageHelpers, EncodeUcs2WritesTheRealCodePoint)
{
    // clang-format off
    const std::vector<std::pair<CString, const char*>> cases = {
        {"", ""},
        {Cp("Привет"), "041F04400438043204350442"},
        {Cp("ёлка"), "0451043B043A0430"}, {Cp("Ёж"), "04010436"},
        {Cp("Да!"), "041404300021"}, {"A1", "00410031"},
        {"1+1=2", "0031002B0031003D0032"},
        {"\x7F", "007F"}, {"\x80", "0402"}, {"\xBF", "0457"}, {"\x98", "003F"},
        {Cp("№«»–—€…"), "211600AB00BB2013201420AC2026"}, {"\xA0", "00A0"}};
    for (const auto& [text, hex] : cases)
        EXPECT_EQ(CMessage::EncodeUcs2(text), hex) << text.str();
}
// clang-format on

} // namespace
