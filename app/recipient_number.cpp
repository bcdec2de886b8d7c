#include "app/recipient_number.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/number_lengths.h"
#include "platform/ansi.h"
#include "platform/codepage.h"

namespace {

// The country codes ITU-T has assigned ("List of ITU-T Recommendation E.164
// assigned country codes") are those of the length table and these three,
// which no country's numbering plan fills: 379 (Vatican, reserved), 388
// (the European Telephony Numbering Space), 991 (trials of international
// services).
constexpr std::string_view kCodesWithoutLengths[] = {"379", "388", "991"};

// What the help screen shows as an example of the international form.
constexpr char kExample[] = "например 7921ххххххх";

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

// Whether some assigned code begins with prefix (up to three digits).
bool BegunByCode(std::string_view prefix)
{
    for (size_t i = 0; i < kCountryNumberLengthsCount; ++i)
        if (CString::Formatted("%u", kCountryNumberLengths[i].code).str().rfind(prefix, 0) == 0)
            return true;
    return std::any_of(std::begin(kCodesWithoutLengths), std::end(kCodesWithoutLengths),
                       [&](std::string_view code) { return code.substr(0, prefix.size()) == prefix; });
}

// The shortest beginning of digits that no assigned code begins with.
std::string_view UnassignedPrefix(std::string_view digits)
{
    for (size_t length = 1; length <= std::min<size_t>(3, digits.size()); ++length)
        if (!BegunByCode(digits.substr(0, length)))
            return digits.substr(0, length);
    return digits.substr(0, std::min<size_t>(3, digits.size()));
}

// A refusal is written in UTF-8 here, with printf's formats (one call a
// line: the static builds stay small), and logged in code page 1251.
CString Refusal(const CString& utf8) { return Ansi(utf8.str()); }

RecipientNumber Refused(const CString& utf8) { return {{}, Refusal(utf8)}; }

// The decimal digits of other scripts that people paste from a phone book
// or a web page (Unicode category Nd): the first of each run of ten.
constexpr char32_t kOtherDigitZeros[] = {
    0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6, 0x0C66, 0x0CE6, 0x0D66,
    0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0, 0x1810, 0x1946, 0x19D0, 0xFF10,
};

// The first digit of another script; 0 when there is none.
char32_t OtherScriptDigit(std::u32string_view typed)
{
    for (const char32_t c : typed)
        for (const char32_t zero : kOtherDigitZeros)
            if (c >= zero && c < zero + 10)
                return c;
    return 0;
}

// The text as ASCII; false when it holds anything else.
bool AsciiOf(std::u32string_view text, std::string& ascii)
{
    for (const char32_t c : text) {
        if (c > 0x7F)
            return false;
        ascii += static_cast<char>(c);
    }
    return true;
}

// The row of the code digits begin with; none for a code without lengths.
const CountryNumberLengths* LengthsOf(std::string_view digits)
{
    unsigned code = 0;
    if (digits.empty() || digits.front() == '0')
        return nullptr;
    for (size_t length = 1; length <= std::min<size_t>(3, digits.size()); ++length) {
        code = code * 10 + static_cast<unsigned>(digits[length - 1] - '0');
        for (size_t i = 0; i < kCountryNumberLengthsCount; ++i)
            if (kCountryNumberLengths[i].code == code)
                return &kCountryNumberLengths[i];
    }
    return nullptr;
}

bool Fits(std::uint32_t mask, size_t length) { return length < 32 && (mask >> length & 1u) != 0; }

std::uint32_t MaskOf(const CountryNumberLengths& country, const NumberRules& rules)
{
    return LengthMask(rules.anyType ? country.any : country.mobile);
}

unsigned CodeLength(const CountryNumberLengths& country)
{
    return country.code >= 100 ? 3 : country.code >= 10 ? 2 : 1;
}

// Whether digits are a possible number under the rules; a code the
// metadata does not know (a trial, a code of recent years) is not held to
// a length.
bool HasPossibleLength(std::string_view digits, const NumberRules& rules)
{
    const CountryNumberLengths* country = LengthsOf(digits);
    return !country || Fits(MaskOf(*country, rules), digits.size() - CodeLength(*country));
}

// "10 цифр", "9 или 10 цифр", "от 8 до 12 цифр", "5, 7 или 9 цифр".
std::string LengthsText(std::uint32_t mask)
{
    unsigned lengths[32], count = 0;
    for (unsigned n = 0; n < 32; ++n)
        if (Fits(mask, n))
            lengths[count++] = n;
    const unsigned last = lengths[count - 1];
    char text[128];
    int at = 0;
    if (count >= 3 && last - lengths[0] + 1 == count)
        at = std::snprintf(text, sizeof text, "от %u до %u", lengths[0], last);
    else
        for (unsigned i = 0; i < count; ++i)
            at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at),
                                i == 0           ? "%u"
                                : i + 1 == count ? " или %u"
                                                 : ", %u",
                                lengths[i]);
    // "цифра", "цифры", "цифр" after the last number.
    const unsigned units = last % 10;
    const bool teen = last % 100 >= 11 && last % 100 <= 14;
    return std::string(text, static_cast<size_t>(at)) + (teen || units == 0 || units > 4 ? " цифр"
                                                         : units == 1                    ? " цифра"
                                                                                         : " цифры");
}

