// Splitting a long text into concatenated SMS: where the parts break, what
// each part's header and length say, and when a text is too long to number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdu/message.h"
#include "pdu_test_util.h"
#include "tests/support/log_lines.h"

namespace {

using namespace pdu_test;

const CString kSca = "00";
const CString kNumber = "79210000000";
const std::string kSubmitHead = "0051000B919712000000F000"; // sca to TP-PID, TP-UDHI set

std::string Chars(char c, int count) { return std::string(static_cast<size_t>(count), c); }

struct SplitCase {
    const char* label;
    std::string text; // 1251
    bool ucs2;
    std::vector<int> partLengths; // TP-UDL of each part; empty: one plain SMS
};

std::vector<SplitCase> SplitCases()
{
    const std::string ya = Utf8ToCp1251("я");
    // clang-format off
    return {
        {"160 septets fit one SMS", Chars('a', 160), false, {}},
        {"80 escaped characters fit one SMS", Chars('{', 80), false, {}},
        {"161 septets", Chars('a', 161), false, {160, 15}},
        {"two full parts", Chars('a', 306), false, {160, 160}},
        {"one past two full parts", Chars('a', 307), false, {160, 160, 8}},
        {"escape would be the 153rd septet", Chars('a', 152) + "{" + Chars('b', 10), false, {159, 19}},
        {"escape ends the part exactly", Chars('a', 151) + "{" + Chars('b', 10), false, {160, 17}},
        {"81 escaped characters", Chars('{', 81), false, {159, 17}},
        {"70 UCS2 characters fit one SMS", Repeat(ya, 70), true, {}},
        {"71 UCS2 characters", Repeat(ya, 71), true, {140, 14}},
        {"134 UCS2 characters", Repeat(ya, 134), true, {140, 140}},
        {"135 UCS2 characters", Repeat(ya, 135), true, {140, 140, 8}},
    };
    // clang-format on
}

int UdlOf(const CString& pdu) { return std::stoi(pdu.str().substr(kSca.GetLength() + 26, 2), nullptr, 16); }

TEST(LongMessage, PartsBreakAtTheBoundaries)
{
    for (const SplitCase& c : SplitCases()) {
        SCOPED_TRACE(c.label);
        const CString text(c.text);
        const std::vector<CString> pdus = CMessage::MakePdus(kSca, kNumber, text, c.ucs2, 42);
        if (c.partLengths.empty()) {
            ASSERT_EQ(pdus.size(), 1u);
            EXPECT_EQ(pdus[0],
                      c.ucs2 ? CMessage::MakePduUcs2(kSca, kNumber, text) : CMessage::MakePdu7Bit(kSca, kNumber, text));
            EXPECT_EQ(CMessage::CountParts(text, c.ucs2), 1);
            continue;
        }
        ASSERT_EQ(pdus.size(), c.partLengths.size());
        EXPECT_EQ(CMessage::CountParts(text, c.ucs2), static_cast<int>(pdus.size()));
        for (size_t k = 0; k < pdus.size(); ++k)
            EXPECT_EQ(UdlOf(pdus[k]), c.partLengths[k]) << "part " << k + 1;
    }
}

TEST(LongMessage, EachPartCarriesTheConcatenationHeader)
{
    const CString text(Chars('a', 400)); // 153 + 153 + 94 septets
    const std::vector<CString> pdus = CMessage::MakePdus(kSca, kNumber, text, false, 0x1234);
    ASSERT_EQ(pdus.size(), 3u);
    const int udl[] = {160, 160, 101};
    for (int k = 0; k < 3; ++k) {
        const std::string expectedHead =
            kSubmitHead + "00AA" + CMessage::ByteToHex(udl[k]).str() + "0500033403" + CMessage::ByteToHex(k + 1).str();
        EXPECT_EQ(pdus[k].str().substr(0, expectedHead.size()), expectedHead) << "part " << k + 1;
        EXPECT_EQ(pdus[k].str().back(), kCtrlZ);
        EXPECT_EQ(CmgsCount(pdus[k], kSca), 14 + 6 + (7 * (udl[k] - 7) + 1 + 7) / 8);
    }
}

// After the six header octets one fill bit puts the first character on a
// septet boundary; the text then packs as usual.
TEST(LongMessage, SevenBitPartsStartAfterOneFillBit)
{
    const std::string text = Chars('x', 152) + "{Hello}" + Chars('y', 20); // "{" moves on
    const std::vector<CString> pdus = CMessage::MakePdus(kSca, kNumber, CString(text), false, 7);
    ASSERT_EQ(pdus.size(), 2u);
    std::vector<int> first(152, 'x');
    std::vector<int> second = {0x1B, 0x28, 'H', 'e', 'l', 'l', 'o', 0x1B, 0x29};
    second.insert(second.end(), 20, 'y');
    const size_t userDataAt = kSca.GetLength() + 28 + 12; // fields, then the header
    EXPECT_EQ(pdus[0].str().substr(userDataAt), PackAsBitTexts(first, 1).str() + kCtrlZ);
    EXPECT_EQ(pdus[1].str().substr(userDataAt), PackAsBitTexts(second, 1).str() + kCtrlZ);
}

TEST(LongMessage, UcsPartsHoldTheCodesAfterTheHeader)
{
    const CString text = Cp(Repeat("Ж", 69) + "№!");
    const std::vector<CString> pdus = CMessage::MakePdus(kSca, kNumber, text, true, 300);
    ASSERT_EQ(pdus.size(), 2u);
    EXPECT_EQ(pdus[0].str(), "0051000B919712000000F00008AA8C"
                             "0500032C0201" +
                                 Repeat("0416", 67) + kCtrlZ);
    EXPECT_EQ(pdus[1].str(), "0051000B919712000000F00008AA0E"
                             "0500032C0202"
                             "0416041621160021" +
                                 std::string(1, kCtrlZ));
}

// Lengths on air: septets, or UTF-16 code units. The most 255 parts carry
// is less than 255 full parts by what the pairs that moved on left empty.
TEST(LongMessage, AtMost255PartsCanBeNumbered)
{
    struct Limit {
        const char* label;
        std::u32string text;
        bool ucs2;
        int parts;
        int onAir;
        int most;
    };
    // clang-format off
    const std::vector<Limit> cases = {
        {"255 full 7-bit parts", std::u32string(255 * 153, 'a'), false, 255, 39015, 39015},
        {"one septet more", std::u32string(255 * 153 + 1, 'a'), false, 256, 39016, 39015},
        {"escapes: 76 pairs a part", std::u32string(30000, '{'), false, 395, 60000, 255 * 152},
        {"255 full UCS2 parts", U(Repeat("я", 255 * 67)), true, 255, 17085, 17085},
        {"one UCS2 character more", U(Repeat("я", 255 * 67 + 1)), true, 256, 17086, 17085},
        {"surrogate pairs: 33 a part", U(Repeat("😀", 255 * 33 + 1)), true, 256, 16832, 255 * 66},
        {"short 7-bit text", U"Hi", false, 1, 2, 39015},
    };
    // clang-format on
    for (const Limit& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(CMessage::CountParts(c.text, c.ucs2), c.parts);
        EXPECT_EQ(CMessage::OnAirLength(c.text, c.ucs2), c.onAir);
        EXPECT_EQ(CMessage::MaxOnAirLength(c.text, c.ucs2), c.most);
        const size_t made = CMessage::MakePdus(kSca, kNumber, c.text, c.ucs2, 1).size();
        EXPECT_EQ(made, c.parts <= 255 ? static_cast<size_t>(c.parts) : 0u);
        const CString refusal = CMessage::LengthRefusal(c.text, c.ucs2);
        if (c.parts <= 255)
            EXPECT_TRUE(refusal.IsEmpty()) << refusal.str();
        else
            EXPECT_EQ(Cp1251ToUtf8(refusal.str()), testing_support::TooLongLine(c.onAir, c.most));
    }
}

} // namespace
