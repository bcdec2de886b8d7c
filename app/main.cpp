// rivazivov: sends one SMS through a phone or GSM modem on a serial port.
#include <cstdio>

#include "app/exit_codes.h"
#include "app/options.h"
#include "app/ports_run.h"
#include "app/send_run.h"
#include "app/spool.h"
#include "app/usage.h"
#include "platform/command_line.h"
#include "platform/console.h"

namespace {

// A single help or version word: the screen asked for, exit 0. No argument
// or any other word is a call that did not happen (unset variables, a typo):
// the short usage, and an exit code a script does not take for success.
int ShowAskedScreen(const std::vector<CString>& args)
{
    if (args.size() == 2 && IsHelpWord(args[1])) {
        ShowHelp(IsKeyWaitHelpWord(args[1]));
        return kExitSent;
    }
    if (args.size() == 2 && IsVersionWord(args[1])) {
        ShowVersion();
        return kExitSent;
    }
    ShowShortUsage();
    return kExitBadCall;
}

bool IsPortsWord(const CString& word)
{
    CString lower = word;
    return lower.MakeLower() == "ports";
}

// args: the arguments after the options, element 0 the program's name;
// argv index first holds args[1].
SendCall SendCallOf(int argc, char** argv, const std::vector<CString>& args, int first, const RunOptions& options)
{
    SendCall call;
    call.port = args[1];
    call.portPath = SystemPathArgument(argc, argv, first);
    call.number = args[2];
    call.numberText = UnicodeArgument(argc, argv, first + 1);
    call.followingWords.assign(args.begin() + 3, args.end());
    call.textFromInput = args[3] == "-";
    call.text = UnicodeArgument(argc, argv, first + 2);
    call.damagedTextAt = DamagedArgumentOffset(argc, argv, first + 2);
    call.hasLanguage = args.size() == 5;
    if (call.hasLanguage)
        call.language = args[4];
    call.options = options;
    return call;
}

int Run(int argc, char** argv)
{
    const std::vector<CString> commandLine = CommandLineArguments(argc, argv);
    // A lone argument is a screen's word, whatever it looks like.
    if (argc == 2 && !IsPortsWord(commandLine[1]) && !IsSpoolWord(commandLine[1]))
        return ShowAskedScreen(commandLine);
    const ParsedCommandLine parsed = ParseCommandLine(commandLine);
    if (!parsed.refusal.IsEmpty()) {
        ShowShortUsage(parsed.refusal);
        return kExitBadCall;
    }
    const std::vector<CString>& args = parsed.arguments;
    const int count = static_cast<int>(args.size());
    if (count >= 2 && IsPortsWord(args[1]))
        return RunPorts(args);
    if (count >= 2 && IsSpoolWord(args[1]))
        return RunSpool(argc, argv, args, parsed.firstArgument);
    switch (count) {
    case 1:
    case 2: return ShowAskedScreen(args);
    case 3:
        // A send with a wrong argument count did not happen: a script must
        // not take it for success.
        ShowShortUsage();
        return kExitBadCall;
    default:
        // More words than a send has: a text that lost its quotes, which
        // the send run refuses with a line that says so.
        return RunSend(SendCallOf(argc, argv, args, parsed.firstArgument, parsed.options));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (PlatformFailure failure; !ConsoleStart(failure)) {
        std::fputs("Fatal Error: MFC initialization failed\n", stdout);
        return kExitCannotStart;
    }
    const int code = Run(argc, argv);
    // What the console could not take at once is written before the end.
    ConsoleDrain();
    return code;
}
