// rivazivov: sends one SMS through a phone or GSM modem on a serial port.
#include <cstdio>

#include "app/ports_run.h"
#include "app/send_run.h"
#include "app/usage.h"
#include "platform/command_line.h"
#include "platform/console.h"

namespace {

constexpr int kExitFrameworkFailed = 1;
constexpr int kExitUsage = 0;

bool IsHelpWord(CString word)
{
    return word.MakeLower() == "help";
}

bool IsPortsWord(CString word)
{
    return word.MakeLower() == "ports";
}

} // namespace

int main(int argc, char** argv)
{
    if (!ConsoleStart()) {
        std::fputs("Fatal Error: MFC initialization failed\n", stdout);
        return kExitFrameworkFailed;
    }
    const std::vector<CString> args = CommandLineArguments(argc, argv);
    if (argc >= 2 && IsPortsWord(args[1]))
        return RunPorts(args);
    switch (argc) {
    case 2:
        if (IsHelpWord(args[1]))
            ShowHelp();
        else
            ShowShortUsage();
        return kExitUsage;
    case 4:
    case 5:
        return RunSend(args, argc);
    default:
        ShowShortUsage();
        return kExitUsage;
    }
}
