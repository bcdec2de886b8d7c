#include "platform/command_line.h"

#include "platform/codepage.h"

std::vector<CString> CommandLineArguments(int argc, char** argv)
{
    std::vector<CString> args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i)
        args.emplace_back(ArgumentToCp1251(argv[i] ? argv[i] : ""));
    return args;
}

std::u32string UnicodeArgument(int argc, char** argv, int index)
{
    if (index < 0 || index >= argc || !argv[index])
        return std::u32string();
    return ArgumentToUnicode(argv[index]);
}

std::string SystemPathArgument(int argc, char** argv, int index)
{
    return index > 0 && index < argc && argv[index] ? std::string(argv[index]) : std::string();
}

size_t DamagedArgumentOffset(int argc, char** argv, int index)
{
    if (index <= 0 || index >= argc || !argv[index])
        return std::string_view::npos;
    return DamagedUtf8Offset(argv[index]);
}
