// The decoder is the simulator's judge of every PDU the client sends, so its
// vectors come from outside the project's encoder: hand-packed septets, the
// worked examples of the message format, and concatenation headers.
#include "sim/pdu_decode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct ValidCase {
    const char* name;
    const char* pdu;
    const char* number;
    sim::Coding coding;
    int udl;
    const char* text;
    int concatRef, concatTotal, concatSeq; // 0 when not concatenated
};

// clang-format off
const ValidCase kValid[] = {
    // Spare bits of the last octet set (0x86): they carry nothing.
    {"hello", "0011000B919712000000F00000AA05C8329BFD86", "79210000000", sim::Coding::Gsm7, 5, "Hello", 0, 0, 0},
    {"extension table", "0011000B919712000000F00000AA0B1BDEA6BCF16D7AA0F71A", "79210000000", sim::Coding::Gsm7, 11,
     "[\u20AC]~ ok", 0, 0, 0},
    {"ucs2", "0011000B919712000000F00008AA0C041F04400438043204350442", "79210000000", sim::Coding::Ucs2, 12,
     "\u041F\u0440\u0438\u0432\u0435\u0442", 0, 0, 0},
    {"empty text", "0011000B919712000000F00000AA00", "79210000000", sim::Coding::Gsm7, 0, "", 0, 0, 0},
    // 6 header octets, one fill bit, the text from septet 7 on.
    {"7-bit part, 8-bit reference", "0051000B919712000000F00000AA16050003A70302A061391D44BFBF75A00D0ABF4901",
     "79210000000", sim::Coding::Gsm7, 22, "Part two: {x}", 0xA7, 3, 2},
    // 7 header octets: no fill bits; odd number, 16-bit reference.
    {"7-bit part, 16-bit reference", "00510005912143F50000AA1206080412340201E8329BFD4697D9EC37", "12345",
     sim::Coding::Gsm7, 18, "hellohello", 0x1234, 2, 1},
    // A surrogate pair in UCS2 (UTF-16) decodes to one character.
    {"ucs2 part with surrogates", "0051000B919712000000F00008AA10050003090202041404300020D83DDE00", "79210000000",
     sim::Coding::Ucs2, 16, "\u0414\u0430 \U0001F600", 9, 2, 2},
    {"8-bit as hex", "0011000B919712000000F00004AA03DEAD01", "79210000000", sim::Coding::EightBit, 3, "DEAD01", 0, 0, 0},
};
// clang-format on

TEST(DecodeSubmit, DecodesFieldsAndText)
{
    for (const auto& c : kValid) {
        SCOPED_TRACE(c.name);
        sim::DecodedSubmit d = sim::DecodeSubmit(c.pdu);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.number, c.number);
        EXPECT_EQ(d.coding, c.coding);
        EXPECT_EQ(d.userDataLength, c.udl);
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.concatenated, c.concatTotal != 0);
        EXPECT_EQ(d.concatReference, c.concatRef);
        EXPECT_EQ(d.concatTotal, c.concatTotal);
        EXPECT_EQ(d.concatSequence, c.concatSeq);
        EXPECT_EQ(d.scaOctets, 1);
        EXPECT_EQ(d.tpduOctets, static_cast<int>(std::string(c.pdu).size() / 2 - 1));
        EXPECT_EQ(d.validityFormat, 2);
        EXPECT_EQ(d.validity, 0xAA);
    }
}

// Septets packed by hand, lowest bit first, the spare bits zero.
std::string PackedSeptets(const std::vector<int>& septets)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::vector<int> octets((septets.size() * 7 + 7) / 8, 0);
    for (size_t i = 0; i < septets.size(); ++i)
        for (int bit = 0; bit < 7; ++bit)
            if (septets[i] & (1 << bit))
                octets[(i * 7 + bit) / 8] |= 1 << ((i * 7 + bit) % 8);
    std::string hex;
    for (int o : octets) {
        hex += kHex[o >> 4];
        hex += kHex[o & 0x0F];
    }
    return hex;
}

std::string SevenBitPdu(const std::vector<int>& septets)
{
    char udl[3];
    std::snprintf(udl, sizeof udl, "%02X", static_cast<unsigned>(septets.size()));
    return std::string("0011000B919712000000F00000AA") + udl + PackedSeptets(septets);
}

// TS 23.038 6.2.1 and 6.2.1.1, as the recipient's phone shows them.
TEST(DecodeSubmit, EveryCharacterOfTheDefaultAndExtensionTables)
{
    std::vector<int> everySeptet;
    for (int septet = 0; septet < 128; ++septet)
        if (septet != 0x1B)
            everySeptet.push_back(septet);
    sim::DecodedSubmit d = sim::DecodeSubmit(SevenBitPdu(everySeptet));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.text, "@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
                      "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà");

    const std::vector<int> extension = {0x1B, 0x0A, 0x1B, 0x14, 0x1B, 0x28, 0x1B, 0x29, 0x1B, 0x2F,
                                        0x1B, 0x3C, 0x1B, 0x3D, 0x1B, 0x3E, 0x1B, 0x40, 0x1B, 0x65};
    d = sim::DecodeSubmit(SevenBitPdu(extension));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.text, "\f^{}\\[~]|€");

    // An escape to a character the table lacks shows the default-table
    // character; an escape to a further table, or at the end, a space.
    d = sim::DecodeSubmit(SevenBitPdu({0x1B, 0x41, 0x1B, 0x1B, 'b', 0x1B}));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.text, "A b ");
}

