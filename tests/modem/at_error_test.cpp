// The phone's error results: read once, and what the one table says of them.
#include <gtest/gtest.h>

#include <string>

#include "modem/at_error.h"
#include "tests/support/run_command.h"

namespace {

using testing_support::Ansi;

// The meaning a log line gives the result; empty for none.
CString ErrorMeaning(const std::string& line)
{
    const auto error = ParseAtError(line);
    return error ? MeaningText(*error) : CString();
}

bool IsTemporaryRefusal(const std::string& line)
{
    const auto error = ParseAtError(line);
    return error && MeaningOf(*error).temporary;
}

struct MeaningCase {
    std::string line;
    std::string meaning; // UTF-8; empty: none
};

class Meaning : public ::testing::TestWithParam<MeaningCase> {};

TEST_P(Meaning, ComesFromTheCodeAlone) { EXPECT_EQ(ErrorMeaning(GetParam().line).str(), Ansi(GetParam().meaning)); }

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
        const CString meaning = ErrorMeaning("+" + kind + " ERROR: " + std::to_string(code));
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

namespace {

// Which error results refuse for now only (exit 7): the standard's
// transient states of the phone, its SIM and the network, in numeric and
// verbose form; everything else is a refusal a retry meets again.
TEST(TemporaryRefusal, TableOfResults)
{
    struct Case {
        const char* line;
        bool forNow;
    };
    // clang-format off
    const Case cases[] = {
        {"+CMS ERROR: 331", true},   // no network service
        {"+CMS ERROR: 332", true},   // network timeout
        {"+CMS ERROR: 314", true},   // SIM busy
        {"+CMS ERROR: 301", true},   // SMS service of ME reserved
        {"+CMS ERROR: 41", true},    // temporary failure
        {"+CMS ERROR: 42", true},    // congestion
        {"+CMS ERROR: 47", true},    // resources unavailable
        {"+CMS ERROR: 38", true},    // network out of order
        {"+CMS ERROR: 192", true},   // SC busy
        {"+CMS ERROR:331 ", true},
        {"+CME ERROR: 14", true},    // SIM busy
        {"+CME ERROR: 30", true},    // no network service
        {"+CME ERROR: 31", true},    // network timeout
        {"+CME ERROR: 32", true},    // emergency calls only
        {"+CME ERROR: 258", true},   // retry operation
        {"+CME ERROR: no network service", true},
        {"+CME ERROR: SIM busy", true},
        {"+CME ERROR: Network Timeout", true},
        // Permanent: a retry of the same call meets them again.
        {"+CMS ERROR: 1", false},    // unassigned number
        {"+CMS ERROR: 330", false},  // SMSC address unknown
        {"+CMS ERROR: 310", false},  // SIM not inserted
        {"+CMS ERROR: 500", false},  // unknown error
        {"+CMS ERROR: 30", false},   // unknown subscriber (an RP cause, not the CME code 30)
        {"+CME ERROR: 11", false},   // SIM PIN required
        {"+CME ERROR: 331", false},  // not a CME code
        {"+CMS ERROR: 3310", false},
        {"+CMS ERROR: no network service", false}, // TS 27.005 gives no verbose texts
        {"+CME ERROR: SIM busy now", false},
        {"ERROR", false},
        {"", false},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(IsTemporaryRefusal(c.line), c.forNow) << c.line;
}

} // namespace

namespace {

// An error result read into its family, code and verbose text; and which of
// them ask for the PIN or say what the SIM wants.
TEST(AtError, IsReadOnceIntoFamilyCodeAndText)
{
    using Family = AtError::Family;
    struct Case {
        const char* line;
        bool error;
        Family family;
        int code;
        const char* text;
        SimTrouble sim;
    };
    // clang-format off
    const Case cases[] = {
        {"+CMS ERROR: 311", true, Family::Cms, 311, "", SimTrouble::WantsPin},
        {"+CME ERROR: 11", true, Family::Cme, 11, "", SimTrouble::WantsPin},
        {"+CME ERROR: SIM PIN required", true, Family::Cme, -1, "SIM PIN required", SimTrouble::WantsPin},
        {"+CME ERROR: sim puk required", true, Family::Cme, -1, "sim puk required", SimTrouble::WantsPuk},
        {"+CME ERROR: 12", true, Family::Cme, 12, "", SimTrouble::WantsPuk},
        {"+CME ERROR: 10", true, Family::Cme, 10, "", SimTrouble::Absent},
        {"+CME ERROR: 14", true, Family::Cme, 14, "", SimTrouble::NotReady},
        {"+CMS ERROR: 33O", true, Family::Cms, -1, "33O", SimTrouble::None},
        {"+CMS ERROR: 12345", true, Family::Cms, -1, "12345", SimTrouble::None},
        {"+EXT ERROR: 3", true, Family::Ext, 3, "", SimTrouble::None},
        {"ERROR", true, Family::Plain, -1, "ERROR", SimTrouble::None},
        {"NO CARRIER", true, Family::Plain, -1, "NO CARRIER", SimTrouble::None},
        {"OK", false, Family::Plain, -1, "", SimTrouble::None},
        {"+CMGS: 3", false, Family::Plain, -1, "", SimTrouble::None},
    };
    // clang-format on
    for (const Case& c : cases) {
        const auto error = ParseAtError(c.line);
        ASSERT_EQ(error.has_value(), c.error) << c.line;
        if (!error)
            continue;
        EXPECT_EQ(error->family, c.family) << c.line;
        EXPECT_EQ(error->code, c.code) << c.line;
        EXPECT_EQ(error->text, c.text) << c.line;
        EXPECT_EQ(MeaningOf(*error).sim, c.sim) << c.line;
    }
}

} // namespace
