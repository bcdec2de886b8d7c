// The receive thread and the wait for a reply. The thread never throws a
// byte away: it appends what arrives to m_pChunk; a wait takes it, cuts it
// into lines and decides the step by whole lines only.
#include <algorithm>
#include <utility>

#include "modem/com_port.h"
#include "platform/ansi.h"
#include "platform/sys_error.h"

namespace {

// Bytes that come within this pause after the first one are read together,
// unless they end a reply sooner: a final result line or the prompt is
// handed over as soon as it is whole.
constexpr auto kGatherPause = std::chrono::milliseconds(100);
// How often a reply still short of its end is looked at while it comes; at
// 9600 baud a few characters.
constexpr auto kGatherLook = std::chrono::milliseconds(2);
// How long, past a wait's deadline, the receive thread may take to store
// what was already on its way; only a phone that never stops talking takes
// it whole.
constexpr auto kFinalLook = std::chrono::milliseconds(1000);

// A probe asks a few short questions within a bound of its own: each reply
// is read 2 ms after its first byte, and no wait outlasts the bound by more
// than a read. A flood then goes in 4 KiB pieces (all a tty queues) at a
// pace that keeps the bound without keeping a core busy.
constexpr auto kProbeGatherPause = std::chrono::milliseconds(2);

std::chrono::milliseconds GatherPause(PortUse use) { return use == PortUse::Probe ? kProbeGatherPause : kGatherPause; }

std::chrono::milliseconds FinalLook(PortUse use) { return use == PortUse::Probe ? kProbeGatherPause : kFinalLook; }

} // namespace

void CComPort::ReceiveThread()
{
    while (!m_bStop) {
        PlatformFailure failure;
        const CSerialDevice::WaitResult wait = m_hPort.WaitForInput(failure);
        if (wait == CSerialDevice::WaitResult::Woken)
            continue;
        if (wait == CSerialDevice::WaitResult::Failed) {
            FailPort(failure);
            return;
        }
        m_receiving = true;
        std::string bytes;
        const bool lineOk = GatherReply(bytes, failure);
        if (!bytes.empty())
            StoreReceived(bytes);
        m_receiving = false;
        if (!lineOk) {
            FailPort(failure);
            return;
        }
    }
}

// Reads what comes within the gather pause after the first byte, and
// hands it over once it ends a reply. False when the line failed; a Wake
// (the close) ends the gathering with what was read.
bool CComPort::GatherReply(std::string& bytes, PlatformFailure& failure)
{
    const auto pause = GatherPause(m_use);
    if (m_use == PortUse::Probe)
        return !m_hPort.Pause(pause) || m_hPort.ReadQueued(bytes, failure);
    const auto end = std::chrono::steady_clock::now() + pause;
    for (;;) {
        if (!m_hPort.ReadQueued(bytes, failure))
            return false;
        // A phone that floods is handed over in pieces of what the slot
        // keeps: the gathering never holds more.
        const auto now = std::chrono::steady_clock::now();
        if (bytes.size() >= kReceivedLimit || EndsReply(bytes) || now >= end)
            return true;
        const auto look = std::min<std::chrono::steady_clock::duration>(kGatherLook, end - now);
        if (!m_hPort.Pause(std::chrono::ceil<std::chrono::milliseconds>(look)))
            return true;
    }
}

void CComPort::StoreReceived(const std::string& bytes)
{
    std::lock_guard lock(m_chunkLock);
    m_pChunk += bytes;
    if (m_pChunk.size() > kReceivedLimit)
        m_pChunk.erase(0, m_pChunk.size() - kReceivedLimit);
    m_evReceived.Set();
}

std::string CComPort::TakeReceived()
{
    std::lock_guard lock(m_chunkLock);
    m_evReceived.Reset();
    return std::exchange(m_pChunk, std::string());
}

// The port hung up or the device is gone: say so once, close the port (the
// main thread may be writing: the lock waits for that write to end), and
// wake a waiting WaitForResponse so that it gives up at once.
void CComPort::FailPort(const PlatformFailure& failure)
{
    m_lineError = failure.code;
    const CString text = SystemErrorText(failure.code);
    if (!text.IsEmpty())
        m_log.Write(Ansi("Ошибка чтения из COM порта=") + text);
    {
        std::lock_guard lock(m_portLock);
        CloseLine();
    }
    m_bStop = true;
    m_evFailed.Set();
    std::lock_guard lock(m_chunkLock);
    m_evReceived.Set();
}

void CComPort::Interrupt()
{
    m_interrupted = true;
    m_hPort.CancelWrites();
    std::lock_guard lock(m_chunkLock);
    m_evReceived.Set();
}

// Bytes the phone sent that the receive thread has not stored yet: it is
// gathering them, or they wait on the line.
bool CComPort::InputInFlight()
{
    if (m_receiving)
        return true;
    std::lock_guard lock(m_portLock);
    return m_hPort.QueuedInput() > 0;
}

// A final result that comes with the prompt, or after it and before the
// PDU goes, means the phone has ended the command: the PDU is not written.
// A prompt beside the final result that ended the command means the phone
// may wait for the PDU after all.
void CComPort::TakeLinesAfterPrompt(WaitOutcome& outcome)
{
    outcome.promptCame = outcome.end == WaitOutcome::End::Matched;
    m_lines.Feed(TakeReceived());
    std::string line;
    while (m_lines.NextLine(line)) {
        if (outcome.end == WaitOutcome::End::ErrorResult) {
            outcome.promptCame = outcome.promptCame || IsPromptLine(line);
            continue;
        }
        if (ClassifyAtLine(line) == AtLineKind::Other)
            continue;
        outcome.end = WaitOutcome::End::ErrorResult;
        outcome.finalLine = line;
        return;
    }
    if (outcome.end == WaitOutcome::End::ErrorResult)
        outcome.promptCame = outcome.promptCame || m_lines.PromptPending();
}

