#include "modem/chat.h"

#include <algorithm>
#include <utility>

#include "modem/com_port.h"

namespace {

// ESC ends the phone's text entry without sending (TS 27.005 3.5.1).
constexpr char kEscape[] = "\x1b";

// After ESC, a question on a line of its own, as every phone takes it
// (some refuse, cut or ignore a line of several commands): its answer
// opens with the information line "+CMGF: <mode>", so whatever comes
// before that line answers an earlier command or the ESC, however late,
// and the "OK" after it is the question's own.
constexpr char kFormatQuestion[] = "AT+CMGF?\r";
// The earlier commands whose answers may come first: a run's own first
// command and ESC; after an earlier run, its last command, its ESC and its
// own first question too.
constexpr ReplyExpected kFormatAnswer{.marker = "+CMGF:", .earlierReplies = 2};
constexpr ReplyExpected kFormatAnswerAfterRun{.marker = "+CMGF:", .earlierReplies = 4};
// The second question of a catch-up, answered by "+CSCS: <chset>": an
// earlier run's late answer to the first question comes before it.
constexpr char kCharacterSetQuestion[] = "AT+CSCS?\r";
constexpr ReplyExpected kCharacterSetAnswer{.marker = "+CSCS:", .earlierReplies = 2};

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
    expected.afterReference = step.afterReference;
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
    const auto start = std::chrono::steady_clock::now();
    const auto timed = [start](WaitOutcome outcome) {
        outcome.waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return outcome;
    };
    if (!step.bytes.empty() && !m_port.Write(CString(step.bytes)))
        return timed(WriteFailure());
    if (!(step.options & kRecoversTextEntry))
        return timed(Wait(step, step.patience));
    // Two thirds of the reply time-out at most, so that a short time-out
    // still tells a silent phone from a slow one.
    const WaitOutcome first = Wait(step, std::min(step.patience, m_port.ReplyTimeoutOf() * 2 / 3));
    return timed(first.end == WaitOutcome::End::Silent ? RecoverTextEntry(step) : first);
}

WaitOutcome CChat::Ask(const char* question, const ReplyExpected& reply, std::chrono::milliseconds patience)
{
    if (!m_port.Write(question))
        return WriteFailure();
    ReplyExpected expected = reply;
    expected.setAside = m_setAside;
    WaitOutcome outcome = m_port.WaitForResponse(expected, patience);
    Keep(outcome.setAside);
    return outcome;
}

// A normal session never comes this way and pays nothing for it.
WaitOutcome CChat::EndTextEntry(std::chrono::milliseconds patience)
{
    if (!m_port.Write(kEscape))
        return WriteFailure();
    return Ask(kFormatQuestion, kFormatAnswer, patience);
}

WaitOutcome CChat::RecoverTextEntry(const ChatStep& step)
{
    const WaitOutcome answered = EndTextEntry();
    if (answered.end != WaitOutcome::End::Matched)
        return answered;
    ChatStep again = step; // now with the whole reply time-out
    again.options &= ~kRecoversTextEntry;
    again.patience = kReplyPatience;
    return Step(again);
}

WaitOutcome CChat::CatchUp()
{
    const auto start = std::chrono::steady_clock::now();
    WaitOutcome outcome = WriteFailure();
    if (m_port.Write(kEscape)) {
        outcome = Ask(kFormatQuestion, kFormatAnswerAfterRun);
        if (outcome.end == WaitOutcome::End::Matched)
            outcome = Ask(kCharacterSetQuestion, kCharacterSetAnswer);
    }
    outcome.waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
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
