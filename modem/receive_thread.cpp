// The receive thread and the wait for a reply. The thread never throws a
// byte away: it appends what arrives to m_pChunk; a wait takes it, cuts it
// into lines and decides the step by whole lines only.
#include <algorithm>
#include <utility>

#include "modem/com_port.h"
#include "platform/ansi.h"
#include "platform/sys_error.h"

namespace {

// Bytes that come within this pause after the first one are read together.
constexpr auto kGatherPause = std::chrono::milliseconds(100);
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
        const bool woken = !m_hPort.Pause(GatherPause(m_use));
        const bool lineOk = woken || m_hPort.ReadQueued(bytes, failure);
        if (!bytes.empty())
            StoreReceived(bytes);
        m_receiving = false;
        if (!lineOk) {
            FailPort(failure);
            return;
        }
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

void CComPort::DiscardInput()
{
    TakeReceived();
    m_lines.Clear();
}

// The port hung up or the device is gone: say so once, close the port (the
// main thread may be writing: the lock waits for that write to end), and
// wake a waiting WaitForReply so that it gives up at once.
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

WaitOutcome CComPort::WaitForReply(AwaitedReply awaited) { return WaitForReply(awaited, m_replyTimeout); }

WaitOutcome CComPort::WaitForReply(AwaitedReply awaited, std::chrono::milliseconds patience)
{
    AtStepVerdict verdict;
    return Wait(awaited, verdict, patience, 0);
}

WaitOutcome CComPort::WaitForMarkedReply(std::string_view marker, int earlierReplies)
{
    AtStepVerdict verdict;
    verdict.marker = marker;
    return Wait(AwaitedReply::Ok, verdict, m_replyTimeout, earlierReplies);
}

WaitOutcome CComPort::WaitForInformation(std::string_view information, std::chrono::milliseconds patience,
                                         std::chrono::milliseconds afterInformation)
{
    AtStepVerdict verdict;
    verdict.awaitedInformation = information;
    return Wait(AwaitedReply::Ok, verdict, patience, 0, afterInformation);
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

// restarts: how many final results of earlier commands may each give the
// phone the reply time-out again (it has moved on to the next command).
WaitOutcome CComPort::Wait(AwaitedReply awaited, AtStepVerdict& verdict, std::chrono::milliseconds patience,
                           int restarts, std::chrono::milliseconds afterInformation)
{
    using Clock = std::chrono::steady_clock;
    auto deadline = Bounded(Clock::now() + std::min(patience, m_replyTimeout));
    // The end of the last look at what is on the line; none yet.
    constexpr auto kNoLook = Clock::time_point::max();
    auto lookEnd = kNoLook;
    WaitOutcome outcome;
    const auto ended = [&outcome, &verdict](WaitOutcome::End end) {
        outcome.end = end;
        outcome.lines = std::move(verdict.lines);
        return outcome;
    };
    bool failed = false;
    for (;;) {
        if (m_interrupted)
            return ended(WaitOutcome::End::Interrupted);
        // Read before taking: what the receive thread stored before it
        // failed is taken with this round.
        failed = m_evFailed.IsSet();
        const int earlierFinals = verdict.earlierFinals;
        const bool informationCame = verdict.informationCame;
        const std::string bytes = TakeReceived();
        outcome.heard = outcome.heard || !bytes.empty();
        m_lines.Feed(bytes);
        DecideStep(m_lines, awaited, verdict);
        TellTaken(verdict);
        outcome.messageTaken = verdict.messageTaken;
        outcome.information = CString(verdict.information);
        outcome.reference = verdict.reference;
        if (verdict.end == AtStepVerdict::End::Matched)
            return ended(WaitOutcome::End::Matched);
        if (verdict.end == AtStepVerdict::End::Refused) {
            outcome.finalLine = CString(verdict.finalLine);
            return ended(WaitOutcome::End::ErrorResult);
        }
        if (failed)
            break;
        if (verdict.earlierFinals > earlierFinals && restarts > 0) {
            restarts -= std::min(restarts, verdict.earlierFinals - earlierFinals);
            deadline = Bounded(std::max(deadline, Clock::now() + m_replyTimeout));
            lookEnd = kNoLook;
        }
        if (verdict.informationCame && !informationCame && afterInformation < patience)
            deadline = std::min(deadline, Clock::now() + afterInformation);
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
    if (outcome.messageTaken)
        return ended(WaitOutcome::End::Matched);
    if (failed)
        return ended(WaitOutcome::End::PortFailed);
    // An error line cut off by the time-out still tells what the phone said;
    // so does an error before a marker that never came.
    std::string said(TrimmedAtLine(m_lines.Pending()));
    if (ClassifyAtLine(said) != AtLineKind::ErrorResult)
        said = verdict.earlierError;
    if (!said.empty()) {
        outcome.finalLine = CString(said);
        return ended(WaitOutcome::End::ErrorResult);
    }
    m_deadlinePassed = m_deadlinePassed || Clock::now() >= m_deadline;
    return ended(WaitOutcome::End::Silent);
}

std::chrono::steady_clock::time_point CComPort::Bounded(std::chrono::steady_clock::time_point end)
{
    return std::min(end, m_deadline);
}

void CComPort::SetDeadline(std::chrono::steady_clock::time_point deadline, int seconds)
{
    m_deadline = deadline;
    m_deadlineSeconds = seconds;
}

// The observer hears of "+CMGS" as soon as its line is read, not when the
// step ends: a run killed before the "OK" has still recorded it.
void CComPort::TellTaken(const AtStepVerdict& verdict)
{
    if (!verdict.messageTaken || m_partTold || m_partInFlight == 0)
        return;
    m_partTold = true;
    if (m_observer)
        m_observer->PartTaken(m_partInFlight, verdict.reference);
}
