// The phone-sim command's arguments: the options of the simulated phone
// from the command line, a profile's among them. Apart from the command's
// main so that the tests build a profile's phone in-process.
#pragma once

#include <string>
#include <vector>

#include "sim/phone_simulator.h"

namespace sim {

struct Settings {
    Options options;
    std::string stale; // said unasked before anyone opens the port
    bool quiet = false;
    bool untilStdinEof = false;
    bool help = false; // --help: the usage, nothing else
};

// Reads the arguments (without the command's name) into settings; false,
// with the argument it stopped at in badArgument, when one is wrong.
bool ParseArguments(const std::vector<std::string>& arguments, Settings& settings, std::string& badArgument);

// The options a profile stands for, over the defaults; throws
// std::invalid_argument for a name no profile has.
Options ProfileOptions(const std::string& name);

// The usage text, the profiles at its end.
std::string Usage();

} // namespace sim
