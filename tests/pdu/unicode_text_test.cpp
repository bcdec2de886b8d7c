// Texts of every script, as Unicode: which coding each gets, what it takes
// on air, how many parts, and the text the phone simulator's decoder reads
// back from the parts, byte for byte in UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdu/message.h"
#include "pdu_test_util.h"
#include "sim/pdu_decode.h"

namespace {

using namespace pdu_test;

const CString kSca = "00";
const CString kNumber = "79210000000";

// Every character of the default alphabet but the escape, in septet order.
const std::string kDefaultAlphabet = "@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
                                     "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà";
const std::string kExtensionTable = "\f^{}\\[~]|€";

struct TextCase {
    const char* label;
    std::string text; // UTF-8
    bool ucs2;        // the coding the text needs
    int onAir;        // septets or UTF-16 code units
    int parts;
};

std::vector<TextCase> TextCases()
{
    // clang-format off
    return {
        {"Western European", "Straße ñ é £5 café Øre Åsa Ægir", false, 31, 1},
        {"French ê has no GSM form", "Ça va? Où êtes-vous?", true, 20, 1},
        {"Polish", "Zażółć gęślą jaźń", true, 17, 1},
        {"Greek capitals of the GSM alphabet", "ΔΦΓΛΩΠΨΣΘΞ", false, 10, 1},
        {"Greek capitals that look Latin", "ΑΒΕ", true, 3, 1},
        {"Greek small letters", "αβγδ ωψ", true, 7, 1},
        {"Kazakh", "Сәлем, әлем! Қазақстан", true, 22, 1},
        {"Ukrainian", "Їжак, ґанок, Європа", true, 19, 1},
        {"CJK", "你好，世界", true, 5, 1},
        {"CJK beyond the BMP", "𠀀𪚥", true, 4, 1},
        {"emoji", "Привет 😀", true, 9, 1},
        {"flag", "🇷🇺", true, 4, 1},
        {"skin tone", "👍🏽", true, 4, 1},
        {"joined family", "👨‍👩‍👧", true, 8, 1},
        {"whole default alphabet", kDefaultAlphabet, false, 127, 1},
        {"whole extension table", kExtensionTable, false, 20, 1},
        {"both tables, 147 septets", kDefaultAlphabet + kExtensionTable, false, 147, 1},
        {"160 septets of escape pairs", Repeat("€", 80), false, 160, 1},
        {"161 septets of escape pairs", Repeat("€", 80) + "a", false, 161, 2},
        {"161 septets, last an escape pair", Repeat("a", 159) + "|", false, 161, 2},
        {"70 units of surrogate pairs", Repeat("😀", 35), true, 70, 1},
        {"71 units of surrogate pairs", Repeat("😀", 35) + "a", true, 71, 2},
        {"71 units, last a surrogate pair", Repeat("ж", 69) + "😀", true, 71, 2},
        {"escape pair across a part boundary", Repeat("a", 152) + "€" + Repeat("b", 10), false, 164, 2},
        {"surrogate pair across a part boundary", Repeat("a", 66) + Repeat("😀", 3), true, 72, 2},
        {"67 pairs: 33, 33 and one", Repeat("😀", 67), true, 134, 3},
    };
    // clang-format on
}

// What the recipient reads of a 7-bit text: a no-break space as a space.
std::string Readable(const std::string& utf8, bool ucs2)
{
    if (ucs2)
        return utf8;
    std::string out;
    for (size_t at = 0; at < utf8.size();) {
        if (utf8.compare(at, 2, "\u00A0") == 0) {
            out += ' ';
            at += 2;
        } else {
            out += utf8[at++];
        }
    }
    return out;
}

// Decodes the parts with the simulator's decoder, checks what every part
// must hold, and returns the joined text.
std::string DecodedParts(const std::vector<CString>& pdus, bool ucs2)
{
    std::string joined;
    for (size_t k = 0; k < pdus.size(); ++k) {
        const sim::DecodedSubmit d = sim::DecodeSubmit(WithoutCtrlZ(pdus[k]));
        EXPECT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.dataCoding, ucs2 ? 0x08 : 0x00);
        EXPECT_EQ(d.concatenated, pdus.size() > 1);
        if (pdus.size() > 1) {
            EXPECT_EQ(d.concatTotal, static_cast<int>(pdus.size()));
            EXPECT_EQ(d.concatSequence, static_cast<int>(k + 1));
        }
        EXPECT_EQ(d.tpduOctets, CmgsCount(pdus[k], kSca));
        joined += d.text;
    }
    return joined;
}

