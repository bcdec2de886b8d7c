// How long a number of each country may be: the digits that may follow
// each country calling code, from libphonenumber's metadata
// (app/number_lengths.cpp, written by scripts/update-number-lengths.sh).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct CountryNumberLengths {
    std::string_view code;           // the country calling code's digits
    std::uint32_t mobile;            // bit n: a mobile number may have n digits after the code
    std::uint32_t any;               // the same for a number of any type
    std::string_view nationalPrefix; // the trunk prefix of the national form ("8", "0"), or empty
    std::string_view countries;      // the countries that share the code, in Russian (UTF-8)
};

// Sorted by code.
extern const CountryNumberLengths kCountryNumberLengths[];
extern const size_t kCountryNumberLengthsCount;
// The metadata's release.
extern const char kNumberMetadataVersion[];
