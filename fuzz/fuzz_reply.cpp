// The step decision over any bytes, cut into chunks at any points, fed the
// way a wait feeds it: after each chunk the whole lines received so far are
// taken, and the first line that decides the step ends the wait.
//
// Input: a selector byte (bit 0: the prompt is awaited, else "OK"), a byte
// with the number of cuts (mod 16), one byte per cut with the length of that
// chunk, then the received bytes; what the cuts leave over is the last chunk.
//
// Checked against a plain restatement: the text cut into lines at every CR
// and LF (zero bytes dropped, outer spaces trimmed); the first final result
// decides (OK completes an "OK" step and refuses a prompt step; an error
// result refuses either), a line that is just ">" completes a prompt step,
// "+CMGS:" (any case, after any spaces and tabs) marks the message taken, and a prompt step also completes on ">"
// left without a line end. The verdict, and the lines left for the next
// step, do not depend on the cuts. (A ">" that begins a line and is then
// followed by more text is the one real ambiguity: the phone's prompt has
// no line end, so a wait that sees "> " decides at once. Such texts are not
// compared in prompt steps.)
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "modem/at_lines.h"
#include "modem/delivery_reports.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Input {
    AwaitedReply awaited = AwaitedReply::Ok;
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
    if (!next(selector) || !next(count))
        return false;
    input.awaited = (selector & 1) ? AwaitedReply::Prompt : AwaitedReply::Ok;
    for (int i = 0; i < count % 16; ++i) {
        uint8_t length = 0;
        if (!next(length))
            return false;
        input.chunkSizes.push_back(length);
    }
    input.received = std::string_view(reinterpret_cast<const char*>(data + at), size - at);
    return true;
}

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Whole lines (trimmed, possibly empty) and the rest without a line end.
struct Lines {
    std::vector<std::string> whole;
    std::string rest;
};

Lines CutIntoLines(std::string_view text)
{
    Lines lines;
    for (const char c : text) {
        if (c == '\0')
            continue;
        if (c == '\r' || c == '\n') {
            lines.whole.push_back(Trim(lines.rest));
            lines.rest.clear();
        } else {
            lines.rest += c;
        }
    }
    lines.rest = Trim(lines.rest);
    return lines;
}

struct Restated {
    WaitOutcome verdict;
    std::vector<std::string> left; // non-empty lines after the deciding one, then the rest
};

bool Hex(const std::string& line)
{
    return !line.empty() && line.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

// Which whole lines are a routed status report's and never reach a step: a
// "+CDSI:" line; a "+CDS:" line with the empty lines after it and then its
// PDU when that line is hex.
std::vector<bool> ReportLines(const std::vector<std::string>& whole)
{
    std::vector<bool> report(whole.size(), false);
    bool pduFollows = false;
    for (size_t i = 0; i < whole.size(); ++i) {
        const std::string& line = whole[i];
        if (pduFollows) {
            if (line.empty() || Hex(line)) {
                report[i] = true;
                pduFollows = line.empty();
                continue;
            }
            pduFollows = false;
        }
        if (line.rfind("+CDS:", 0) == 0) {
            report[i] = true;
            pduFollows = true;
        } else if (line.rfind("+CDSI:", 0) == 0) {
            report[i] = true;
        }
    }
    return report;
}

bool MarksTaken(std::string_view line)
{
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line.size() - start < 6)
        return false;
    std::string head(line.substr(start, 6));
    for (char& c : head)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return head == "+CMGS:";
}

Restated Decide(std::string_view text, AwaitedReply awaited)
{
    const Lines lines = CutIntoLines(text);
    const std::vector<bool> report = ReportLines(lines.whole);
    Restated out;
    size_t i = 0;
    for (; i < lines.whole.size() && out.verdict.end == WaitOutcome::End::Undecided; ++i) {
        if (report[i])
            continue;
        const std::string& line = lines.whole[i];
        const AtLineKind kind = ClassifyAtLine(line);
        if (kind == AtLineKind::Ok && awaited == AwaitedReply::Ok) {
            out.verdict.end = WaitOutcome::End::Matched;
        } else if (kind != AtLineKind::Other) {
            out.verdict.end = WaitOutcome::End::ErrorResult;
            out.verdict.finalLine = line;
        } else if (awaited == AwaitedReply::Prompt && line == ">") {
            out.verdict.end = WaitOutcome::End::Matched;
        } else if (awaited == AwaitedReply::Ok && MarksTaken(line)) {
            out.verdict.messageTaken = true;
        }
    }
    std::string rest = lines.rest;
    if (out.verdict.end == WaitOutcome::End::Undecided && awaited == AwaitedReply::Prompt && rest == ">") {
        out.verdict.end = WaitOutcome::End::Matched;
        rest.clear();
    }
    for (; i < lines.whole.size(); ++i)
        if (!lines.whole[i].empty() && !report[i])
            out.left.push_back(lines.whole[i]);
    if (!rest.empty())
        out.left.push_back(rest);
    return out;
}

// A line that begins with ">" and goes on: decided by the cuts (see above).
bool PromptAmbiguous(std::string_view text)
{
    const Lines lines = CutIntoLines(text);
    for (const std::string& line : lines.whole)
        if (!line.empty() && line[0] == '>' && line != ">")
            return true;
    return !lines.rest.empty() && lines.rest[0] == '>' && lines.rest != ">";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input input;
    if (!Parse(data, size, input) || input.received.size() > CAtLineReader::kPendingLimit)
        return 0;
    const std::string_view text = input.received;

    // The wait: after each chunk, decide by the lines so far; once decided,
    // the chunks still to come only join the reader.
    CAtLineReader reader;
    reader.SetAside(kRoutedReports);
    WaitOutcome verdict;
    size_t taken = 0;
    std::vector<size_t> cuts;
    for (const size_t chunk : input.chunkSizes)
        cuts.push_back(std::min(text.size(), (cuts.empty() ? 0 : cuts.back()) + chunk));
    cuts.push_back(text.size());
    for (const size_t cut : cuts) {
        reader.Feed(text.substr(taken, cut - taken));
        taken = cut;
        DecideStep(reader, {.awaited = input.awaited}, verdict);
    }

    Check(verdict.finalLine.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    Check(verdict.finalLine == Trim(verdict.finalLine));
    if (verdict.end == WaitOutcome::End::ErrorResult)
        Check(ClassifyAtLine(verdict.finalLine) != AtLineKind::Other);
    if (input.awaited == AwaitedReply::Prompt)
        Check(!verdict.messageTaken);

    if (input.awaited == AwaitedReply::Prompt && PromptAmbiguous(text))
        return 0;
    const Restated want = Decide(text, input.awaited);
    Check(verdict.end == want.verdict.end);
    Check(verdict.finalLine == want.verdict.finalLine);
    Check(verdict.messageTaken == want.verdict.messageTaken);
    // What follows the deciding line is kept for the next step.
    std::vector<std::string> left;
    for (std::string line; reader.NextLine(line);)
        if (!line.empty())
            left.push_back(line);
    if (!Trim(std::string(reader.Pending())).empty())
        left.push_back(Trim(std::string(reader.Pending())));
    if (verdict.end != WaitOutcome::End::Undecided)
        Check(left == want.left);
    return 0;
}
