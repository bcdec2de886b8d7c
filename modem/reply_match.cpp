#include "modem/reply_match.h"

namespace {

constexpr std::string_view kError = "ERROR";
constexpr std::string_view kLineEnds = "\r\n";

// The line around position at, without its line ends and zero bytes.
std::string LineAround(std::string_view text, size_t at, bool& ended)
{
    const size_t before = text.find_last_of(kLineEnds, at);
    const size_t begin = before == std::string_view::npos ? 0 : before + 1;
    const size_t end = text.find_first_of(kLineEnds, at);
    ended = end != std::string_view::npos;
    std::string line;
    for (const char c : text.substr(begin, ended ? end - begin : std::string_view::npos))
        if (c != '\0')
            line += c;
    const size_t first = line.find_first_not_of(' ');
    const size_t last = line.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

} // namespace

ReplyMatch MatchReply(std::string_view received, std::string_view expected)
{
    ReplyMatch match;
    if (received.find(expected) != std::string_view::npos) {
        match.verdict = ReplyVerdict::Matched;
        return match;
    }
    for (size_t at = received.find(kError); at != std::string_view::npos; at = received.find(kError, at + 1)) {
        bool ended = false;
        std::string line = LineAround(received, at, ended);
        if (ended) {
            match.verdict = ReplyVerdict::Failed;
            match.errorLine = std::move(line);
            return match;
        }
        if (match.errorLine.empty())
            match.errorLine = std::move(line);
    }
    return match;
}
