// The command line on Windows is taken as UTF-16: the message text keeps
// every character as Unicode, the other arguments are converted to code page
// 1251 with the program's own table, so that Cyrillic arguments arrive intact
// whatever the system's ANSI code page is.
#include "platform/command_line.h"

#include <string>

#include "platform/codepage.h"
#include "platform/win32/windows_api.h"

#include <shellapi.h>

namespace {

std::u32string WideToUnicode(const wchar_t* text)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return Utf16ToUnicode(reinterpret_cast<const char16_t*>(text));
}

std::string TextToCp1251(const std::u32string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t code : text) {
        const int byte = UnicodeToCp1251(code);
        out += byte < 0 ? '?' : static_cast<char>(byte);
    }
    return out;
}

// The C run time's own argument, in the ANSI code page.
std::u32string AnsiToUnicode(const char* text)
{
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0)
        return std::u32string();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
    return WideToUnicode(wide.c_str());
}

// Every argument as Unicode. Should the C run time have split the line
// differently from CommandLineToArgvW (the two follow slightly different
// quoting rules), its own arguments are used so that the count always agrees
// with argc, by which the caller decides.
std::vector<std::u32string> UnicodeArguments(int argc, char** argv)
{
    std::vector<std::u32string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide && count == argc) {
        for (int i = 0; i < count; ++i)
            args.push_back(WideToUnicode(wide[i]));
    } else {
        for (int i = 0; i < argc; ++i)
            args.push_back(AnsiToUnicode(argv[i] ? argv[i] : ""));
    }
    if (wide)
        LocalFree(wide);
    return args;
}

} // namespace

std::vector<CString> CommandLineArguments(int argc, char** argv)
{
    std::vector<CString> args;
    for (const std::u32string& arg : UnicodeArguments(argc, argv))
        args.emplace_back(TextToCp1251(arg));
    return args;
}

std::u32string UnicodeArgument(int argc, char** argv, int index)
{
    if (index < 0 || index >= argc)
        return std::u32string();
    return UnicodeArguments(argc, argv)[static_cast<size_t>(index)];
}

std::string SystemPathArgument(int argc, char** argv, int index)
{
    const std::vector<CString> args = CommandLineArguments(argc, argv);
    return index > 0 && index < static_cast<int>(args.size()) ? args[static_cast<size_t>(index)].str() : std::string();
}

size_t DamagedArgumentOffset(int, char**, int) { return std::string_view::npos; }