// UTF-16: a pair of surrogates is one character in UTF-8; a lone surrogate,
// which no phone shows as a character, is the replacement character.
TEST(DecodeSubmit, Ucs2SurrogatesBecomeUtf8)
{
    const struct {
        const char* name;
        const char* userData;
        const char* text;
        // clang-format off
    } cases[] = {
        {"flag", "D83CDDF7D83CDDFA", "🇷🇺"},
        {"beyond the BMP", "D840DC00D869DEA5", "𠀀𪚥"},
        {"skin tone", "D83DDC4DD83CDFFD", "👍🏽"},
        {"high surrogate at the end", "0041D83D", "A\uFFFD"},
        {"low surrogate alone", "DE000042", "\uFFFDB"},
        {"two high surrogates", "D83DD83DDE00", "\uFFFD😀"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char udl[3];
        std::snprintf(udl, sizeof udl, "%02X", static_cast<unsigned>(std::string(c.userData).size() / 2));
        sim::DecodedSubmit d = sim::DecodeSubmit(std::string("0011000B919712000000F00008AA") + udl + c.userData);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.text, c.text);
    }
}

TEST(DecodeSubmit, ReadsEveryHeaderField)
{
    // Service centre +79168999100, TP-MR 0x2A, national number, PID 0x00, no validity period.
    sim::DecodedSubmit d = sim::DecodeSubmit("07919761989901F001"
                                             "2A"
                                             "0A81"
                                             "8912345678"
                                             "0000"
                                             "02"
                                             "C834");
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.scaOctets, 8);
    EXPECT_EQ(d.serviceCentre, "79168999100");
    EXPECT_EQ(d.tpduOctets, 14);
    EXPECT_EQ(d.firstOctet, 0x01);
    EXPECT_EQ(d.messageReference, 0x2A);
    EXPECT_EQ(d.typeOfAddress, 0x81);
    EXPECT_EQ(d.number, "9821436587");
    EXPECT_EQ(d.validityFormat, 0);
    EXPECT_EQ(d.validity, -1);
    EXPECT_EQ(d.text, "Hi");
}

TEST(DecodeSubmit, FullLengthMessagesAtTheLimit)
{
    std::string septets160 = "0011000B919712000000F00000AAA0";
    for (int i = 0; i < 20; ++i)
        septets160 += "C3E170381C0E87"; // 8 x 'C' per 7 octets
    sim::DecodedSubmit d = sim::DecodeSubmit(septets160);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.text, std::string(160, 'C'));
    EXPECT_EQ(d.tpduOctets, 154);

    std::string octets140 = "0011000B919712000000F00008AA8C";
    for (int i = 0; i < 70; ++i)
        octets140 += "0434";
    d = sim::DecodeSubmit(octets140);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.tpduOctets, 154);
}

TEST(DecodeSubmit, RefusesMalformedPdus)
{
    const struct {
        const char* name;
        std::string pdu;
        // clang-format off
    } cases[] = {
        {"empty", ""},
        {"odd length", "0011000B919712000000F00000AA05C8329BFD8"},
        {"letter x", "0011000B919712000000F00000AA05C8329BFDx6"},
        {"trailing CR LF", "0011000B919712000000F00000AA05C8329BFD86\r\n"},
        {"plus in the number", "0011000C917+2901000000000000AA05C8329BFD86"},
        {"user data short of TP-UDL", "0011000B919712000000F00000AA06C8329BFD86"},
        {"user data beyond TP-UDL", "0011000B919712000000F00000AA04C8329BFD86"},
        {"ucs2 octets beyond TP-UDL", "0011000B919712000000F00008AA0A041F04400438043204350442"},
        {"161 septets", "0011000B919712000000F00000AAA1" + std::string(282, '1')},
        {"141 ucs2 octets", "0011000B919712000000F00008AA8D" + std::string(282, '1')},
        {"odd ucs2 length", "0011000B919712000000F00008AA03041F04"},
        {"SMS-DELIVER type", "0004000B919712000000F00000AA05C8329BFD86"},
        {"ends in the address", "0011000B919712"},
        {"part 4 of 3", "0051000B919712000000F00000AA0B050003A70304A061391D"},
        {"header longer than TP-UDL", "0051000B919712000000F00000AA020500"},
        {"service centre overruns", "0891"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::DecodedSubmit d = sim::DecodeSubmit(c.pdu);
        EXPECT_FALSE(d.ok);
        EXPECT_FALSE(d.error.empty());
    }
}

TEST(DecodeSubmit, DescribesRelativeValidity)
{
    EXPECT_EQ(sim::RelativeValidityText(0), "5 minutes");
    EXPECT_EQ(sim::RelativeValidityText(143), "12 hours");
    EXPECT_EQ(sim::RelativeValidityText(144), "12 hours 30 minutes");
    EXPECT_EQ(sim::RelativeValidityText(0xAA), "4 days");
    EXPECT_EQ(sim::RelativeValidityText(255), "63 weeks");
}

} // namespace
