#include "modem/chat.h"

#include <algorithm>
#include <utility>

#include "modem/com_port.h"

namespace {

// ESC ends the phone's text entry without sending (TS 27.005 3.5.1).
constexpr char kEscape[] = "\x1b";

// After ESC, the first command again with a question on the same line
// (V.250 5.2.1): its answer opens with the information line "+CMGF: <mode>",
// so whatever comes before that line answers the first command or the ESC,
// however late, and the "OK" after it is this line's own.
constexpr char kRecovery[] = "ATE0+CMGF?\r";
constexpr ReplyExpected kRecoveryReply{AwaitedReply::Ok, {}, std::chrono::milliseconds::max(), "+CMGF:", 2};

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

WaitOutcome CChat::Wait(const ChatStep& step, std::chrono::milliseconds patience)
{
    ReplyExpected expected;
    expected.awaited = step.awaited;
    expected.information = step.information;
    expected.afterInformation = step.afterInformation;
    expected.referenceTakes = (step.options & kTakesMessage) != 0;
    expected.setAside = m_setAside;
    WaitOutcome outcome = m_port.WaitForResponse(expected, patience);
    Keep(outcome.setAside);
    return outcome;
}

WaitOutcome CChat::Step(const ChatStep& step)
{
    // The port failed after a part the phone had taken.
    if (m_port.LineFailed()) {
        WaitOutcome failed;
        failed.end = WaitOutcome::End::PortFailed;
        return failed;
    }
    if (!step.bytes.empty() && !m_port.Write(CString(step.bytes)))
        return WriteFailure();
    if (!(step.options & kRecoversTextEntry))
        return Wait(step, step.patience);
    // Two thirds of the reply time-out at most, so that a short time-out
    // still tells a silent phone from a slow one.
    const WaitOutcome first = Wait(step, std::min(step.patience, m_port.ReplyTimeoutOf() * 2 / 3));
    return first.end == WaitOutcome::End::Silent ? RecoverTextEntry(first) : first;
}

// A normal session never comes this way and pays nothing for it.
WaitOutcome CChat::RecoverTextEntry(const WaitOutcome&)
{
    if (!m_port.Write(kEscape) || !m_port.Write(kRecovery))
        return WriteFailure();
    ReplyExpected expected = kRecoveryReply;
    expected.setAside = m_setAside;
    WaitOutcome outcome = m_port.WaitForResponse(expected, kReplyPatience);
    Keep(outcome.setAside);
    return outcome;
}

ChatRun CChat::Run(std::span<const ChatStep> script, const StepDone& done)
{
    ChatRun run;
    bool inTextEntry = false;
    for (const ChatStep& step : script) {
        run.last = &step;
        inTextEntry = inTextEntry || (step.options & kOpensTextEntry);
        run.outcome = Step(step);
        const bool finalCame =
            run.outcome.end == WaitOutcome::End::Matched || run.outcome.end == WaitOutcome::End::ErrorResult;
        if ((step.options & kOpensTextEntry) && run.outcome.end == WaitOutcome::End::ErrorResult)
            inTextEntry = run.outcome.promptCame;
        if ((step.options & kEndsTextEntry) && finalCame)
            inTextEntry = false;
        if (!Answered(run.outcome, step))
            break;
        if (run.outcome.end != WaitOutcome::End::Matched)
            continue;
        if (!step.doneLine.IsEmpty())
            m_port.m_log.Write(step.doneLine);
        if (done)
            done(step, run.outcome);
    }
    if (inTextEntry && run.outcome.end != WaitOutcome::End::Matched)
        m_port.Write(kEscape);
    return run;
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
