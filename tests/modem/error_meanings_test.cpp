// The meanings of the phone's error results.
#include <gtest/gtest.h>

#include <string>

#include "modem/error_meanings.h"
#include "tests/support/run_command.h"

namespace {

using testing_support::Ansi;

struct MeaningCase {
    std::string line;
    std::string meaning; // UTF-8; empty: none
};

class Meaning : public ::testing::TestWithParam<MeaningCase> {};

TEST_P(Meaning, ComesFromTheCodeAlone)
{
    EXPECT_EQ(ErrorMeaning(GetParam().line.c_str()).str(), Ansi(GetParam().meaning));
}

INSTANTIATE_TEST_SUITE_P(Lines, Meaning,
                         ::testing::Values(MeaningCase{"+CMS ERROR: 330", "адрес сервисного центра неизвестен"},
                                           MeaningCase{"+CMS ERROR: 304", "неверный параметр режима PDU"},
                                           MeaningCase{"+CME ERROR: 11", "требуется PIN-код SIM-карты"},
                                           MeaningCase{"+CME ERROR:10", "SIM-карта не вставлена"},
                                           MeaningCase{"+CMS ERROR: 500 ", "неизвестная ошибка"},
                                           MeaningCase{"ERROR", ""}, MeaningCase{"+CMS ERROR: 999", ""},
                                           MeaningCase{"+CME ERROR: 9", ""},
                                           MeaningCase{"+CMS ERROR: SMSC address unknown", ""},
                                           MeaningCase{"+CMS ERROR: 33O", ""}, MeaningCase{"+CMS ERROR: ", ""}));

TEST(Meaning, EveryCodeAPhoneGivesToTheDialogueIsKnownAndReadableIn1251)
{
    const auto check = [](const std::string& kind, int code) {
        const CString meaning = ErrorMeaning(("+" + kind + " ERROR: " + std::to_string(code)).c_str());
        EXPECT_FALSE(meaning.IsEmpty()) << kind << " " << code;
        EXPECT_EQ(meaning.Find('?'), -1) << kind << " " << code << ": a character without a 1251 form";
    };
    for (int code : {300, 301, 302, 303, 304, 305, 310, 311, 312, 313, 314, 315,
                     316, 317, 318, 320, 321, 322, 330, 331, 332, 340, 500})
        check("CMS", code);
    // TS 27.007 leaves 8, 9, 19, 28 and 29 unassigned.
    for (int code :
         {0,  1,  2,  3,  4,  5,  6,   7,   10,  11,  12,  13,  14,  15,  16,  17,  18,  20,  21,  22,  23,  24,
          25, 26, 27, 30, 31, 32, 100, 103, 106, 107, 111, 112, 113, 114, 115, 148, 257, 258, 259, 260, 261, 262})
        check("CME", code);
}

} // namespace
