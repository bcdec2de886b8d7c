#include "modem/com_port.h"

#include "platform/ansi.h"
#include "platform/serial_ports.h"
#include "platform/sys_error.h"
#include "platform/thread_start.h"

CString BusyPortText(int holderPid)
{
    return holderPid > 0 ? Ansi(CString::Formatted("порт занят другой программой (PID %d)", holderPid).str())
                         : Ansi("порт занят другой программой");
}

CString OwnTerminalText() { return Ansi("это терминал самой программы, а не модем"); }

namespace {

// The reason shown in the open-failure line for a refusal of our own.
CString RefusalText(const PlatformFailure& failure)
{
    switch (failure.kind) {
    case PlatformFailure::Kind::OwnTerminal: return OwnTerminalText();
    case PlatformFailure::Kind::Held: return BusyPortText(failure.holderPid);
    default: break;
    }
    return SystemErrorText(failure.code);
}

} // namespace

CComPort::CComPort(std::chrono::milliseconds replyTimeout, PortUse use) : m_replyTimeout(replyTimeout), m_use(use)
{
    if (use == PortUse::Probe)
        m_log = CLog::Nowhere();
}

CComPort::~CComPort() { Close(); }

bool CComPort::Open(CString portName, const std::string& systemPath, bool busyUnsaid)
{
    m_bStop = false;
    PlatformFailure& failure = m_openFailure;
    failure = PlatformFailure{};
    const bool opened = systemPath.empty() ? m_hPort.Open(portName, failure) : m_hPort.OpenPath(systemPath, failure);
    if (!opened && busyUnsaid && IsPortBusy(failure))
        return false;
    if (!opened) {
        const CString text = RefusalText(failure);
        if (text.IsEmpty())
            m_log.Write(Ansi("Открытие COM порта не успешно"));
        else
            m_log.Write(Ansi("Открытие COM порта не успешно: ") + portName + " Error=" + text);
        return false;
    }
    const auto logSetupFailure = [this](int code) {
        m_log.Write(Ansi("Открытие COM порта не успешно. Ошибка=") + SystemErrorTextOrCode(code));
    };
    if (!m_hPort.Configure(failure)) {
        if (!(busyUnsaid && IsPortBusy(failure)))
            logSetupFailure(failure.code);
        m_hPort.Close();
        return false;
    }
    // What was waiting on the line (left by another program, or a phone's
    // start-up chatter) is no reply to anything this run writes.
    m_hPort.DiscardInput();
    int refused = 0;
    m_receiveThread = StartThread([this] { ReceiveThread(); }, refused);
    if (!m_receiveThread.joinable()) {
        failure = PlatformFailure::System(refused);
        logSetupFailure(failure.code);
        return false;
    }
    m_log.Write(Ansi("COM порт открыт. Ожидаем данных."));
    return true;
}

bool CComPort::Write(CString text)
{
    std::lock_guard lock(m_portLock);
    PlatformFailure failure;
    if (!text.IsEmpty())
        m_outstanding = true;
    return m_hPort.WriteAll(text.str(), failure);
}

void CComPort::Close()
{
    // The flag is set before Wake so that the woken thread finds it.
    m_bStop = true;
    m_hPort.Wake();
    // Joined before m_portLock is taken: the receive thread needs that lock to close a failed
    // port, and joining while holding it could deadlock. After a failed Open or an earlier Close
    // there is no thread to join.
    if (m_receiveThread.joinable())
        m_receiveThread.join();
    std::lock_guard lock(m_portLock);
    CloseLine();
}

// With m_portLock held.
void CComPort::CloseLine()
{
    if (m_use == PortUse::Probe)
        m_hPort.DiscardPending();
    m_hPort.Close();
}
