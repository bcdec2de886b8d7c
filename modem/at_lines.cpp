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

void KeepLine(AtStepVerdict& verdict, const std::string& line)
{
    if (verdict.lines.size() == AtStepVerdict::kLinesKept)
        verdict.lines.erase(verdict.lines.begin());
    verdict.lines.push_back(line);
    if (!verdict.awaitedInformation.empty() && StartsWithAnyCase(line, verdict.awaitedInformation))
        verdict.informationCame = true;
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
    const bool cds = StartsWith(line, "+CDS:");
    if (!cds && !StartsWith(line, "+CDSI:"))
        return false;
    if (m_reports.size() >= kKeptReportsLimit)
        m_reports.erase(m_reports.begin());
    m_reports.push_back({line, {}});
    m_reportPduFollows = cds;
    return true;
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

void DecideStep(CAtLineReader& lines, AwaitedReply awaited, AtStepVerdict& verdict)
{
    if (verdict.end != AtStepVerdict::End::Undecided)
        return;
    std::string line;
    while (lines.NextLine(line)) {
        const AtLineKind kind = ClassifyAtLine(line);
        if (!verdict.marker.empty() && !verdict.markerSeen) {
            verdict.markerSeen = line.compare(0, verdict.marker.size(), verdict.marker) == 0;
            if (kind != AtLineKind::Other)
                ++verdict.earlierFinals;
            if (kind == AtLineKind::ErrorResult)
                verdict.earlierError = line;
            continue;
        }
        if (kind == AtLineKind::Ok && awaited == AwaitedReply::Ok) {
            verdict.end = AtStepVerdict::End::Matched;
            return;
        }
        if (kind != AtLineKind::Other) {
            // An error result, or "OK" where the prompt was due: the phone
            // has ended the command.
            verdict.end = AtStepVerdict::End::Refused;
            verdict.finalLine = line;
            return;
        }
        if (awaited == AwaitedReply::Prompt && IsPromptLine(line)) {
            verdict.end = AtStepVerdict::End::Matched;
            return;
        }
        if (!line.empty())
            KeepLine(verdict, line);
        if (awaited == AwaitedReply::Ok) {
            if (const auto submitted = ParseSubmitReference(line)) {
                verdict.messageTaken = true;
                verdict.reference = submitted->reference;
            }
        }
        if (awaited == AwaitedReply::Ok && !line.empty())
            verdict.information = line;
    }
    const bool awaitingMarker = !verdict.marker.empty() && !verdict.markerSeen;
    if (awaited == AwaitedReply::Prompt && !awaitingMarker && lines.PromptPending()) {
        lines.DropPending();
        verdict.end = AtStepVerdict::End::Matched;
    }
}
