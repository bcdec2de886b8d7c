// The computer's side of V.250: command lines gathered from the bytes
// received, split into commands, and the parameters those commands carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// One command of a command line (V.250 5.2).
struct AtCommand {
    enum class Op { Action, Set, Read, Test };
    std::string name; // upper case: "E", "&F", "S", "+CMGF"
    Op op = Op::Action;
    std::string args; // digits of a basic command ("7=3" for S7=3), or the text after '='
};

// A command line as the phone's buffer gathers it: CR ends it, backspace
// takes back a character, LF is dropped, and what a full buffer cannot
// hold is lost, as on a modem.
class CommandLineBuffer {
public:
    // Takes one received character; true when it ended a line, given in line.
    bool Take(char c, std::string& line);

private:
    std::string m_line;
};

// The line from its "AT" on, without the spaces and control characters V.250
// ignores before it; nothing when the line is empty or no command.
std::optional<std::string> CommandText(const std::string& line);

// Splits the text after "AT" into commands. False on a syntax error.
bool ParseCommands(std::string_view body, std::vector<AtCommand>& out);

std::string Upper(std::string_view text);

// The first parameter of a parameter list (commas inside quotes kept),
// without its spaces and quotes.
std::string FirstParameter(std::string_view args);

// A number of up to six digits, quoted or not.
bool ParseNumber(std::string_view text, int& value);

} // namespace sim
