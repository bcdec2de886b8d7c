#include "app/recipient_number.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/number_lengths.h"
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

// The decimal digits of other scripts that people paste from a phone book
// or a web page (Unicode category Nd): the first of each run of ten.
constexpr char32_t kOtherDigitZeros[] = {
    0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6, 0x0C66, 0x0CE6, 0x0D66,
    0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0, 0x1810, 0x1946, 0x19D0, 0xFF10,
};

std::optional<char32_t> OtherScriptDigit(std::u32string_view typed)
{
    for (const char32_t c : typed)
        for (const char32_t zero : kOtherDigitZeros)
            if (c >= zero && c < zero + 10)
                return c;
    return std::nullopt;
}

// The text as ASCII; nothing when it holds anything else.
std::optional<std::string> AsciiOf(std::u32string_view text)
{
    std::string out;
    for (const char32_t c : text) {
        if (c > 0x7F)
            return std::nullopt;
        out += static_cast<char>(c);
    }
    return out;
}

const CountryNumberLengths* LengthsOf(std::string_view digits)
{
    const CountryNumberLengths* end = kCountryNumberLengths + kCountryNumberLengthsCount;
    for (size_t length = 1; length <= std::min<size_t>(3, digits.size()); ++length) {
        const std::string_view code = digits.substr(0, length);
        const auto* found =
            std::lower_bound(kCountryNumberLengths, end, code,
                             [](const CountryNumberLengths& row, std::string_view c) { return row.code < c; });
        if (found != end && found->code == code)
            return found;
    }
    return nullptr;
}

bool Fits(std::uint32_t mask, size_t length) { return length < 32 && (mask >> length & 1u) != 0; }

std::uint32_t MaskOf(const CountryNumberLengths& country, const NumberRules& rules)
{
    return rules.anyType ? country.any : country.mobile;
}

// Whether digits are a possible number under the rules; a code the
// metadata does not know (a trial, a code of recent years) is not held to
// a length.
bool HasPossibleLength(std::string_view digits, const NumberRules& rules)
{
    const CountryNumberLengths* country = LengthsOf(digits);
    return !country || Fits(MaskOf(*country, rules), digits.size() - country->code.size());
}

// "цифра", "цифры", "цифр" after the number n.
const char* DigitsWord(size_t n)
{
    if (n % 100 >= 11 && n % 100 <= 14)
        return "цифр";
    return n % 10 == 1 ? "цифра" : (n % 10 >= 2 && n % 10 <= 4) ? "цифры" : "цифр";
}

// "10 цифр", "9 или 10 цифр", "от 8 до 12 цифр", "5, 7 или 9 цифр".
std::string LengthsText(std::uint32_t mask)
{
    std::vector<size_t> lengths;
    for (size_t n = 0; n < 32; ++n)
        if (Fits(mask, n))
            lengths.push_back(n);
    const bool run = lengths.back() - lengths.front() + 1 == lengths.size();
    if (run && lengths.size() >= 3)
        return "от " + std::to_string(lengths.front()) + " до " + std::to_string(lengths.back()) + " цифр";
    std::string text;
    for (size_t i = 0; i < lengths.size(); ++i) {
        if (i > 0)
            text += i + 1 == lengths.size() ? " или " : ", ";
        text += std::to_string(lengths[i]);
    }
    return text + " " + DigitsWord(lengths.back());
}

// The number as people write it: "+7 921 000-00-00" for Russia and
// Kazakhstan, the code set apart for the others.
std::string Written(std::string_view digits)
{
    const CountryNumberLengths* country = LengthsOf(digits);
    const size_t code = country ? country->code.size() : 0;
    if (digits.size() == 11 && digits.front() == '7') {
        const std::string d(digits);
        return "+7 " + d.substr(1, 3) + " " + d.substr(4, 3) + "-" + d.substr(7, 2) + "-" + d.substr(9, 2);
    }
    return "+" + std::string(digits.substr(0, code)) + " " + std::string(digits.substr(code));
}

