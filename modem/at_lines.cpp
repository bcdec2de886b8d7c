#include "modem/at_lines.h"

#include <array>
#include <cctype>
#include <cstdlib>

#include "modem/reply_parsers.h"

namespace {

constexpr std::string_view kLineEnds = "\r\n";

// Final result codes that end a command without carrying it out: V.250's
// and TS 27.005/27.007's, and the vendor finals that modems send for a
// command they will not run.
constexpr std::array<std::string_view, 8> kErrorFinals = {
    "ERROR", "NO CARRIER", "NO DIALTONE", "BUSY", "NO ANSWER", "ABORTED", "COMMAND NOT SUPPORT", "TOO MANY PARAMETERS",
};
constexpr std::array<std::string_view, 3> kErrorPrefixes = {"+CMS ERROR:", "+CME ERROR:", "+EXT ERROR:"};

} // namespace

std::string_view TrimmedAtLine(std::string_view text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

bool IsPromptLine(std::string_view line) { return TrimmedAtLine(line) == ">"; }

AtLineKind ClassifyAtLine(std::string_view line)
{
    line = TrimmedAtLine(line);
    if (line == "OK")
        return AtLineKind::Ok;
    for (const std::string_view final : kErrorFinals)
        if (line == final)
            return AtLineKind::ErrorResult;
    for (const std::string_view prefix : kErrorPrefixes)
        if (line.substr(0, prefix.size()) == prefix)
            return AtLineKind::ErrorResult;
    return AtLineKind::Other;
}

void CAtLineReader::Feed(std::string_view bytes)
{
    for (const char c : bytes)
        if (c != '\0')
            m_pending += c;
    if (m_pending.size() > kPendingLimit)
        m_pending.erase(0, m_pending.size() - kPendingLimit);
}

namespace {

bool StartsWith(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

// prefix in capitals.
bool StartsWithAnyCase(std::string_view line, std::string_view prefix)
{
    if (line.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(line[i])) != static_cast<unsigned char>(prefix[i]))
            return false;
    return true;
}

void KeepLine(WaitOutcome& outcome, const ReplyExpected& expected, const std::string& line)
{
    if (outcome.lines.size() == WaitOutcome::kLinesKept)
        outcome.lines.erase(outcome.lines.begin());
    outcome.lines.push_back(line);
    if (!expected.information.empty() && StartsWithAnyCase(line, expected.information))
        outcome.informationCame = true;
}

bool IsHexLine(std::string_view line)
{
    return !line.empty() && line.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos;
}

} // namespace

bool CAtLineReader::NextLine(std::string& line)
{
    while (NextWholeLine(line))
        if (!KeptAside(line))
            return true;
    return false;
}

// A report line goes aside; a PDU line that is not hex (a cut report
// followed by a final result) is left for the dialogue.
bool CAtLineReader::KeptAside(const std::string& line)
{
    if (m_reportPduFollows) {
        if (line.empty())
            return true;
        m_reportPduFollows = false;
        if (IsHexLine(line)) {
            m_reports.back().pdu = line;
            return true;
        }
    }
    for (const AsideLine& aside : m_aside) {
        if (!StartsWith(line, aside.opening))
            continue;
        if (m_reports.size() >= kKeptReportsLimit)
            m_reports.erase(m_reports.begin());
        m_reports.push_back({line, {}, aside.pduFollows});
        m_reportPduFollows = aside.pduFollows;
        return true;
    }
    return false;
}

bool CAtLineReader::TakeReport(RoutedReport& report)
{
    // A +CDS whose PDU line has not come yet stays until it has.
    if (m_reports.empty() || (m_reports.size() == 1 && m_reportPduFollows))
        return false;
    report = m_reports.front();
    m_reports.erase(m_reports.begin());
    return true;
}

bool CAtLineReader::NextWholeLine(std::string& line)
{
    const size_t end = m_pending.find_first_of(kLineEnds);
    if (end == std::string::npos)
        return false;
    line = std::string(TrimmedAtLine(std::string_view(m_pending).substr(0, end)));
    size_t next = end + 1;
    // CR LF is one line end; LF CR, CR CR LF and the like end one line and
    // start an empty one, which every caller skips.
    if (m_pending[end] == '\r' && next < m_pending.size() && m_pending[next] == '\n')
        ++next;
    m_pending.erase(0, next);
    return true;
}

bool CAtLineReader::PromptPending() const { return TrimmedAtLine(m_pending) == ">"; }

void DecideStep(CAtLineReader& lines, const ReplyExpected& expected, WaitOutcome& outcome)
{
    if (outcome.end != WaitOutcome::End::Undecided)
        return;
    const AwaitedReply awaited = expected.awaited;
    std::string line;
    outcome.countedLines.resize(expected.countedLines.size());
    while (lines.NextLine(line)) {
        const AtLineKind kind = ClassifyAtLine(line);
        for (size_t i = 0; i < expected.countedLines.size(); ++i)
            if (line.compare(0, expected.countedLines[i].size(), expected.countedLines[i]) == 0)
                ++outcome.countedLines[i];
        if (!expected.marker.empty() && !outcome.markerSeen) {
            if (line.compare(0, expected.marker.size(), expected.marker) == 0)
                outcome.markerSeen = ++outcome.markerLines > expected.markersBefore;
            if (kind != AtLineKind::Other)
                ++outcome.earlierFinals;
            if (kind == AtLineKind::ErrorResult)
                outcome.earlierError = line;
            continue;
        }
        if (kind == AtLineKind::Ok && awaited == AwaitedReply::Ok) {
            outcome.end = WaitOutcome::End::Matched;
            return;
        }
        if (kind != AtLineKind::Other && awaited != AwaitedReply::Nothing) {
            // An error result, or "OK" where the prompt was due: the phone
            // has ended the command.
            outcome.end = WaitOutcome::End::ErrorResult;
            outcome.finalLine = line;
            return;
        }
        if (awaited == AwaitedReply::Prompt && IsPromptLine(line)) {
            outcome.end = WaitOutcome::End::Matched;
            return;
        }
        if (!line.empty())
            KeepLine(outcome, expected, line);
        if (awaited == AwaitedReply::Ok) {
            if (const auto submitted = ParseSubmitReference(line)) {
                outcome.messageTaken = true;
                outcome.reference = submitted->reference;
            }
        }
        if (awaited == AwaitedReply::Ok && !line.empty())
            outcome.information = line;
    }
    const bool awaitingMarker = !expected.marker.empty() && !outcome.markerSeen;
    if (awaited == AwaitedReply::Prompt && !awaitingMarker && lines.PromptPending()) {
        lines.DropPending();
        outcome.end = WaitOutcome::End::Matched;
    }
}

bool EndsReply(std::string_view bytes)
{
    const std::string_view unspaced = TrimmedAtLine(bytes);
    if (!unspaced.empty() && unspaced.back() == '>') {
        const size_t before = unspaced.size() - 1;
        if (before == 0 || unspaced[before - 1] == '\r' || unspaced[before - 1] == '\n')
            return true;
    }
    // Whatever came behind the final result (a routed report, an
    // unsolicited line) is no part of the reply: it does not hold it back.
    size_t start = 0;
    for (size_t end = bytes.find_first_of(kLineEnds); end != std::string_view::npos;
         end = bytes.find_first_of(kLineEnds, start)) {
        if (ClassifyAtLine(bytes.substr(start, end - start)) != AtLineKind::Other)
            return true;
        start = end + 1;
    }
    return false;
}
