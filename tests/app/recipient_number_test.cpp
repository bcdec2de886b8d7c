// The recipient's number: the forms people store, and the refusals that say
// what to write instead.
#include <gtest/gtest.h>

#include <string>

#include "app/recipient_number.h"
#include "tests/support/run_command.h"

namespace {

using testing_support::Ansi;

struct FormCase {
    std::string typed;
    std::string digits; // empty: refused
    std::string why;    // a piece of the refusal line (UTF-8)
};

TEST(RecipientNumber, FormsTable)
{
    // clang-format off
    const FormCase cases[] = {
        // Accepted: international form, with "+" and separators between digits.
        {"79210000000", "79210000000", ""},
        {"+79210000000", "79210000000", ""},
        {"+7 921 000-00-00", "79210000000", ""},
        {"+7 (921) 000-00-00", "79210000000", ""},
        {"7.921.000.00.00", "79210000000", ""},
        {"(7921) 0000000", "79210000000", ""},
        {"+44 20 7946 0958", "442079460958", ""},
        {"+1-212-555-0100", "12125550100", ""},
        {"+380441234567", "380441234567", ""},
        {"+383 44 123 456", "38344123456", ""}, // the last code assigned
        {"123456789012345", "123456789012345", ""},
        // 11 digits with 8 written with "+": Japan, Korea, Vietnam, Hong Kong.
        {"+81312345678", "81312345678", ""},
        {"+84912345678", "84912345678", ""},
        // The domestic form of Russia and Kazakhstan: the same with 7.
        {"89210000000", "", "укажите его с 7 вместо 8, 79210000000"},
        {"8 (921) 000-00-00", "", "укажите его с 7 вместо 8, 79210000000"},
        {"87011234567", "", "укажите его с 7 вместо 8, 77011234567"},
        // National forms and dialling prefixes.
        {"0921000000", "", "Номер начинается с 0"},
        {"+0079210000000", "", "Номер начинается с 0"},
        // Country codes nobody has.
        {"2812345678", "", "Кода страны 28 нет в списке МСЭ-Т E.164"},
        {"+2101234567", "", "Кода страны 210 нет в списке МСЭ-Т E.164"},
        {"+83 1234567", "", "Кода страны 83 нет в списке МСЭ-Т E.164"},
        {"4221234567", "", "Кода страны 422 нет в списке МСЭ-Т E.164"},
        {"+999 123456", "", "Кода страны 999 нет в списке МСЭ-Т E.164"},
        // Too many digits.
        {"1234567890123456", "", "В номере 16 цифр, а в международном номере их не больше 15"},
        {"12345678901234567890", "", "В номере 20 цифр"},
        // Not a number at all.
        {"", "", "Номер пишется цифрами в международной форме"},
        {"+", "", "Номер пишется цифрами"},
        {"++79210000000", "", "Номер пишется цифрами"},
        {"7921abc", "", "Номер пишется цифрами"},
        {"79210000000+", "", "Номер пишется цифрами"},
        {"-79210000000", "", "Номер пишется цифрами"},
        {"7921 000000 ", "", "Номер пишется цифрами"},
        {"+7 (921 000-00-00", "", "Номер пишется цифрами"},
        {"+7 921) 000-00-00", "", "Номер пишется цифрами"},
        {"+7 ((921)) 0000000", "", "Номер пишется цифрами"},
        {"7921/0000000", "", "Номер пишется цифрами"},
        {"\xef\xbc\x97\xef\xbc\x99", "", "Номер пишется цифрами"}, // full-width digits
    };
    // clang-format on
    for (const FormCase& c : cases) {
        const RecipientNumber number = ParseRecipientNumber(c.typed);
        EXPECT_EQ(number.digits, c.digits) << c.typed;
        if (c.digits.empty()) {
            EXPECT_NE(number.why.str().find(Ansi(c.why)), std::string::npos) << c.typed << ": " << number.why.str();
        } else {
            EXPECT_TRUE(number.why.IsEmpty()) << c.typed;
        }
    }
}

TEST(RecipientNumber, CountryCodesAreAPrefixCode)
{
    // Every assigned code is found from its number, and a number with a
    // spare code is found to have none.
    for (const char* digits :
         {"1", "7", "20", "27", "299", "359", "388", "423", "599", "692", "800", "888", "979", "998"})
        EXPECT_TRUE(HasAssignedCountryCode(std::string(digits) + "1234567")) << digits;
    for (const char* digits : {"0", "28", "259", "384", "424", "693", "801", "89", "969", "978", "990", "997"})
        EXPECT_FALSE(HasAssignedCountryCode(std::string(digits) + "1234567")) << digits;
}

} // namespace