// What the caller most likely meant by a number of a length its country
// does not have.
std::string LikelyIntent(std::string_view digits, const CountryNumberLengths& country, const NumberRules& rules)
{
    const std::string_view national = digits.substr(country.code.size());
    const std::uint32_t mask = MaskOf(country, rules);
    const std::string_view prefix = country.nationalPrefix;
    if (!prefix.empty() && national.substr(0, prefix.size()) == prefix && Fits(mask, national.size() - prefix.size()))
        return "После кода страны лишний местный префикс " + std::string(prefix) + ": напишите " +
               Written(std::string(country.code) + std::string(national.substr(prefix.size())));
    // A Russian mobile number written without its country code.
    if (digits.size() == 10 && digits.front() == '9' && country.code != "7")
        return "Российский номер? Напишите " + Written("7" + std::string(digits));
    if (!rules.anyType && Fits(country.any, national.size()))
        return "Если это не мобильный номер, а городской, который принимает СМС, добавьте параметр --any-number";
    size_t shortest = 32;
    for (size_t n = 0; n < 32; ++n)
        if (Fits(mask, n)) {
            shortest = n;
            break;
        }
    return national.size() < shortest ? "Проверьте, не пропущены ли цифры" : "Проверьте, нет ли в номере лишних цифр";
}

std::string WrongLength(std::string_view digits, const CountryNumberLengths& country, const NumberRules& rules)
{
    const std::string code(country.code);
    const std::string lead = "+" + code + " - " + std::string(country.countries) + ": ";
    const std::uint32_t mask = MaskOf(country, rules);
    if (mask == 0)
        return lead + "мобильных номеров с этим кодом нет. Если номер принимает СМС, добавьте параметр --any-number";
    const size_t national = digits.size() - code.size();
    const std::string has = national == 0 ? "а в этом номере их нет" : "а в этом " + std::to_string(national);
    return lead + "у " + (rules.anyType ? "номеров" : "мобильных номеров") + " там " + LengthsText(mask) + " после " +
           code + ", " + has + ". " + LikelyIntent(digits, country, rules);
}

// The words after a number that lost its quotes ("+7 9210000000" typed as
// two words): the digits they add when they are digits too.
std::optional<std::string> SplitNumber(const std::string& digits, const NumberRules& rules, std::string& joined)
{
    std::string all = digits;
    joined.clear();
    for (const std::u32string& word : rules.followingWords) {
        const std::optional<std::string> ascii = AsciiOf(word);
        std::string more;
        if (!ascii || ascii->empty() || ascii->front() == '+' || !DigitsOf(*ascii, more))
            return std::nullopt;
        all += more;
        joined += " " + *ascii;
        if (all.size() <= kMaxNumberDigits && HasPossibleLength(all, rules))
            return all;
    }
    return std::nullopt;
}

} // namespace

bool HasAssignedCountryCode(std::string_view digits)
{
    return std::any_of(std::begin(kAssignedCountryCodes), std::end(kAssignedCountryCodes),
                       [&](std::string_view code) { return digits.substr(0, code.size()) == code; });
}

RecipientNumber ParseRecipientNumber(std::u32string_view typedText, const NumberRules& rules)
{
    if (const std::optional<char32_t> digit = OtherScriptDigit(typedText))
        return {
            {},
            Refusal(std::string("Цифры номера пишутся знаками 0-9, а в этом номере есть цифры другой письменности ") +
                    CString::Formatted("(U+%04X)", static_cast<unsigned>(*digit)).str() +
                    ". Наберите номер заново цифрами 0-9, " + std::string(kExample))};
    const std::optional<std::string> ascii = AsciiOf(typedText);
    std::string digits;
    if (!ascii || !DigitsOf(*ascii, digits))
        return {{},
                Refusal(std::string("Номер пишется цифрами в международной форме, ") + std::string(kExample) +
                        "; допустимы знак + в начале и пробелы, дефисы, точки или скобки между цифрами")};
    const std::string& typed = *ascii;
    // 00 (most of the world) and 8 10 (Russia of old) dial out to another
    // country: a number written with them is international all the same.
    for (const std::string_view exit : {"00", "810"}) {
        const std::string rest = digits.substr(std::min(exit.size(), digits.size()));
        if (digits.rfind(exit, 0) == 0 && !rest.empty() && rest.front() != '0' && HasAssignedCountryCode(rest))
            return {{},
                    Refusal("В начале номера " + std::string(exit) +
                            " - префикс выхода на международную связь; номер пишется без него, с кода страны: "
                            "уберите " +
                            std::string(exit) + " и напишите " + Written(rest))};
    }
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
    if (HasPossibleLength(digits, rules))
        return {digits, {}};
    std::string joined;
    if (SplitNumber(digits, rules, joined))
        return {{},
                Refusal("Номер, похоже, разделён пробелом: его цифры \"" + typed + "\" и \"" + joined.substr(1) +
                        "\" стали разными словами командной строки. Заключите номер в кавычки: \"" + typed + joined +
                        "\"")};
    return {{}, Refusal(WrongLength(digits, *LengthsOf(digits), rules))};
}
