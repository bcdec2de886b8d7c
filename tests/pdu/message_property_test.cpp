// Properties every PDU text keeps, over many random 1251 texts and numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "pdu/message.h"
#include "pdu_test_util.h"

namespace {

using namespace pdu_test;

// Characters that keep their own code in the GSM default alphabet.
constexpr std::string_view kSameCode =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 !\"#%&'()*+,-./:;<=>?\n\r";

int HexValue(const std::string& s, size_t at) { return std::stoi(s.substr(at, 2), nullptr, 16); }

TEST(MessageProperties, PduShapeHoldsForRandomTextsAndNumbers)
{
    RandomInput random(20260101);
    const CString sca = "00";
    for (int round = 0; round < 2000; ++round) {
        const bool ucs2 = round % 2 == 1;
        // Short enough that TP-UDL stays one octet even if every character is escaped.
        const CString text = random.AnyText(random.Between(0, 127));
        const bool plainNumber = round % 5 != 0;
        const CString number =
            plainNumber ? random.Digits(random.Between(1, 20)) : "+" + random.Digits(random.Between(0, 15));
        const CString pdu = ucs2 ? CMessage::MakePduUcs2(sca, number, text) : CMessage::MakePdu7Bit(sca, number, text);
        const std::string& s = pdu.str();
        SCOPED_TRACE(s);

        ASSERT_EQ(s.back(), kCtrlZ);
        EXPECT_EQ(std::count(s.begin(), s.end(), kCtrlZ), 1);
        EXPECT_EQ(s.substr(0, 2), "00");

        const int userDataLength = ucs2 ? 2 * text.GetLength() : CMessage::CountSeptets(text);
        const int userDataOctets = ucs2 ? userDataLength : (7 * userDataLength + 7) / 8;
        // First octet, TP-MR, address length and type, TP-PID, TP-DCS, TP-VP, TP-UDL.
        const int tpduOctets = 8 + (number.GetLength() + 1) / 2 + userDataOctets;
        const int tpduDigits = static_cast<int>(s.size()) - sca.GetLength() - 1;
        EXPECT_EQ(tpduDigits % 2, 0);
        EXPECT_EQ(tpduDigits, 2 * tpduOctets);

        // TP-UDL sits just before the user data, which runs to the Ctrl-Z.
        const size_t udlAt = s.size() - 1 - 2 * static_cast<size_t>(userDataOctets) - 2;
        EXPECT_EQ(HexValue(s, udlAt), userDataLength);

        if (plainNumber) {
            const auto upperHex = [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
            };
            EXPECT_TRUE(std::all_of(s.begin() + sca.GetLength(), s.end() - 1, upperHex));
        }
    }
}

TEST(MessageProperties, SeptetCountFollowsTheExtensionTable)
{
    RandomInput random(7);
    for (int round = 0; round < 500; ++round) {
        const CString text = random.AnyText(random.Between(0, 300));
        int escaped = 0;
        for (char c : std::string_view("^{}\\[~]|\x88\f")) // \f: the page break
            escaped += static_cast<int>(std::count(text.str().begin(), text.str().end(), c));
        EXPECT_EQ(CMessage::CountSeptets(text), text.GetLength() + escaped);
        EXPECT_EQ(CMessage::Encode7Bit(text).GetLength(), 2 * ((7 * CMessage::CountSeptets(text) + 7) / 8));
        EXPECT_EQ(CMessage::EncodeUcs2(text).GetLength(), 4 * text.GetLength());
    }
}

// The packer gives the same octets as packing bit texts one septet at a
// time, whatever the length modulo 8 (the fill of the last octet included).
TEST(MessageProperties, PackingMatchesTheBitTextMethod)
{
    RandomInput random(11);
    for (int length = 0; length <= 200; ++length) {
        const CString text = random.TextFrom(kSameCode, length);
        const std::vector<int> septets(text.str().begin(), text.str().end());
        EXPECT_EQ(CMessage::Encode7Bit(text), PackAsBitTexts(septets)) << text.str();
    }
}

} // namespace
