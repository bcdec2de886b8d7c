// The command line on Windows is taken as UTF-16 and converted to code page
// 1251 with the program's own table, so that Cyrillic arguments arrive intact
// whatever the system's ANSI code page is.
#include "platform/command_line.h"

#include <string>

#include "platform/codepage.h"
#include "platform/win32/windows_api.h"

#include <shellapi.h>

namespace {

std::string Utf16ToCp1251(const wchar_t* text)
{
    std::string out;
    for (; *text; ++text) {
        char32_t code = static_cast<char16_t>(*text);
        // A pair of surrogates is one character, and 1251 has none of those.
        if (code >= 0xD800 && code <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
            ++text;
            code = 0x10000;
        }
        const int byte = UnicodeToCp1251(code);
        out += byte < 0 ? '?' : static_cast<char>(byte);
    }
    return out;
}

// The C run time's own argument in the ANSI code page, as 1251.
std::string AnsiToCp1251(const char* text)
{
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0)
        return std::string();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
    return Utf16ToCp1251(wide.c_str());
}

} // namespace

std::vector<CString> CommandLineArguments(int argc, char** argv)
{
    std::vector<CString> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // The caller decides by argc; should the C run time have split the line
    // differently (the two follow slightly different quoting rules), its own
    // arguments are used so that the count always agrees.
    if (wide && count == argc) {
        for (int i = 0; i < count; ++i)
            args.emplace_back(Utf16ToCp1251(wide[i]));
    } else {
        for (int i = 0; i < argc; ++i)
            args.emplace_back(AnsiToCp1251(argv[i] ? argv[i] : ""));
    }
    if (wide)
        LocalFree(wide);
    return args;
}