TEST(UnicodeText, CodingLengthPartsAndTheTextReadBack)
{
    for (const TextCase& c : TextCases()) {
        SCOPED_TRACE(c.label);
        const std::u32string text = U(c.text);
        EXPECT_EQ(CMessage::FitsGsm7Bit(text), !c.ucs2);
        EXPECT_EQ(CMessage::OnAirLength(text, c.ucs2), c.onAir);
        EXPECT_EQ(CMessage::CountParts(text, c.ucs2), c.parts);
        const std::vector<CString> pdus = CMessage::MakePdus(kSca, kNumber, text, c.ucs2, 77);
        ASSERT_EQ(static_cast<int>(pdus.size()), c.parts);
        EXPECT_EQ(DecodedParts(pdus, c.ucs2), c.text);
    }
}

// The on-air units of each part of a text split at a pair: the pair moves
// on whole, its part ends one unit short.
TEST(UnicodeText, PairsMoveOnWholeToTheNextPart)
{
    struct Split {
        const char* label;
        std::string text;
        bool ucs2;
        std::vector<int> udl;
    };
    // clang-format off
    const std::vector<Split> cases = {
        // 7 header septets + 152, then the escape pair and ten letters.
        {"escape pair", Repeat("a", 152) + "€" + Repeat("b", 10), false, {159, 19}},
        // 6 header octets + 66 units (132 octets), then three pairs.
        {"surrogate pair", Repeat("a", 66) + Repeat("😀", 3), true, {138, 18}},
        {"only pairs", Repeat("😀", 36), true, {138, 18}},
    };
    // clang-format on
    for (const Split& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<CString> pdus = CMessage::MakePdus(kSca, kNumber, U(c.text), c.ucs2, 1);
        ASSERT_EQ(pdus.size(), c.udl.size());
        for (size_t k = 0; k < pdus.size(); ++k)
            EXPECT_EQ(sim::DecodeSubmit(WithoutCtrlZ(pdus[k])).userDataLength, c.udl[k]) << "part " << k + 1;
    }
}

TEST(UnicodeText, WorkedExamplesByteForByte)
{
    const std::string head = "0011000B919712000000F000";
    // A smiling face: one surrogate pair, four octets.
    EXPECT_EQ(CMessage::MakePduUcs2(kSca, kNumber, U("😀")).str(), head + "08AA04D83DDE00" + kCtrlZ);
    // "Да 🇷🇺": two letters, a space and two regional indicators.
    EXPECT_EQ(CMessage::MakePduUcs2(kSca, kNumber, U("Да 🇷🇺")).str(),
              head + "08AA0E041404300020D83CDDF7D83CDDFA" + kCtrlZ);
    // GSM letters that 1251 lacks, packed as their septets.
    EXPECT_EQ(CMessage::MakePdu7Bit(kSca, kNumber, U("Straße £")).str(),
              head + "00AA08" + PackAsBitTexts({'S', 't', 'r', 'a', 0x1E, 'e', ' ', 0x01}).str() + kCtrlZ);
    EXPECT_EQ(CMessage::MakePdu7Bit(kSca, kNumber, U("ΔΩ\f")).str(),
              head + "00AA04" + PackAsBitTexts({0x10, 0x15, 0x1B, 0x0A}).str() + kCtrlZ);
}

TEST(UnicodeText, RandomTextsReadBackWholeInEitherCoding)
{
    RandomInput random(17);
    for (int round = 0; round < 300; ++round) {
        const std::u32string text = random.AnyUnicode(random.Between(0, 300));
        const bool ucs2 = !CMessage::FitsGsm7Bit(text) || round % 3 == 0;
        const std::vector<CString> pdus = CMessage::MakePdus(kSca, kNumber, text, ucs2, round);
        SCOPED_TRACE(UnicodeToUtf8(text));
        ASSERT_EQ(static_cast<int>(pdus.size()), CMessage::CountParts(text, ucs2));
        EXPECT_EQ(DecodedParts(pdus, ucs2), Readable(UnicodeToUtf8(text), ucs2));
    }
}

} // namespace
