// The recipient's number: the forms people store, and the refusals that say
// what to write instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/recipient_number.h"
#include "platform/codepage.h"
#include "tests/support/run_command.h"

namespace {

using testing_support::Ansi;

std::string Utf8(const CString& text) { return Cp1251ToUtf8(text.str()); }

struct FormCase {
    std::string typed;
    std::string digits; // empty: refused
    std::string why;    // a piece of the refusal line (UTF-8)
    bool anyNumber = false;
    std::vector<std::string> following = {}; // the words after the number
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
        {"+7 701 123 4567", "77011234567", ""}, // Kazakhstan shares +7
        {"+44 7911 123456", "447911123456", ""},
        {"+1-212-555-0100", "12125550100", ""},
        {"+1 242 359 1234", "12423591234", ""}, // the Bahamas share +1
        {"+380501234567", "380501234567", ""},
        {"+383 44 123 456", "38344123456", ""}, // the last code assigned
        {"+81 90 1234 5678", "819012345678", ""},
        {"+84912345678", "84912345678", ""},
        {"882123456789012", "882123456789012", ""}, // 15 digits, an international network
        {"+388 12345", "38812345", ""}, // assigned, but no country's: no length known
        // Mobile numbers only, unless --any-number: a landline, a freephone.
        {"+81312345678", "", "Городской номер, принимающий СМС? Добавьте параметр --any-number"},
        {"+81312345678", "81312345678", "", true},
        {"+44 20 7946 0958", "442079460958", "", true},
        {"+800 1234 5678", "", "+800 - международные бесплатные номера, мобильных номеров нет: номер любого "
                               "типа - с параметром --any-number"},
        {"+800 1234 5678", "80012345678", "", true},
        {"+7 92100", "", "у номеров там 10 или 14 цифр после 7, а в этом 5", true},
        // A length the country's mobile numbers do not have, and what was meant.
        {"(921) 000-00-00", "", "+92 - Пакистан: у мобильных номеров там 10 цифр после 92, а в этом 8. "
                                "Российский номер? Напишите +7 921 000-00-00"},
        {"921 000-00-00", "", "Российский номер? Напишите +7 921 000-00-00"},
        {"7921000000", "", "+7 - Россия и Казахстан: у мобильных номеров там 10 цифр после 7, а в этом 9. "
                           "Проверьте, не пропущены ли цифры"},
        {"79210000000000", "", "10 цифр после 7, а в этом 13. Проверьте, нет ли в номере лишних цифр"},
        {"+7921", "", "10 цифр после 7, а в этом 3. Проверьте, не пропущены ли цифры"},
        {"7", "", "10 цифр после 7, а в этом номере их нет"},
        {"123456789012345", "", "+1 - Соединенные Штаты и ещё 24 страны: у мобильных номеров там 10 цифр после 1, "
                                "а в этом 14"},
        {"+1 555 0100", "", "Соединенные Штаты и ещё 24 страны"},
        {"+49 1512 34", "", "+49 - Германия: у мобильных номеров там 10 или 11 цифр после 49, а в этом 6"},
        {"+7 8 921 000-00-00", "", "10 цифр после 7, а в этом 11. Проверьте, нет ли в номере лишних цифр"},
        // A number split by an unquoted space: the rest of it in the text.
        {"+7", "", "Номер, похоже, разделён пробелом на слова \"+7\" и \"9210000000\". Заключите номер в кавычки: "
                   "\"+7 9210000000\"", false, {"9210000000", "Urgent"}},
        {"+7", "", "Заключите номер в кавычки: \"+7 921 000-00-00\"", false, {"921", "000-00-00"}},
        {"+7", "", "а в этом номере их нет", false, {"Server down", "ru"}},
        {"+7921", "", "а в этом 3", false, {"12"}}, // still too short
        {"79210000000", "79210000000", "", false, {"12345"}}, // a whole number and a text of digits
        // The domestic form of Russia and Kazakhstan: the same with 7.
        {"89210000000", "", "укажите его с 7 вместо 8, 79210000000"},
        {"8 (921) 000-00-00", "", "укажите его с 7 вместо 8, 79210000000"},
        {"87011234567", "", "укажите его с 7 вместо 8, 77011234567"},
        // Dialling prefixes for abroad.
        {"0049 30 1234567", "", "00 в начале номера - префикс выхода на международную связь: уберите его и "
                                "напишите +49 301234567"},
        {"+0079210000000", "", "уберите его и напишите +7 921 000-00-00"},
        // National forms.
        {"0921000000", "", "Номер начинается с 0"},
        {"000", "", "Номер начинается с 0"},
        // Country codes nobody has.
        {"2812345678", "", "Кода страны 28 нет в списке МСЭ-Т E.164"},
        {"+2101234567", "", "Кода страны 210 нет в списке МСЭ-Т E.164"},
        {"+83 1234567", "", "Кода страны 83 нет в списке МСЭ-Т E.164"},
        {"4221234567", "", "Кода страны 422 нет в списке МСЭ-Т E.164"},
        {"+999 123456", "", "Кода страны 999 нет в списке МСЭ-Т E.164"},
        // Too many digits.
        {"1234567890123456", "", "В номере 16 цифр, а в международном номере их не больше 15"},
        {"12345678901234567890", "", "В номере 20 цифр"},
        // Digits of other scripts.
        {"\xef\xbc\x97\xef\xbc\x99", "", "Цифры номера пишутся знаками 0-9, а в этом номере есть цифры другой "
                                         "письменности (U+FF17)"}, // full-width
        {"+٧٩٢١٠٠٠٠٠٠٠", "", "цифры другой письменности (U+0667)"}, // Arabic-Indic
        {"+۷۹۲۱۰۰۰۰۰۰۰", "", "цифры другой письменности (U+06F7)"}, // Persian
        {"+7 ९२१", "", "цифры другой письменности (U+096F)"},      // Devanagari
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
        {"+7 921 ООО-ОО-ОО", "", "Номер пишется цифрами"}, // Cyrillic О for 0
    };
    // clang-format on
    for (const FormCase& c : cases) {
        NumberRules rules;
        rules.anyType = c.anyNumber;
        for (const std::string& word : c.following)
            rules.followingWords.emplace_back(word);
        const RecipientNumber number = ParseRecipientNumber(Utf8ToUnicode(c.typed), rules);
        EXPECT_EQ(number.digits, c.digits) << c.typed;
        if (c.digits.empty()) {
            EXPECT_NE(number.why.str().find(Ansi(c.why)), std::string::npos) << c.typed << ": " << Utf8(number.why);
        } else {
            EXPECT_TRUE(number.why.IsEmpty()) << c.typed << ": " << Utf8(number.why);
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
