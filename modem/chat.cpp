#include "modem/chat.h"

#include <algorithm>
#include <utility>

#include "modem/com_port.h"

namespace {

bool Answered(const WaitOutcome& outcome, const ChatStep& step)
{
    return outcome.end == WaitOutcome::End::Matched ||
           (outcome.end == WaitOutcome::End::ErrorResult && step.onError == OnError::Answers);
}

} // namespace

ChatStep WithBytes(ChatStep step, std::string bytes)
{
    step.bytes = std::move(bytes);
    return step;
}

CChat::CChat(CComPort& port, std::span<const AsideLine> setAside) : m_port(port), m_setAside(setAside) {}

// A write that a request to stop cut short is no failure of the port.
WaitOutcome CChat::WriteFailure() const
{
    WaitOutcome failed;
    failed.end = m_port.Interrupted() ? WaitOutcome::End::Interrupted : WaitOutcome::End::WriteFailed;
    return failed;
}

int* CChat::OwedFor(std::string_view marker)
{
    for (size_t i = 0; i < kMarkedKinds; ++i)
        if (marker == kMarkedQuestions[i].marker)
            return &m_owed.counts[i];
    return nullptr;
}

void CChat::OwedChanged() const
{
    if (m_owed.changed)
        m_owed.changed(m_owed.counts);
}

void CChat::Settled()
{
    if (m_owed.counts == decltype(m_owed.counts){})
        return;
    m_owed.counts = {};
    OwedChanged();
}

WaitOutcome CChat::Wait(const ChatStep& step, std::chrono::milliseconds patience, int markersBefore)
{
    ReplyExpected expected;
    expected.awaited = step.awaited;
    expected.information = step.information;
    expected.afterInformation = step.afterInformation;
    expected.marker = step.marker;
    expected.earlierReplies = step.earlierReplies;
    expected.markersBefore = markersBefore;
    expected.referenceTakes = (step.options & kTakesMessage) != 0;
    expected.afterReference = step.afterReference;
    expected.setAside = m_setAside;
    expected.countedLines = kMarkedLines;
    WaitOutcome outcome = m_port.WaitForResponse(expected, patience);
    Keep(outcome.setAside);
    // Every answer to a marked question, whoever asked it, is owed no more.
    bool changed = false;
    for (size_t i = 0; i < outcome.countedLines.size() && i < kMarkedKinds; ++i)
        if (outcome.countedLines[i] > 0 && m_owed.counts[i] > 0) {
            m_owed.counts[i] = std::max(0, m_owed.counts[i] - outcome.countedLines[i]);
            changed = true;
        }
    if (changed)
        OwedChanged();
    return outcome;
}

// A marked question's answer is owed from its write on (a run killed
// before it came leaves it counted). The counts being never below what is
// owed, the line with its marker after that many has to be this step's
// own: the phone has then answered everything before it.
WaitOutcome CChat::Ask(const ChatStep& step, std::chrono::milliseconds patience)
{
    int* const owed = OwedFor(step.marker);
    if (!owed)
        return Wait(step, patience);
    const int before = (*owed)++;
    OwedChanged();
    const WaitOutcome outcome = Wait(step, patience, before);
    if (outcome.markerSeen)
        Settled();
    return outcome;
}

WaitOutcome CChat::Step(const ChatStep& step)
{
    const auto start = std::chrono::steady_clock::now();
    WaitOutcome outcome = Timed(step);
    outcome.waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return outcome;
}

WaitOutcome CChat::Timed(const ChatStep& step)
{
    // The port failed after a part the phone had taken.
    if (m_port.LineFailed() && !step.bytes.empty()) {
        WaitOutcome failed;
        failed.end = WaitOutcome::End::PortFailed;
        return failed;
    }
    if (!step.bytes.empty() && !m_port.Write(CString(step.bytes)))
        return WriteFailure();
    if (step.options & kWritesOnly) {
        WaitOutcome written;
        written.end = WaitOutcome::End::Matched;
        return written;
    }
    if (!step.recovery)
        return Ask(step, step.patience);
    // Two thirds of the reply time-out at most, so that a short time-out
    // still tells a silent phone from a slow one. A phone that answers
    // never comes the recovery's way and pays nothing for it.
    const WaitOutcome first = Ask(step, std::min(step.patience, m_port.ReplyTimeoutOf() * 2 / 3));
    if (first.end != WaitOutcome::End::Silent)
        return first;
    WaitOutcome outcome = first;
    for (const ChatStep& recovery : step.recovery->steps) {
        outcome = Step(recovery);
        if (outcome.end != WaitOutcome::End::Matched)
            break;
    }
    return outcome;
}

WaitOutcome CChat::Run(std::span<const ChatStep> script, const StepDone& done)
{
    WaitOutcome outcome;
    bool inTextEntry = false;
    for (const ChatStep& step : script) {
        inTextEntry = inTextEntry || (step.options & kOpensTextEntry);
        outcome = Step(step);
        const bool finalCame = outcome.end == WaitOutcome::End::Matched || outcome.end == WaitOutcome::End::ErrorResult;
        if ((step.options & kOpensTextEntry) && outcome.end == WaitOutcome::End::ErrorResult)
            inTextEntry = outcome.promptCame;
        if ((step.options & kEndsTextEntry) && finalCame)
            inTextEntry = false;
        if (!Answered(outcome, step))
            break;
        if (outcome.end != WaitOutcome::End::Matched)
            continue;
        if (!step.doneLine.IsEmpty())
            m_port.m_log.Write(step.doneLine);
        if (done)
            done(step, outcome);
    }
    if (inTextEntry && outcome.end != WaitOutcome::End::Matched)
        Step(CancelTextEntry());
    return outcome;
}

void CChat::Keep(std::vector<RoutedReport>& lines)
{
    for (RoutedReport& line : lines) {
        if (m_kept.size() >= CAtLineReader::kKeptReportsLimit)
            m_kept.erase(m_kept.begin());
        m_kept.push_back(std::move(line));
    }
}

std::vector<RoutedReport> CChat::TakeSetAside() { return std::exchange(m_kept, {}); }