// The number as people write it: "+7 921 000-00-00" for Russia and
// Kazakhstan, the code set apart for the others.
CString Written(const std::string& digits)
{
    const char* d = digits.c_str();
    if (digits.size() == 11 && d[0] == '7')
        return CString::Formatted("+7 %.3s %.3s-%.2s-%.2s", d + 1, d + 4, d + 7, d + 9);
    const CountryNumberLengths* country = LengthsOf(digits);
    const int code = country ? static_cast<int>(CodeLength(*country)) : 0;
    return CString::Formatted("+%.*s %s", code, d, d + code);
}

// What the caller most likely meant by a number of a length its country
// does not have.
CString LikelyIntent(const std::string& digits, const CountryNumberLengths& country, const NumberRules& rules)
{
    const size_t code = CodeLength(country);
    const size_t national = digits.size() - code;
    const std::uint32_t mask = MaskOf(country, rules);
    std::string meant = digits;
    // A Russian mobile number written without its country code.
    if (digits.size() == 10 && digits[0] == '9' && country.code != 7)
        return CString::Formatted("Российский номер? Напишите %s", Written(meant.insert(0, 1, '7')).str().c_str());
    if (!rules.anyType && Fits(LengthMask(country.any), national))
        return "Городской номер, принимающий СМС? Добавьте параметр --any-number";
    // No possible length as short as this one: digits are missing.
    const bool tooShort = national < 31 && (mask & ((2u << national) - 1)) == 0;
    return tooShort ? "Проверьте, не пропущены ли цифры" : "Проверьте, нет ли в номере лишних цифр";
}

RecipientNumber WrongLength(const std::string& digits, const CountryNumberLengths& country, const NumberRules& rules)
{
    const std::string countries = Cp1251ToUtf8(kCountryNames + country.namesAt);
    const std::uint32_t mask = MaskOf(country, rules);
    if (mask == 0)
        return Refused(CString::Formatted("+%u - %s, мобильных номеров нет: номер любого типа - с "
                                          "параметром --any-number",
                                          country.code, countries.c_str()));
    const size_t national = digits.size() - CodeLength(country);
    const CString has = national == 0 ? CString("а в этом номере их нет")
                                      : CString::Formatted("а в этом %u", static_cast<unsigned>(national));
    return Refused(CString::Formatted("+%u - %s: у %s там %s после %u, %s. %s", country.code, countries.c_str(),
                                      rules.anyType ? "номеров" : "мобильных номеров", LengthsText(mask).c_str(),
                                      country.code, has.str().c_str(),
                                      LikelyIntent(digits, country, rules).str().c_str()));
}

