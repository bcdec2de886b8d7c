// Command-line arguments: any bytes in, 1251 out; valid UTF-8 is converted
// character by character, anything else is kept byte for byte; a text found
// damaged is found so at its first bad byte. The message
// text as Unicode: valid UTF-8 comes back whole, anything else is one
// character per 1251 byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string ansi = ArgumentToCp1251(raw);
    const std::u32string unicode = ArgumentToUnicode(raw);
    // A damaged UTF-8 text is refused at its first bad byte, which is there
    // and bad; valid UTF-8 is never damaged.
    const size_t damagedAt = DamagedUtf8Offset(raw);
    const size_t firstBad = FirstInvalidUtf8Offset(raw);
    if (damagedAt != std::string::npos && (damagedAt != firstBad || damagedAt >= raw.size()))
        std::abort();
    if (!IsValidUtf8(raw)) {
        if (ansi != raw || unicode != Cp1251TextToUnicode(raw) || firstBad >= raw.size())
            std::abort();
        return 0;
    }
    if (damagedAt != std::string::npos || firstBad != std::string::npos)
        std::abort();
    if (UnicodeToUtf8(unicode) != raw)
        std::abort();
    // One 1251 byte per character (continuation bytes are not characters).
    size_t characters = 0;
    for (unsigned char c : raw)
        characters += (c & 0xC0) != 0x80;
    if (ansi.size() != characters)
        std::abort();
    // Back to UTF-8 it is the input again, unless a character was one that
    // 1251 lacks and became '?'.
    if (ansi.find('?') == std::string::npos && Cp1251ToUtf8(ansi) != raw)
        std::abort();
    return 0;
}
