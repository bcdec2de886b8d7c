// The options that may stand before a command's arguments: "--name VALUE"
// or "--name=VALUE", ended by "--" or by the first argument that is not an
// option. Each option is one row of a table: its name, whether it takes a
// value (always, or only in the "=" form), and how that value is read.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "platform/cstring.h"

struct RunOptions {
    // How long a send waits for the runs ahead of it on the same port; 0:
    // it does not wait.
    std::chrono::seconds queueWait{300};
    // Each wait for the phone's reply; unset: the command's own bound.
    std::optional<std::chrono::milliseconds> replyTimeout;
    // The most parts the text may take; unset: as many as a message can have.
    std::optional<int> maxParts;
    // How long to wait for the status report once the message is sent;
    // unset: no report asked for.
    std::optional<std::chrono::seconds> report;
    // The service centre's number as typed; empty: the phone's own (SCA "00").
    CString smsc;
    // How long a whole direct run may take; unset: unbounded.
    std::optional<std::chrono::seconds> deadline;
    // Hand the message to the port's spool and return (--spool), and how
    // long a spooled message is tried before it is given up.
    bool spool = false;
    std::chrono::seconds spoolFor{kDefaultSpoolFor};
    static constexpr long kDefaultSpoolFor = 3600;
    // A recipient's number of any type (a landline that takes SMS), not
    // only a mobile one.
    bool anyNumber = false;
};

struct ParsedCommandLine {
    RunOptions options;
    // The program's name followed by the arguments after the options.
    std::vector<CString> arguments;
    // Where the arguments after the options begin in the command line.
    int firstArgument = 1;
    // The line naming a refused option (code page 1251); empty when every
    // option was taken.
    CString refusal;
};

// args: the whole command line, element 0 the program's name.
ParsedCommandLine ParseCommandLine(const std::vector<CString>& args);

// The options paragraph of the help screen.
CString OptionsHelpText();

// Whether the word is one of the options or the screens' words, written
// as the command line takes it ("--report", "--wait=5", "--help").
bool IsProgramOption(const CString& word);
