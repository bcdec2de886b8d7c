// The recipient's number as people store it: international form, digits
// with a leading "+" and spaces, dashes, dots or parentheses between them.
// The PDU carries the digits alone. A number that cannot be what the caller
// meant (a national form, a country code nobody has, a length no number of
// that country has) is refused with a line that says what to write instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/cstring.h"

struct RecipientNumber {
    std::string digits; // the international number, digits only; empty when refused
    CString why;        // the refusal: why and what to write instead (1251); empty when accepted
};

struct NumberRules {
    // Any type of number of a possible length (a landline that takes SMS),
    // not only a mobile one.
    bool anyType = false;
    // The words after the number (the text, the language word; 1251): a
    // number split by an unquoted space has the rest of its digits there.
    std::vector<CString> followingWords;
};

RecipientNumber ParseRecipientNumber(std::u32string_view typed, const NumberRules& rules = {});

// The longest international number (ITU-T E.164 6.1).
inline constexpr size_t kMaxNumberDigits = 15;

// Whether digits begin with a country code ITU-T E.164 has assigned.
bool HasAssignedCountryCode(std::string_view digits);
