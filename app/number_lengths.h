// How long a number of each country may be: the digits that may follow
// each country calling code, from libphonenumber's metadata
// (app/number_lengths.cpp, written by scripts/update-number-lengths.sh).
#pragma once

#include <cstddef>
#include <cstdint>

// Small, and constant data without pointers: the table costs a few
// kilobytes in the static builds.
struct CountryNumberLengths {
    std::uint16_t code;     // the country calling code
    std::uint16_t namesAt;  // where kCountryNames holds its countries' names
    std::uint8_t mobile[3]; // bit n: a mobile number may have n digits after the code
    std::uint8_t any[3];    // the same for a number of any type
};

inline std::uint32_t LengthMask(const std::uint8_t (&bytes)[3])
{
    return bytes[0] | static_cast<std::uint32_t>(bytes[1]) << 8 | static_cast<std::uint32_t>(bytes[2]) << 16;
}

// Sorted by code; the codes are a prefix code (none begins another).
extern const CountryNumberLengths kCountryNumberLengths[];
extern const size_t kCountryNumberLengthsCount;
// The names of the countries that share each code, in Russian (code page
// 1251), each ended by a NUL.
extern const char kCountryNames[];
// The metadata's release.
extern const char kNumberMetadataVersion[];
