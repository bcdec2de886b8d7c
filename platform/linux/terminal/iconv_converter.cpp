#include "platform/linux/terminal_converter.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstring>

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
iconv_t g_toTerminal = kNoConverter;

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Codeset names compare without regard to case (UTF-8, utf-8).
bool SameName(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (AsciiLower(*a) != AsciiLower(*b))
            return false;
    return *a == *b;
}

bool IsUtf8OrPlain(const char* codeset)
{
    return *codeset == '\0' || SameName(codeset, "UTF-8") || SameName(codeset, "utf8") ||
           std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || SameName(codeset, "ASCII");
}

} // namespace

bool StartTerminalConverter()
{
    // No locale set (an empty environment) or one whose files are missing
    // (a system without locales): the codeset is ASCII and UTF-8 goes out.
    setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || IsUtf8OrPlain(codeset))
        return false;
    g_toTerminal = iconv_open(codeset, "UTF-8");
    return g_toTerminal != kNoConverter;
}

std::string ConvertForTerminal(const std::string& utf8)
{
    std::string out(utf8.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    size_t used = 0;
    iconv(g_toTerminal, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
        if (out.size() - used < 8)
            out.resize(out.size() * 2);
        char* outPtr = out.data() + used;
        size_t outLeft = out.size() - used;
        const size_t rc = iconv(g_toTerminal, &in, &inLeft, &outPtr, &outLeft);
        used = outPtr - out.data();
        if (rc != static_cast<size_t>(-1) || errno == E2BIG)
            continue;
        // A character the terminal cannot show: skip its UTF-8 bytes, put '?'.
        do {
            ++in;
            --inLeft;
        } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
        out[used++] = '?';
    }
    out.resize(used);
    return out;
}
