#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "platform/codepage.h"

namespace {

// The system's own 1251 converter, as an independent check of our table.
std::string SystemCp1251ToUtf8(unsigned char byte)
{
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "no iconv";
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* inPtr = in;
    char* outPtr = out;
    size_t inLeft = 1, outLeft = sizeof out;
    const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    return rc == static_cast<size_t>(-1) ? std::string() : std::string(out, outPtr);
}

TEST(Cp1251, EveryByteAgreesWithTheSystemConverter)
{
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98)
            continue; // unassigned in 1251
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(Cp1251ToUtf8(one), SystemCp1251ToUtf8(static_cast<unsigned char>(b))) << "byte " << b;
    }
}

TEST(Cp1251, EveryAssignedByteRoundTrips)
{
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98)
            continue;
        EXPECT_EQ(UnicodeToCp1251(Cp1251ToUnicode(static_cast<unsigned char>(b))), b);
    }
    EXPECT_EQ(Cp1251ToUnicode(0x98), U'?');
}

TEST(Cp1251, Utf8ArgumentsBecome1251)
{
    struct Case {
        std::string raw;
        std::string expected;
    };
    // clang-format off
    const Case cases[] = {
        {"Hello", "Hello"},
        {"Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {"Ёж №5 «€»", "\xA8\xE6 \xB9\x35 \xAB\x88\xBB"},
        {"日本", "??"},                            // outside 1251
        {"\xCF\xF0\xE8", "\xCF\xF0\xE8"},          // not UTF-8: already 1251
        {"a\xC0\x80z", "a\xC0\x80z"},              // overlong: not UTF-8
        {"\xED\xA0\x80", "\xED\xA0\x80"},          // surrogate: not UTF-8
        {"", ""},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(ArgumentToCp1251(c.raw), c.expected) << c.raw;
}

TEST(Cp1251, ConsoleTextBackToUtf8)
{
    EXPECT_EQ(Cp1251ToUtf8("\xCF\xF0\xE8\xE2\xE5\xF2 100%"), "Привет 100%");
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8("\xA8\xB8\xB9")), "\xA8\xB8\xB9");
}

TEST(Utf8, Validation)
{
    EXPECT_TRUE(IsValidUtf8("plain"));
    EXPECT_TRUE(IsValidUtf8("смс 🙂"));
    EXPECT_FALSE(IsValidUtf8("\xFF"));
    EXPECT_FALSE(IsValidUtf8("\xD0"));             // cut short
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80")); // above U+10FFFF
}

// The message text keeps every character: UTF-8 as it is, anything else
// as code page 1251 bytes, like the other arguments.
TEST(Unicode, ArgumentsKeepEveryCharacter)
{
    struct Case {
        std::string raw;
        std::u32string expected;
    };
    // clang-format off
    const Case cases[] = {
        {"Straße ñ £", U"Straße ñ £"},
        {"Сәлем 日本 😀", U"Сәлем 日本 😀"},
        {"🇷🇺👍🏽", U"\U0001F1F7\U0001F1FA\U0001F44D\U0001F3FD"},
        {"\xCF\xF0\xE8\x98", U"При?"},            // not UTF-8: 1251 bytes
        {"\xED\xA0\x80", U"н\u00A0Ђ"},          // a surrogate is not UTF-8
        {"", U""},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(ArgumentToUnicode(c.raw), c.expected) << c.raw;
        if (IsValidUtf8(c.raw)) {
            EXPECT_EQ(UnicodeToUtf8(ArgumentToUnicode(c.raw)), c.raw);
        }
    }
}

// The Windows command line: pairs of surrogates are one character, a lone
// one is no character.
TEST(Unicode, Utf16PairsJoinAndLoneSurrogatesAreReplaced)
{
    EXPECT_EQ(Utf16ToUnicode(u"Да 😀🇷🇺"), U"Да 😀🇷🇺");
    EXPECT_EQ(Utf16ToUnicode(std::u16string{u'a', 0xD83D}), U"a\uFFFD");
    EXPECT_EQ(Utf16ToUnicode(std::u16string{0xDE00, u'b'}), U"\uFFFDb");
    EXPECT_EQ(Utf16ToUnicode(std::u16string{0xD83D, 0xD83D, 0xDE00}), U"\uFFFD😀");
    EXPECT_EQ(UnicodeToUtf8(std::u32string{0x10FFFF, 0xD800, 0x110000}), "\U0010FFFF\uFFFD\uFFFD");
    EXPECT_EQ(Utf8ToUnicode("a\xFF"
                            "b"),
              U"a\uFFFDb");
}

} // namespace

namespace {

// A text argument that is not valid UTF-8 is 1251 from an old script, or
// UTF-8 that was damaged: the rule is chosen from this table of real texts
// of both kinds. 1251 texts hold valid UTF-8 pairs only where a capital
// letter comes before ё, «, » or №; damaged UTF-8 holds a valid sequence
// for nearly every character.
TEST(DamagedUtf8, TableOfRealTexts)
{
    struct Case {
        const char* name;
        std::string raw;
        size_t damagedAt; // npos: taken as it is (UTF-8 or 1251)
    };
    const size_t kTaken = std::string_view::npos;
    const auto cp1251 = [](const std::string& utf8) { return Utf8ToCp1251(utf8); };
    const std::string privet = "Привет, мир";
    const std::string down = "Сервер недоступен";
    // clang-format off
    const Case cases[] = {
        // 1251 texts from old scripts.
        {"Petr", cp1251("Пётр, перезвони"), kTaken},
        {"PetrAlone", cp1251("Пётр"), kTaken},
        {"Fedor", cp1251("Фёдор Семёнович"), kTaken},
        {"AllCapsYo", cp1251("ЕЩЁ РАЗ: ЧЁРНЫЙ СПИСОК"), kTaken},
        {"ThreeNames", cp1251("АЛЁНА, ПЁТР, ФЁДОР"), kTaken},
        {"TwoPairs", cp1251("ВСЁ ЧЁ"), kTaken},
        {"Quotes", cp1251("ОАО «ГАЗПРОМ»: СВЯЗЬ ЕСТЬ"), kTaken},
        {"Number", cp1251("Заказ №123 «Ёлка» готов"), kTaken},
        {"Degrees", cp1251("Температура 45°C"), kTaken},
        {"Plain", cp1251("Сервер недоступен"), kTaken},
        {"LatinAndOneByte", "Hi \xd0", kTaken},
        // Whole UTF-8.
        {"Utf8", privet, kTaken},
        {"Ascii", "Backup failed", kTaken},
        // Damaged UTF-8: a stray byte, a sequence cut short or broken.
        {"StrayAtTheEnd", privet + "\xd0", 20},
        {"CutAtTheEnd", down.substr(0, down.size() - 1), 31},
        {"LeadLost", privet.substr(1), 0},
        {"StrayInside", privet.substr(0, 6) + "\xff" + privet.substr(6), 6},
        {"StrayInsideASequence", down.substr(0, 14) + "\xff" + down.substr(14), 13},
        {"ThreeByteCut", std::string("Готово ✓").substr(0, 15), 13},
        {"Latin1Byte", "Привет \xe9t\xe9", 13},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(DamagedUtf8Offset(c.raw), c.damagedAt) << c.name;
}

} // namespace
