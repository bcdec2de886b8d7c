// The simulator's reading of command lines, apart from the pty: what a
// line splits into, and the lines it rejects as a modem does.
#include "sim/at_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Op = sim::AtCommand::Op;

// Each command as "NAME op args", op one of ! (action) = (set) ? (read) =? (test).
std::string Shown(const std::vector<sim::AtCommand>& commands)
{
    static const char* const kOps[] = {"!", "=", "?", "=?"};
    std::string out;
    for (const auto& c : commands)
        out += (out.empty() ? "" : " | ") + c.name + " " + kOps[static_cast<int>(c.op)] + (c.args.empty() ? "" : " ") +
               c.args;
    return out;
}

TEST(AtCommandLine, SplitsALineIntoItsCommands)
{
    const struct {
        const char* body;     // after "AT"
        const char* commands; // empty: a syntax error
    } cases[] = {
        {"E0V1", "E ! 0 | V ! 1"},
        {"+cmgf?;+CSCS=?", "+CMGF ? | +CSCS =?"},
        {"+CMGF=0;+CSCS=\"UCS2\"", "+CMGF = 0 | +CSCS = \"UCS2\""},
        {"+CSCA=\"+7;9\",145;E0", "+CSCA = \"+7;9\",145 | E ! 0"}, // a ';' inside quotes is the text's
        {"^SYSINFO", "^SYSINFO !"},
        {"S7=30S3?", "S = 7=30 | S ? 3"},
        {"&F", "&F !"},
        {"D123;E0", "D ! 123;E0"}, // the dial string takes the rest
        {"", ""},
        {"S", nullptr},
        {"S3", nullptr},
        {"S1234?", nullptr},
        {"&", nullptr},
        {"!", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::vector<sim::AtCommand> commands;
        ASSERT_EQ(sim::ParseCommands(c.body, commands), c.commands != nullptr);
        if (c.commands) {
            EXPECT_EQ(Shown(commands), c.commands);
        }
    }
}

// Backspace takes back, LF is dropped, CR ends the line; what comes before
// "AT" (spaces, an ESC) is ignored, and a line without it is no command.
TEST(AtCommandLine, GathersTheLineAndFindsItsPrefix)
{
    sim::CommandLineBuffer buffer;
    std::vector<std::string> lines;
    std::string line;
    for (char c : std::string("\nAX\bT+CSQ\r \033at\rhello\r\r"))
        if (buffer.Take(c, line))
            lines.push_back(line);
    ASSERT_EQ(lines, (std::vector<std::string>{"AT+CSQ", " \033at", "hello", ""}));
    EXPECT_EQ(sim::CommandText(lines[0]), "AT+CSQ");
    EXPECT_EQ(sim::CommandText(lines[1]), "at");
    EXPECT_EQ(sim::CommandText(lines[2]), std::nullopt);
    EXPECT_EQ(sim::CommandText(lines[3]), std::nullopt);
    EXPECT_EQ(sim::CommandText("A"), std::nullopt);
}

} // namespace
