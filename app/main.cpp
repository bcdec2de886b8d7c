// rivazivov: sends one SMS through a phone or GSM modem on a serial port.
#include <cstdio>

#include "app/exit_codes.h"
#include "app/ports_run.h"
#include "app/send_run.h"
#include "app/usage.h"
#include "platform/command_line.h"
#include "platform/console.h"

namespace {

// The Russian word in any case, and the spellings other tools taught users.
bool IsHelpWord(const CString& word)
{
    CString lower = word;
    return lower.MakeLower() == "help" || word == "--help" || word == "-h" || word == "/?";
}

bool IsVersionWord(const CString& word) { return word == "--version" || word == "-V"; }

// No arguments or one: a screen the user asked for, exit 0.
int ShowAskedScreen(const std::vector<CString>& args)
{
    if (args.size() == 2 && IsHelpWord(args[1]))
        ShowHelp();
    else if (args.size() == 2 && IsVersionWord(args[1]))
        ShowVersion();
    else
        ShowShortUsage();
    return kExitSent;
}

bool IsPortsWord(const CString& word)
{
    CString lower = word;
    return lower.MakeLower() == "ports";
}

int Run(int argc, char** argv)
{
    const std::vector<CString> args = CommandLineArguments(argc, argv);
    if (argc >= 2 && IsPortsWord(args[1]))
        return RunPorts(args);
    switch (argc) {
    case 1:
    case 2: return ShowAskedScreen(args);
    case 4:
    case 5: return RunSend(args, argc, UnicodeArgument(argc, argv, 3));
    default:
        // A send with a wrong argument count did not happen: a script must
        // not take it for success.
        ShowShortUsage();
        return kExitBadCall;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!ConsoleStart()) {
        std::fputs("Fatal Error: MFC initialization failed\n", stdout);
        return kExitCannotStart;
    }
    const int code = Run(argc, argv);
    // What the console could not take at once is written before the end.
    ConsoleDrain();
    return code;
}
