// V.250 5.2 command lines: how the phone gathers them, finds the "AT"
// prefix and splits what follows into basic and extended commands.
#include "sim/at_command_line.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace sim {

namespace {

constexpr char kBackspace = 0x08;
constexpr size_t kMaxLine = 1024; // longer command lines are cut, as a modem's buffer would

std::string Unquote(std::string_view text)
{
    std::string s(text);
    while (!s.empty() && s.front() == ' ')
        s.erase(0, 1);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    return s;
}

size_t SkipDigits(std::string_view s, size_t i)
{
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}

// Each parser below takes the command starting at body[at] and returns
// where the next one starts, or kSyntaxError.
constexpr size_t kSyntaxError = std::string_view::npos;

// +CMGF=0, +CSCA?, +CSCS=?, +CGMI; also the vendors' ^, $, % and * prefixes.
size_t ParseExtended(std::string_view body, size_t at, AtCommand& command)
{
    size_t end = at + 1;
    while (end < body.size() && (std::isalnum(static_cast<unsigned char>(body[end])) || body[end] == '_'))
        ++end;
    command.name = Upper(body.substr(at, end - at));
    if (body.substr(end, 2) == "=?") {
        command.op = AtCommand::Op::Test;
        return end + 2;
    }
    if (body.substr(end, 1) == "?") {
        command.op = AtCommand::Op::Read;
        return end + 1;
    }
    if (body.substr(end, 1) != "=")
        return end;
    command.op = AtCommand::Op::Set;
    const size_t args = end + 1;
    bool quoted = false;
    for (end = args; end < body.size() && (quoted || body[end] != ';'); ++end)
        if (body[end] == '"')
            quoted = !quoted;
    command.args = std::string(body.substr(args, end - args));
    return end;
}

// &F, &W0: the letter after '&' and its digits.
size_t ParseAmpersand(std::string_view body, size_t at, AtCommand& command)
{
    if (at + 1 >= body.size())
        return kSyntaxError;
    command.name = Upper(body.substr(at, 2));
    const size_t end = SkipDigits(body, at + 2);
    command.args = std::string(body.substr(at + 2, end - at - 2));
    return end;
}

// S3? reads a register, S7=30 sets it; up to three digits name it.
size_t ParseRegister(std::string_view body, size_t at, AtCommand& command)
{
    const size_t end = SkipDigits(body, at + 1);
    if (end == at + 1 || end - at > 4)
        return kSyntaxError;
    command.name = "S";
    command.args = std::string(body.substr(at + 1, end - at - 1));
    if (body.substr(end, 1) == "?") {
        command.op = AtCommand::Op::Read;
        return end + 1;
    }
    if (body.substr(end, 1) != "=")
        return kSyntaxError;
    const size_t valueEnd = SkipDigits(body, end + 1);
    command.op = AtCommand::Op::Set;
    command.args += '=';
    command.args += body.substr(end + 1, valueEnd - end - 1);
    return valueEnd;
}

// D takes the rest of the line as its dial string.
size_t ParseDial(std::string_view body, size_t at, AtCommand& command)
{
    command.name = "D";
    command.args = std::string(body.substr(at + 1));
    return body.size();
}

// E0, V1, Z, I: a letter and its digits.
size_t ParseBasic(std::string_view body, size_t at, AtCommand& command)
{
    command.name = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(body[at]))));
    const size_t end = SkipDigits(body, at + 1);
    command.args = std::string(body.substr(at + 1, end - at - 1));
    return end;
}

} // namespace

bool CommandLineBuffer::Take(char c, std::string& line)
{
    if (c == '\r') {
        line = std::exchange(m_line, {});
        return true;
    }
    if (c == kBackspace) {
        if (!m_line.empty())
            m_line.pop_back();
    } else if (c != '\n' && m_line.size() < kMaxLine) {
        m_line += c;
    }
    return false;
}

std::optional<std::string> CommandText(const std::string& line)
{
    // Spaces and control characters before the prefix (an ESC that found no
    // text entry to cancel) are ignored, as V.250 ignores all before "AT".
    size_t start = 0;
    while (start < line.size() && static_cast<unsigned char>(line[start]) <= ' ')
        ++start;
    if (line.size() - start < 2 || Upper(std::string_view(line).substr(start, 2)) != "AT")
        return std::nullopt; // an empty line, or not a command: ignored, as V.250 says
    return line.substr(start);
}

bool ParseCommands(std::string_view body, std::vector<AtCommand>& out)
{
    size_t i = 0;
    while (i < body.size()) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(body[i])));
        if (c == ' ' || c == ';') {
            ++i;
            continue;
        }
        AtCommand command;
        if (std::string_view("+^$%*").find(c) != std::string_view::npos)
            i = ParseExtended(body, i, command);
        else if (c == '&')
            i = ParseAmpersand(body, i, command);
        else if (c == 'S')
            i = ParseRegister(body, i, command);
        else if (c == 'D')
            i = ParseDial(body, i, command);
        else if (std::isalpha(static_cast<unsigned char>(c)))
            i = ParseBasic(body, i, command);
        else
            return false;
        if (i == kSyntaxError)
            return false;
        out.push_back(std::move(command));
    }
    return true;
}

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string FirstParameter(std::string_view args)
{
    bool quoted = false;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        if (args[i] == '"')
            quoted = !quoted;
        else if (args[i] == ',' && !quoted)
            break;
    }
    return Unquote(args.substr(0, i));
}

bool ParseNumber(std::string_view text, int& value)
{
    std::string s = Unquote(text);
    if (s.empty() || s.size() > 6 || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    value = std::stoi(s);
    return true;
}

} // namespace sim