// The words after a number that lost its quotes ("+7 9210000000" typed as
// two words): true when they are digits too and complete it; joined then
// holds them as typed, each after a space.
bool IsSplitNumber(const std::string& digits, const NumberRules& rules, std::string& joined)
{
    std::string all = digits;
    for (const CString& word : rules.followingWords) {
        std::string more;
        if (word.IsEmpty() || word[0] == '+' || !DigitsOf(word.str(), more))
            return false;
        all += more;
        joined += " " + word.str();
        if (all.size() <= kMaxNumberDigits && HasPossibleLength(all, rules))
            return true;
    }
    return false;
}

} // namespace

bool HasAssignedCountryCode(std::string_view digits)
{
    return LengthsOf(digits) ||
           std::any_of(std::begin(kCodesWithoutLengths), std::end(kCodesWithoutLengths),
                       [&](std::string_view code) { return digits.substr(0, code.size()) == code; });
}

RecipientNumber ParseRecipientNumber(std::u32string_view typedText, const NumberRules& rules)
{
    if (const char32_t digit = OtherScriptDigit(typedText))
        return Refused(CString::Formatted("Цифры номера пишутся знаками 0-9, а в этом номере есть цифры другой "
                                          "письменности (U+%04X)",
                                          static_cast<unsigned>(digit)));
    std::string typed, digits;
    if (!AsciiOf(typedText, typed) || !DigitsOf(typed, digits))
        return Refused(CString::Formatted("Номер пишется цифрами в международной форме, %s; допустимы знак + в "
                                          "начале и пробелы, дефисы, точки или скобки между цифрами",
                                          kExample));
    // 00 dials out to another country: a number written with it is
    // international all the same.
    if (const std::string rest = digits.substr(std::min<size_t>(2, digits.size()));
        digits.rfind("00", 0) == 0 && !rest.empty() && rest.front() != '0' && HasAssignedCountryCode(rest))
        return Refused(CString::Formatted("00 в начале номера - префикс выхода на международную связь: уберите его и "
                                          "напишите %s",
                                          Written(rest).str().c_str()));
    if (digits.front() == '0')
        return Refused(CString::Formatted("Номер начинается с 0: это местная форма или префикс выхода на "
                                          "межгород. Укажите номер в международной форме, с кодом страны, %s",
                                          kExample));
    // Japan, Korea, Vietnam and Hong Kong have 11-digit numbers beginning
    // with 8 too: written with "+", the number is plainly international.
    if (digits.size() == 11 && digits.front() == '8' && typed.front() != '+')
        return Refused(CString::Formatted("Номер из 11 цифр с 8 в начале - внутренняя форма России и Казахстана: "
                                          "укажите его с 7 вместо 8, 7%s. Если это международный номер, напишите "
                                          "его со знаком + в начале",
                                          digits.c_str() + 1));
    if (digits.size() > kMaxNumberDigits)
        return Refused(CString::Formatted("В номере %u цифр, а в международном номере их не больше 15 (МСЭ-Т "
                                          "E.164). Проверьте, нет ли в номере лишних цифр",
                                          static_cast<unsigned>(digits.size())));
    if (!HasAssignedCountryCode(digits)) {
        const std::string_view prefix = UnassignedPrefix(digits);
        return Refused(CString::Formatted("Кода страны %.*s нет в списке МСЭ-Т E.164. Укажите номер в "
                                          "международной форме, с кодом страны, %s",
                                          static_cast<int>(prefix.size()), prefix.data(), kExample));
    }
    if (HasPossibleLength(digits, rules))
        return {digits, {}};
    if (std::string joined; IsSplitNumber(digits, rules, joined))
        return Refused(
            CString::Formatted("Номер, похоже, разделён пробелом на слова \"%s\" и \"%s\". Заключите номер в "
                               "кавычки: \"%s%s\"",
                               typed.c_str(), joined.c_str() + 1, typed.c_str(), joined.c_str()));
    return WrongLength(digits, *LengthsOf(digits), rules);
}
