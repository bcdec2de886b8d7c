// The recipient's number as people store it: international form, digits
// with a leading "+" and spaces, dashes, dots or parentheses between them.
// The PDU carries the digits alone. A number that cannot be what the caller
// meant (a national form, a country code nobody has, too many digits) is
// refused with a line that says what to write instead.
#pragma once

#include <string>
#include <string_view>

#include "platform/cstring.h"

struct RecipientNumber {
    std::string digits; // the international number, digits only; empty when refused
    CString why;        // the refusal: why and what to write instead (1251); empty when accepted
};

RecipientNumber ParseRecipientNumber(std::string_view typed);

// The longest international number (ITU-T E.164 6.1).
inline constexpr size_t kMaxNumberDigits = 15;

// Whether digits begin with a country code ITU-T E.164 has assigned.
bool HasAssignedCountryCode(std::string_view digits);
