// PDU texts read back by the phone simulator's decoder: every character
// with a GSM or UCS2 form comes back as sent, single or in parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdu/message.h"
#include "pdu_test_util.h"
#include "sim/pdu_decode.h"

namespace {

using namespace pdu_test;

const CString kSca = "00";

// What a recipient of a 7-bit message sees: "?" for a character without a
// GSM form, a plain space for the no-break space.
std::string SeenIn7Bit(const CString& text)
{
    std::string seen;
    for (char c : text.str()) {
        if (!CMessage::FitsGsm7Bit(CString(std::string(1, c))))
            seen += '?';
        else if (c == '\xA0')
            seen += ' ';
        else
            seen += c;
    }
    return Cp1251ToUtf8(seen);
}

std::string Expected(const CString& text, bool ucs2) { return ucs2 ? Cp1251ToUtf8(text.str()) : SeenIn7Bit(text); }

TEST(MessageRoundTrip, SingleMessagesDecodeToTheSentText)
{
    RandomInput random(5);
    for (int round = 0; round < 1000; ++round) {
        const bool ucs2 = round % 2 == 1;
        const CString number = random.Digits(random.Between(1, 20));
        const CString text = random.AnyText(random.Between(0, ucs2 ? 70 : 80));
        const CString pdu =
            ucs2 ? CMessage::MakePduUcs2(kSca, number, text) : CMessage::MakePdu7Bit(kSca, number, text);
        const sim::DecodedSubmit d = sim::DecodeSubmit(WithoutCtrlZ(pdu));
        SCOPED_TRACE(pdu.str());
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.text, Expected(text, ucs2));
        EXPECT_EQ(d.number, number.str());
        EXPECT_EQ(d.firstOctet, 0x11);
        EXPECT_EQ(d.dataCoding, ucs2 ? 0x08 : 0x00);
        EXPECT_EQ(d.validity, 0xAA);
        EXPECT_EQ(d.userDataLength, ucs2 ? 2 * text.GetLength() : CMessage::CountSeptets(text));
        EXPECT_EQ(d.tpduOctets, CmgsCount(pdu, kSca));
        EXPECT_FALSE(d.concatenated);
    }
}

TEST(MessageRoundTrip, PartsDecodeAndJoinToTheSentText)
{
    // Extension-table characters are frequent, so escapes fall on part edges.
    const std::string alphabet = "abc XYZ 019 {}[]~|^\\ @$_ " + Utf8ToCp1251("€§Жё«»№");
    RandomInput random(9);
    for (int round = 0; round < 200; ++round) {
        const bool ucs2 = round % 2 == 1;
        const CString text = random.TextFrom(alphabet, random.Between(ucs2 ? 71 : 130, ucs2 ? 400 : 800));
        const int reference = random.Between(0, 255);
        const std::vector<CString> pdus = CMessage::MakePdus(kSca, "79210000000", text, ucs2, reference);
        SCOPED_TRACE(text.str());
        ASSERT_EQ(static_cast<int>(pdus.size()), CMessage::CountParts(text, ucs2));

        std::string joined;
        for (size_t k = 0; k < pdus.size(); ++k) {
            const sim::DecodedSubmit d = sim::DecodeSubmit(WithoutCtrlZ(pdus[k]));
            ASSERT_TRUE(d.ok) << d.error;
            const bool single = pdus.size() == 1;
            EXPECT_EQ(d.firstOctet, single ? 0x11 : 0x51);
            EXPECT_EQ(d.concatenated, !single);
            if (!single) {
                EXPECT_EQ(d.concatReference, reference);
                EXPECT_EQ(d.concatTotal, static_cast<int>(pdus.size()));
                EXPECT_EQ(d.concatSequence, static_cast<int>(k + 1));
            }
            EXPECT_LE(d.userDataLength, ucs2 ? 140 : 160);
            EXPECT_EQ(d.tpduOctets, CmgsCount(pdus[k], kSca));
            joined += d.text;
        }
        EXPECT_EQ(joined, Expected(text, ucs2));
    }
}

} // namespace
