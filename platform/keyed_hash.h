// HMAC-SHA-256 (RFC 2104, FIPS 180-4): a keyed hash, so that what is kept
// of a secret (a PIN the SIM refused) is never the secret itself and is
// told apart only by one who holds the same key.
#pragma once

#include <string>
#include <string_view>

// The 32 bytes of HMAC-SHA-256(key, message) as 64 lower-case hex digits.
std::string KeyedHash(std::string_view key, std::string_view message);
