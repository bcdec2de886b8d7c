// The reply matching over any bytes, cut into chunks at any points, fed the
// way a wait feeds it: the text received so far is judged after each chunk,
// and the first judgement that is not NeedMore ends the wait.
//
// Input: a selector byte for the expected text (0 "OK", 1 ">", 2 "", 3 the
// next byte's count mod 8 of bytes), a byte with the number of cuts (mod 16),
// one byte per cut with the length of that chunk, then the received bytes;
// what the cuts leave over is the last chunk.
//
// Checked against a plain restatement of the contract: expected anywhere
// wins; otherwise the first "ERROR" whose line has ended fails the wait,
// with that line (zero bytes and outer spaces dropped) as the error line;
// otherwise wait on, remembering the first error line begun. So the verdict
// where the wait ends is the restatement's verdict on exactly the bytes
// received by then, whatever the cuts before it; a Matched or Failed prefix
// stays decided as more bytes come (Failed can only turn into Matched, with
// the same error line otherwise); and a text without expected ends the same
// way however it is cut.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "modem/reply_match.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Input {
    std::string expected;
    std::vector<size_t> chunkSizes; // the last chunk is what is left
    std::string_view received;
};

bool Parse(const uint8_t* data, size_t size, Input& input)
{
    size_t at = 0;
    const auto next = [&](uint8_t& byte) {
        if (at >= size)
            return false;
        byte = data[at++];
        return true;
    };
    uint8_t selector = 0, count = 0;
    if (!next(selector))
        return false;
    switch (selector & 3) {
    case 0: input.expected = "OK"; break;
    case 1: input.expected = ">"; break;
    case 2: input.expected.clear(); break;
    default: {
        uint8_t length = 0;
        if (!next(length))
            return false;
        for (int i = 0; i < length % 8; ++i) {
            uint8_t c = 0;
            if (!next(c))
                return false;
            input.expected += static_cast<char>(c);
        }
    }
    }
    if (!next(count))
        return false;
    for (int i = 0; i < count % 16; ++i) {
        uint8_t length = 0;
        if (!next(length))
            return false;
        input.chunkSizes.push_back(length);
    }
    input.received = std::string_view(reinterpret_cast<const char*>(data + at), size - at);
    return true;
}

// The contract, restated plainly.
ReplyMatch Restated(std::string_view text, std::string_view expected)
{
    ReplyMatch match;
    if (text.find(expected) != std::string_view::npos) {
        match.verdict = ReplyVerdict::Matched;
        return match;
    }
    const size_t error = text.find("ERROR");
    if (error == std::string_view::npos)
        return match;
    size_t begin = error;
    while (begin > 0 && text[begin - 1] != '\r' && text[begin - 1] != '\n')
        --begin;
    size_t end = error;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n')
        ++end;
    std::string line;
    for (size_t i = begin; i < end; ++i)
        if (text[i] != '\0')
            line += text[i];
    while (!line.empty() && line.front() == ' ')
        line.erase(0, 1);
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    match.errorLine = line;
    if (end < text.size())
        match.verdict = ReplyVerdict::Failed;
    return match;
}

void CheckSame(const ReplyMatch& got, const ReplyMatch& want)
{
    Check(got.verdict == want.verdict);
    Check(got.errorLine == want.errorLine);
}

// What an error line may hold: the "ERROR" it was found by, no line end,
// no zero byte, no outer space.
void CheckErrorLine(const std::string& line)
{
    if (line.empty())
        return;
    Check(line.find("ERROR") != std::string::npos);
    Check(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    Check(line.front() != ' ' && line.back() != ' ');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input input;
    if (!Parse(data, size, input))
        return 0;
    const std::string_view text = input.received;
    const std::string_view expected = input.expected;

    // The wait: after each chunk, judge all that came so far.
    std::vector<size_t> cuts;
    size_t end = 0;
    for (size_t chunk : input.chunkSizes) {
        end = std::min(text.size(), end + chunk);
        cuts.push_back(end);
    }
    cuts.push_back(text.size());
    std::string received;
    ReplyMatch decided;
    size_t decidedAt = 0;
    size_t taken = 0;
    for (size_t cut : cuts) {
        received.append(text.substr(taken, cut - taken));
        taken = cut;
        const ReplyMatch match = MatchReply(received, expected);
        CheckSame(match, Restated(received, expected));
        CheckErrorLine(match.errorLine);
        if (match.verdict == ReplyVerdict::Matched)
            Check(match.errorLine.empty());
        decided = match;
        decidedAt = cut;
        if (match.verdict != ReplyVerdict::NeedMore)
            break;
    }
    if (decided.verdict == ReplyVerdict::NeedMore)
        Check(decidedAt == text.size());
    if (expected.empty())
        Check(decided.verdict == ReplyVerdict::Matched && decidedAt == cuts.front());

    // More bytes do not undo a decision.
    const ReplyMatch whole = MatchReply(text, expected);
    if (decided.verdict == ReplyVerdict::Matched)
        Check(whole.verdict == ReplyVerdict::Matched);
    if (decided.verdict == ReplyVerdict::Failed && whole.verdict == ReplyVerdict::Failed)
        Check(whole.errorLine == decided.errorLine);
    // Without expected anywhere, the cuts change nothing.
    if (text.find(expected) == std::string_view::npos)
        CheckSame(decided, whole);
    return 0;
}
