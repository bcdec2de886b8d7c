// Real modems' ways as the simulator's options: each profile names the
// options that make the simulated phone behave as that modem was recorded
// to behave, and where the record is.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct Profile {
    const char* name;
    const char* behaviour; // what is special about it, in a few words
    const char* source;    // the public manual, transcript or peer's test data
    std::vector<std::string> arguments;
};

const std::vector<Profile>& Profiles();
// Null when no profile has the name.
const Profile* FindProfile(const std::string& name);

} // namespace sim
