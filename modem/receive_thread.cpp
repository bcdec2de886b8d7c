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

} // namespace

void CComPort::ReceiveThread()
{
    while (!m_bStop) {
        int error = 0;
        const CSerialDevice::WaitResult wait = m_hPort.WaitForInput(error);
        if (wait == CSerialDevice::WaitResult::Woken)
            continue;
        if (wait == CSerialDevice::WaitResult::Failed) {
            FailPort(error);
            return;
        }
        if (!m_hPort.Pause(kGatherPause))
            continue;
        std::string bytes;
        const bool lineOk = m_hPort.ReadQueued(bytes, error);
        if (!bytes.empty())
            StoreReceived(bytes);
        if (!lineOk) {
            FailPort(error);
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

bool CComPort::DropUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + bound;
    for (;;) {
        if (m_interrupted || m_evFailed.IsSet())
            return false;
        DiscardInput();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0 || !m_evReceived.Wait(std::min(quiet, left)))
            return !m_interrupted && !m_evFailed.IsSet();
    }
}

// The port hung up or the device is gone: say so once, close the port (the
// main thread may be writing: the lock waits for that write to end), and
// wake a waiting WaitForReply so that it gives up at once.
void CComPort::FailPort(int error)
{
    const CString text = SystemErrorText(error);
    if (!text.IsEmpty())
        m_log.Write(Ansi("Ошибка чтения из COM порта=") + text);
    {
        std::lock_guard lock(m_portLock);
        m_hPort.Close();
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
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::min(patience, m_replyTimeout);
    WaitOutcome outcome;
    AtStepVerdict verdict;
    for (;;) {
        if (m_interrupted) {
            outcome.end = WaitOutcome::End::Interrupted;
            return outcome;
        }
        m_lines.Feed(TakeReceived());
        DecideStep(m_lines, awaited, verdict);
        outcome.messageTaken = verdict.messageTaken;
        if (verdict.end == AtStepVerdict::End::Matched)
            return outcome;
        if (verdict.end == AtStepVerdict::End::Refused) {
            outcome.end = WaitOutcome::End::ErrorResult;
            outcome.finalLine = CString(verdict.finalLine);
            return outcome;
        }
        if (m_evFailed.IsSet()) {
            outcome.end = WaitOutcome::End::PortFailed;
            return outcome;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !m_evReceived.Wait(left))
            break;
    }
    // The phone that has given the message its reference has taken it,
    // whether or not its "OK" came: reporting it unsent would have it sent
    // twice.
    if (outcome.messageTaken) {
        outcome.end = WaitOutcome::End::Matched;
        return outcome;
    }
    // An error line cut off by the time-out still tells what the phone said.
    const std::string begun(TrimmedAtLine(m_lines.Pending()));
    if (ClassifyAtLine(begun) == AtLineKind::ErrorResult) {
        outcome.end = WaitOutcome::End::ErrorResult;
        outcome.finalLine = CString(begun);
        return outcome;
    }
    outcome.end = WaitOutcome::End::Silent;
    return outcome;
}
