#include "app/recipient_number.h"

#include <algorithm>
#include <string_view>

#include "platform/ansi.h"

namespace {

// The country codes ITU-T has assigned: "List of ITU-T Recommendation E.164
// assigned country codes" (Complement to ITU-T E.164, position on
// 15 December 2016: 383 the last code assigned), including the codes for
// global services, networks, groups of countries and trials. A code is the
// first one, two or three digits of a number; no code begins another.
// clang-format off
constexpr std::string_view kAssignedCountryCodes[] = {
    "1", "7",
    "20", "27", "30", "31", "32", "33", "34", "36", "39", "40", "41", "43", "44", "45", "46", "47", "48", "49",
    "51", "52", "53", "54", "55", "56", "57", "58", "60", "61", "62", "63", "64", "65", "66",
    "81", "82", "84", "86", "90", "91", "92", "93", "94", "95", "98",
    "211", "212", "213", "216", "218",
    "220", "221", "222", "223", "224", "225", "226", "227", "228", "229",
    "230", "231", "232", "233", "234", "235", "236", "237", "238", "239",
    "240", "241", "242", "243", "244", "245", "246", "247", "248", "249",
    "250", "251", "252", "253", "254", "255", "256", "257", "258",
    "260", "261", "262", "263", "264", "265", "266", "267", "268", "269",
    "290", "291", "297", "298", "299",
    "350", "351", "352", "353", "354", "355", "356", "357", "358", "359",
    "370", "371", "372", "373", "374", "375", "376", "377", "378", "379",
    "380", "381", "382", "383", "385", "386", "387", "388", "389",
    "420", "421", "423",
    "500", "501", "502", "503", "504", "505", "506", "507", "508", "509",
    "590", "591", "592", "593", "594", "595", "596", "597", "598", "599",
    "670", "672", "673", "674", "675", "676", "677", "678", "679",
    "680", "681", "682", "683", "685", "686", "687", "688", "689",
    "690", "691", "692",
    "800", "808", "850", "852", "853", "855", "856", "870", "878", "880", "881", "882", "883", "886", "888",
    "960", "961", "962", "963", "964", "965", "966", "967", "968",
    "970", "971", "972", "973", "974", "975", "976", "977", "979",
    "991", "992", "993", "994", "995", "996", "998",
};
// clang-format on

// What the help screen shows as an example of the international form.
constexpr std::string_view kExample = "например 7921ххххххх";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsSeparator(char c) { return c == ' ' || c == '-' || c == '.' || c == '(' || c == ')'; }

// The digits of a number written with separators between them, or nothing
// when the text holds anything else, or parentheses that do not pair up.
bool DigitsOf(std::string_view typed, std::string& digits)
{
    if (!typed.empty() && typed.front() == '+')
        typed.remove_prefix(1);
    if (typed.empty() || !(IsDigit(typed.front()) || typed.front() == '(') ||
        !(IsDigit(typed.back()) || typed.back() == ')'))
        return false;
    bool open = false;
    for (const char c : typed) {
        if (IsDigit(c)) {
            digits += c;
        } else if (!IsSeparator(c) || (c == '(' && open) || (c == ')' && !open)) {
            return false;
        } else if (c == '(' || c == ')') {
            open = c == '(';
        }
    }
    return !open && !digits.empty();
}

// The shortest beginning of digits that no assigned code begins with.
std::string_view UnassignedPrefix(std::string_view digits)
{
    for (size_t length = 1; length <= std::min<size_t>(3, digits.size()); ++length) {
        const std::string_view prefix = digits.substr(0, length);
        const bool begun = std::any_of(std::begin(kAssignedCountryCodes), std::end(kAssignedCountryCodes),
                                       [&](std::string_view code) { return code.substr(0, length) == prefix; });
        if (!begun)
            return prefix;
    }
    return digits.substr(0, std::min<size_t>(3, digits.size()));
}

CString Refusal(std::string_view utf8) { return Ansi(utf8); }

} // namespace

bool HasAssignedCountryCode(std::string_view digits)
{
    return std::any_of(std::begin(kAssignedCountryCodes), std::end(kAssignedCountryCodes),
                       [&](std::string_view code) { return digits.substr(0, code.size()) == code; });
}

RecipientNumber ParseRecipientNumber(std::string_view typed)
{
    std::string digits;
    if (!DigitsOf(typed, digits))
        return {{},
                Refusal(std::string("Номер пишется цифрами в международной форме, ") + std::string(kExample) +
                        "; допустимы знак + в начале и пробелы, дефисы, точки или скобки между цифрами")};
    if (digits.front() == '0')
        return {{},
                Refusal(std::string("Номер начинается с 0: это местная форма или префикс выхода на межгород. "
                                    "Укажите номер в международной форме, с кодом страны, ") +
                        std::string(kExample))};
    // Japan, Korea, Vietnam and Hong Kong have 11-digit numbers beginning
    // with 8 too: written with "+", the number is plainly international.
    if (digits.size() == 11 && digits.front() == '8' && typed.front() != '+')
        return {{},
                Refusal("Номер из 11 цифр с 8 в начале - внутренняя форма России и Казахстана: укажите его с 7 "
                        "вместо 8, 7" +
                        digits.substr(1) + ". Если это международный номер, напишите его со знаком + в начале")};
    if (digits.size() > kMaxNumberDigits)
        return {{},
                Refusal("В номере " + std::to_string(digits.size()) +
                        " цифр, а в международном номере их не больше 15 (МСЭ-Т E.164). "
                        "Проверьте, нет ли в номере лишних цифр")};
    if (!HasAssignedCountryCode(digits))
        return {{},
                Refusal("Кода страны " + std::string(UnassignedPrefix(digits)) +
                        " нет в списке МСЭ-Т E.164. Укажите номер в международной форме, с кодом страны, " +
                        std::string(kExample))};
    return {digits, {}};
}
