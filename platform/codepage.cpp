#include "platform/codepage.h"

#include <array>

namespace {

// 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F.
constexpr std::array<char16_t, 64> kUpperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x003F, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

constexpr unsigned char kUnassigned = 0x98;
// Stands for what is no character: a malformed sequence, a lone surrogate.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at pos; returns false on a malformed,
// overlong or surrogate sequence.
bool DecodeUtf8(std::string_view s, size_t& pos, char32_t& out)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    int extra;
    char32_t cp;
    if (lead < 0x80) {
        out = lead;
        ++pos;
        return true;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        cp = lead & 0x07;
    } else
        return false;
    if (pos + extra >= s.size())
        return false;
    for (int i = 1; i <= extra; ++i) {
        const unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    pos += extra + 1;
    out = cp;
    return true;
}

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

char32_t Cp1251ToUnicode(unsigned char byte)
{
    if (byte < 0x80)
        return byte;
    if (byte >= 0xC0)
        return 0x0410 + (byte - 0xC0);
    return kUpperHalf[byte - 0x80];
}

int UnicodeToCp1251(char32_t codePoint)
{
    if (codePoint < 0x80)
        return static_cast<int>(codePoint);
    if (codePoint >= 0x0410 && codePoint <= 0x044F)
        return static_cast<int>(codePoint - 0x0410 + 0xC0);
    for (int i = 0; i < static_cast<int>(kUpperHalf.size()); ++i)
        if (kUpperHalf[i] == codePoint && 0x80 + i != kUnassigned)
            return 0x80 + i;
    return -1;
}

bool IsValidUtf8(std::string_view bytes)
{
    char32_t cp;
    for (size_t pos = 0; pos < bytes.size();)
        if (!DecodeUtf8(bytes, pos, cp))
            return false;
    return true;
}

std::string Cp1251ToUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text)
        AppendUtf8(out, Cp1251ToUnicode(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf8ToCp1251(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    char32_t cp;
    for (size_t pos = 0; pos < utf8.size();) {
        if (!DecodeUtf8(utf8, pos, cp)) {
            out += '?';
            ++pos;
            continue;
        }
        const int byte = UnicodeToCp1251(cp);
        out += byte < 0 ? '?' : static_cast<char>(byte);
    }
    return out;
}

std::string ArgumentToCp1251(std::string_view raw) { return IsValidUtf8(raw) ? Utf8ToCp1251(raw) : std::string(raw); }

std::u32string Cp1251TextToUnicode(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (char c : text)
        out += Cp1251ToUnicode(static_cast<unsigned char>(c));
    return out;
}

std::u32string Utf8ToUnicode(std::string_view utf8)
{
    std::u32string out;
    out.reserve(utf8.size());
    char32_t cp;
    for (size_t pos = 0; pos < utf8.size();) {
        if (DecodeUtf8(utf8, pos, cp)) {
            out += cp;
        } else {
            out += kReplacement;
            ++pos;
        }
    }
    return out;
}

std::string UnicodeToUtf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char32_t cp : text)
        AppendUtf8(out, cp > 0x10FFFF || IsHighSurrogate(cp) || IsLowSurrogate(cp) ? kReplacement : cp);
    return out;
}

std::u32string Utf16ToUnicode(std::u16string_view utf16)
{
    std::u32string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char32_t unit = utf16[i];
        if (IsHighSurrogate(unit) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
            out += 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else {
            out += IsHighSurrogate(unit) || IsLowSurrogate(unit) ? kReplacement : unit;
        }
    }
    return out;
}

std::u32string ArgumentToUnicode(std::string_view raw)
{
    return IsValidUtf8(raw) ? Utf8ToUnicode(raw) : Cp1251TextToUnicode(raw);
}

namespace {

constexpr size_t kValidPerBadSpot = 3;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// One bad spot: a lead byte with the continuation bytes it got before the
// sequence broke off, or a byte that begins nothing.
size_t BadSpotLength(std::string_view s, size_t pos)
{
    const auto lead = static_cast<unsigned char>(s[pos]);
    const size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
    size_t length = 1;
    while (length <= extra && pos + length < s.size() && IsContinuation(static_cast<unsigned char>(s[pos + length])) &&
           length < extra)
        ++length;
    return lead > 0xF4 ? 1 : length;
}

} // namespace

size_t FirstInvalidUtf8Offset(std::string_view bytes)
{
    char32_t cp;
    for (size_t pos = 0; pos < bytes.size();) {
        const size_t start = pos;
        if (!DecodeUtf8(bytes, pos, cp))
            return start;
    }
    return std::string_view::npos;
}

size_t DamagedUtf8Offset(std::string_view raw)
{
    size_t valid = 0;
    size_t bad = 0;
    size_t first = std::string_view::npos;
    char32_t cp;
    for (size_t pos = 0; pos < raw.size();) {
        const size_t start = pos;
        if (DecodeUtf8(raw, pos, cp)) {
            valid += pos - start > 1 ? 1 : 0;
            continue;
        }
        if (first == std::string_view::npos)
            first = start;
        ++bad;
        pos += BadSpotLength(raw, start);
    }
    return bad > 0 && valid >= kValidPerBadSpot * bad ? first : std::string_view::npos;
}