WaitOutcome CComPort::WaitForResponse(const ReplyExpected& expected, std::chrono::milliseconds patience)
{
    using Clock = std::chrono::steady_clock;
    auto deadline = std::min(Clock::now() + std::min(patience, m_replyTimeout), m_deadline);
    bool referenceTold = false;
    // How many final results of earlier commands may each give the phone
    // the reply time-out again (it has moved on to the next command).
    // An earlier run that owes an answer to its question wrote a few more
    // commands around it, each of which may be answered first.
    constexpr int kCommandsAroundAQuestion = 8;
    int restarts =
        expected.marker.empty() ? 0 : expected.earlierReplies + kCommandsAroundAQuestion * expected.markersBefore;
    // The end of the last look at what is on the line; none yet.
    constexpr auto kNoLook = Clock::time_point::max();
    auto lookEnd = kNoLook;
    WaitOutcome outcome;
    m_lines.SetAside(expected.setAside);
    const auto ended = [this, &outcome](WaitOutcome::End end) {
        outcome.end = end;
        RoutedReport report;
        while (m_lines.TakeReport(report))
            outcome.setAside.push_back(std::move(report));
        return outcome;
    };
    bool failed = false;
    for (;;) {
        if (m_interrupted)
            return ended(WaitOutcome::End::Interrupted);
        // Read before taking: what the receive thread stored before it
        // failed is taken with this round.
        failed = m_evFailed.IsSet();
        const int earlierFinals = outcome.earlierFinals;
        const bool informationCame = outcome.informationCame;
        const bool messageTaken = outcome.messageTaken;
        const std::string bytes = TakeReceived();
        outcome.heard = outcome.heard || !bytes.empty();
        m_lines.Feed(bytes);
        DecideStep(m_lines, expected, outcome);
        // Told as soon as the line is read, not when the step ends: a run
        // killed before the "OK" has still recorded it.
        if (outcome.messageTaken && expected.referenceTakes && !referenceTold && m_referenceRead) {
            referenceTold = true;
            m_referenceRead(outcome.reference);
        }
        if (outcome.end != WaitOutcome::End::Undecided) {
            m_outstanding = false;
            if (expected.awaited == AwaitedReply::Prompt)
                TakeLinesAfterPrompt(outcome);
            return ended(outcome.end);
        }
        if (expected.awaited == AwaitedReply::Nothing && m_lines.HasReport())
            return ended(WaitOutcome::End::Matched);
        if (failed)
            break;
        if (outcome.earlierFinals > earlierFinals && restarts > 0) {
            restarts -= std::min(restarts, outcome.earlierFinals - earlierFinals);
            deadline = std::min(std::max(deadline, Clock::now() + m_replyTimeout), m_deadline);
            lookEnd = kNoLook;
        } else if (outcome.earlierFinals > earlierFinals) {
            outcome.finalPastRestarts = true;
        }
        if (outcome.informationCame && !informationCame && expected.afterInformation < patience)
            deadline = std::min(deadline, Clock::now() + expected.afterInformation);
        if (outcome.messageTaken && !messageTaken && expected.referenceTakes && expected.afterReference < patience)
            deadline = std::min(deadline, Clock::now() + expected.afterReference);
        const auto now = Clock::now();
        if (now < deadline) {
            m_evReceived.Wait(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
            continue;
        }
        // The time is up, but what the phone said before may not have been
        // read yet: a run stopped and continued past its deadline wakes up
        // with the answer on the line. The receive thread finishes that
        // read first.
        if (lookEnd == kNoLook)
            lookEnd = now + FinalLook(m_use);
        if (now >= lookEnd || !InputInFlight())
            break;
        m_evReceived.Wait(std::chrono::ceil<std::chrono::milliseconds>(lookEnd - now));
    }
    // The phone that has given the message its reference has taken it,
    // whether or not its "OK" came, and whatever became of the line after:
    // reporting it unsent would have it sent twice.
    if (outcome.messageTaken && expected.referenceTakes)
        return ended(WaitOutcome::End::Matched);
    if (failed)
        return ended(WaitOutcome::End::PortFailed);
    // An error line cut off by the time-out still tells what the phone said;
    // so does an error before a marker that never came.
    std::string said(TrimmedAtLine(m_lines.Pending()));
    if (ClassifyAtLine(said) == AtLineKind::ErrorResult)
        m_outstanding = false;
    else
        said = outcome.earlierError;
    if (!said.empty()) {
        outcome.finalLine = said;
        outcome.end = WaitOutcome::End::ErrorResult;
        if (expected.awaited == AwaitedReply::Prompt)
            TakeLinesAfterPrompt(outcome);
        return ended(outcome.end);
    }
    m_deadlinePassed = m_deadlinePassed || Clock::now() >= m_deadline;
    return ended(WaitOutcome::End::Silent);
}

void CComPort::SetDeadline(std::chrono::steady_clock::time_point deadline, int seconds)
{
    m_deadline = deadline;
    m_deadlineSeconds = seconds;
}
