// CComPort: the serial port with the phone or GSM modem on it, the thread
// that receives what the phone sends, the wait for a reply, and the AT
// dialogue that submits one SMS in PDU mode (3GPP TS 27.005).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "log/log.h"
#include "modem/reply_timeout.h"
#include "platform/cstring.h"
#include "platform/event.h"
#include "platform/serial_device.h"

class CComPort {
public:
    // Opens nothing. replyTimeout bounds every wait for the phone's answer.
    explicit CComPort(std::chrono::milliseconds replyTimeout = ReplyTimeout());
    // Runs Close.
    virtual ~CComPort();
    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    // Opens and configures the port named exactly as typed and starts the
    // receive thread. False after a failure it has logged. Called once.
    bool Open(CString portName);

    // Writes the bytes exactly as they stand (the caller adds "\r" or
    // Ctrl-Z). True only when every byte went out in time.
    bool Write(CString text);

    // Waits for the phone's reply to the command just written: everything
    // received since the previous wait is looked at, and more is waited for
    // until it holds expected (true) or an error result (false). False also
    // at the reply time-out and at once when the port has failed.
    bool WaitForResponse(CString expected);

    // The dialogue that submits one message, as one SMS or, when the text
    // is longer, as the parts of a concatenated SMS; 1 when the phone
    // accepted every part, 0 after the one failure it has logged. The text
    // is Unicode, or code page 1251 mapped to Unicode.
    int SendSms(CString sca, CString number, const std::u32string& text, int ucs2);
    int SendSms(CString sca, CString number, CString text, int ucs2);

    // Stops the receive thread and closes the port; safe to call again.
    void Close();

    // How the latest WaitForResponse ended.
    enum class WaitEnd { Matched, ErrorResult, TimedOut, PortFailed };
    WaitEnd LastWaitEnd() const { return m_lastWaitEnd; }
    // The phone's error result line when it ended on one (or had begun one).
    const CString& LastErrorLine() const { return m_lastErrorLine; }

    // The port's own log; the send run gives it the file of the run's log.
    CLog m_log;

    static constexpr size_t kReceivedLimit = 4096;

private:
    void ReceiveThread();
    void StoreReceived(const std::string& bytes);
    std::string TakeReceived();
    void FailPort(int error);
    void LogWaitFailure();

    CSerialDevice m_hPort;
    std::atomic<bool> m_bStop{false};
    // Signalled whenever bytes have been added to m_pChunk.
    CEvent m_evReceived;
    // What the phone sent that no wait has taken yet, at most the last
    // kReceivedLimit bytes.
    std::string m_pChunk;
    // Signalled once when the receive thread stops after a port failure.
    CEvent m_evFailed;

    std::chrono::milliseconds m_replyTimeout;
    // Guards m_pChunk, and pairs it with m_evReceived.
    std::mutex m_chunkLock;
    // Keeps a write and the receive thread's closing of a failed port apart.
    std::mutex m_portLock;
    std::thread m_receiveThread;
    WaitEnd m_lastWaitEnd = WaitEnd::Matched;
    CString m_lastErrorLine;
};
