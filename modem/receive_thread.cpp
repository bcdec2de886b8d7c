// The receive thread and the wait for a reply. The thread never throws a
// byte away: it appends what arrives to m_pChunk, and a wait takes all of
// it and keeps gathering until the reply is complete.
#include <utility>

#include "modem/com_port.h"
#include "modem/reply_match.h"
#include "platform/ansi.h"
#include "platform/sys_error.h"

namespace {

// Bytes that come within this pause after the first one are read together.
constexpr auto kGatherPause = std::chrono::milliseconds(100);

void AppendBounded(std::string& to, std::string_view bytes, size_t limit)
{
    to += bytes;
    if (to.size() > limit)
        to.erase(0, to.size() - limit);
}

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
    AppendBounded(m_pChunk, bytes, kReceivedLimit);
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

bool CComPort::WaitForResponse(CString expected)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + m_replyTimeout;
    std::string received;
    for (;;) {
        AppendBounded(received, TakeReceived(), kReceivedLimit);
        const ReplyMatch match = MatchReply(received, expected.str());
        m_lastErrorLine = CString(match.errorLine);
        if (match.verdict == ReplyVerdict::Matched) {
            m_lastWaitEnd = WaitEnd::Matched;
            return true;
        }
        if (match.verdict == ReplyVerdict::Failed) {
            m_lastWaitEnd = WaitEnd::ErrorResult;
            return false;
        }
        if (m_evFailed.IsSet()) {
            m_lastWaitEnd = WaitEnd::PortFailed;
            return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !m_evReceived.Wait(left)) {
            // An error line cut off by the time-out still tells what the phone said.
            m_lastWaitEnd = m_lastErrorLine.IsEmpty() ? WaitEnd::TimedOut : WaitEnd::ErrorResult;
            return false;
        }
    }
}
