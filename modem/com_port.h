// CComPort: the serial port with the phone or GSM modem on it, the thread
// that receives what the phone sends, and the wait for a reply. What is
// said to the phone is the chat engine's (modem/chat.h); SendSms runs the
// submission's scripts (send_sms.cpp).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log/log.h"
#include "modem/at_lines.h"
#include "modem/chat.h"
#include "modem/reply_timeout.h"
#include "platform/cstring.h"
#include "platform/event.h"
#include "platform/refused_pins.h"
#include "platform/serial_device.h"

// What the port is opened for. A send logs every event, hands each reply
// over as soon as it ends a final result line or the prompt (100 ms after
// its first byte at most), and lets the last bytes it wrote go out before
// the close. A probe of the survey logs nothing, reads each reply
// 2 ms after its first byte, and drops what is left either way at the
// close: its questions and answers are of no use to anyone once it ends,
// and a close then waits for nothing.
enum class PortUse { Send, Probe };

// How a whole submission ended.
enum class SendResult {
    Sent,        // every part accepted
    TooLong,     // more parts than one message can have; nothing written
    Refused,     // the phone answered an error result
    NoAnswer,    // no answer in time, a failed write, or a failed port
    PartlySent,  // a long message that failed after some parts went
    Interrupted, // Interrupt was called during the dialogue
    // With a status report asked for (Sent is then: delivered):
    NotDelivered,    // sent, and a report says a part was not delivered
    DeliveryUnknown, // sent, but no final report for every part in time
};

// Why a port did not open, in code page 1251: another program has it (its
// process id when known, 0 otherwise), or it is the program's own terminal.
CString BusyPortText(int holderPid);
CString OwnTerminalText();

class CChat;
class CDeliveryReports;
struct StatusReport;

class CComPort {
public:
    // Opens nothing. replyTimeout bounds every wait for the phone's answer.
    explicit CComPort(std::chrono::milliseconds replyTimeout = ReplyTimeout(), PortUse use = PortUse::Send);
    // Runs Close.
    virtual ~CComPort();
    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    // Opens and configures the port named exactly as typed, drops what was
    // waiting on it, and starts the receive thread. False after a failure
    // it has logged. Called once, or again after a failure.
    // systemPath, when given, is what the system opens: the port's name as
    // the command line gave it, portName then only its text for the log.
    // busyUnsaid: a port found held by another is not logged (the caller
    // tries again).
    bool Open(CString portName, const std::string& systemPath = {}, bool busyUnsaid = false);

    // Why the last Open failed.
    const PlatformFailure& OpenFailureFound() const { return m_openFailure; }

    // The system's code for the failure that closed the line (the receive
    // thread's); 0 while none has.
    int LineError() const { return m_lineError; }

    // Writes the bytes exactly as they stand (the caller adds "\r" or
    // Ctrl-Z). True only when every byte went out in time.
    bool Write(CString text);

    // Waits for the phone's reply to the command just written, line by
    // line (ITU-T V.250 5.7): what came since the previous wait and was not
    // used by it is looked at first. Ends on the reply expected, on a final
    // result that refuses the step, at the reply time-out (or patience,
    // when shorter) once what was already on the line has been read, at
    // once when the port has failed or Interrupt is called. A prompt that
    // came with a final result, or one after it, is the final result's.
    WaitOutcome WaitForResponse(const ReplyExpected& expected, std::chrono::milliseconds patience);

    // The bound of every wait.
    std::chrono::milliseconds ReplyTimeoutOf() const { return m_replyTimeout; }

    // The line has failed under the receive thread (logged by it).
    bool LineFailed() const { return m_evFailed.IsSet(); }

    // Something was written since the phone last ended a reply: its answer
    // may still come, to whoever has the port next.
    bool CommandOutstanding() const { return m_outstanding; }

    // The dialogue that submits one message, as one SMS or, when the text
    // is longer, as the parts of a concatenated SMS (send_sms.cpp). Logs
    // the one failure. The text is Unicode, or code page 1251 mapped to
    // Unicode.
    SendResult SendSms(CString sca, CString number, const std::u32string& text, int ucs2);
    SendResult SendSms(CString sca, CString number, CString text, int ucs2);
    // Sets the bound of every later wait (the next message's --timeout).
    void SetReplyTimeout(std::chrono::milliseconds replyTimeout) { m_replyTimeout = replyTimeout; }

    // How SendSms goes beyond the plain submission.
    struct SendOptions {
        // The SIM's PIN, entered once when a step fails because the SIM
        // wants it; empty: never entered. Never logged.
        CString pin;
        // Asks for a status report of every part and, once sent, waits up
        // to this long for them; SendSms then ends Sent only when every
        // part was delivered. 0: none asked for.
        std::chrono::seconds reportWait{0};
        // Told of each part the phone has taken the moment "+CMGS: <mr>"
        // is read, before its final result (part from 1; reference -1 when
        // the phone gave none).
        std::function<void(int part, int reference)> partTaken;
        // Where the SIM's refusals of a PIN are kept across runs: a PIN
        // refused before is not entered again. None: the PIN is entered
        // once in the run, as the tries left allow.
        CRefusedPins* refusedPins = nullptr;
        // A run before this one left a command unanswered: its late answers
        // are skipped before the first command (CChat::CatchUp).
        bool catchUp = false;
        // The answers to marked questions those runs left owed, told of
        // every change (the queue keeps them for the next run).
        OwedAnswers owed;
        // The port's name as typed: the phone's own routing of status
        // reports is kept under it while a run has it changed.
        CString portName;
        // Told of each part just before its PDU is written.
        std::function<void(int part)> pduWritten;
        // A message taken up again: its concatenation reference (-1: a
        // fresh message), and the "+CMGS" references of its first parts,
        // which the phone took earlier and which go no more.
        int concatenationReference = -1;
        std::vector<int> takenReferences;
    };
    SendOptions m_sendOptions;

    // Whether the phone's error result that ended the last submission
    // refuses it for now only: the same call may pass later.
    bool RefusedForNow() const { return m_refusedForNow; }
    // The phone's error result line that ended the last submission.
    const std::string& LastErrorResult() const { return m_lastErrorResult; }

    // No wait outlasts this moment (--deadline); seconds is its length for
    // the log lines. DeadlinePassed: a wait was cut by it.
    void SetDeadline(std::chrono::steady_clock::time_point deadline, int seconds);
    bool DeadlinePassed() const { return m_deadlinePassed; }
    int DeadlineSeconds() const { return m_deadlineSeconds; }
    // The moment every wait ends at the latest (time_point::max: none).
    std::chrono::steady_clock::time_point Deadline() const { return m_deadline; }
    // Moves the deadline on by grace when it is set (putting back what the
    // run changed is worth a short while past it).
    void ExtendDeadline(std::chrono::milliseconds grace)
    {
        if (m_deadline != std::chrono::steady_clock::time_point::max())
            m_deadline = std::max(m_deadline, std::chrono::steady_clock::now() + grace);
    }

    // Told once per wait, the moment a wait for a step that takes the
    // message reads "+CMGS: <mr>"; empty: nobody.
    std::function<void(int reference)> m_referenceRead;

    // From any thread (a signal watcher): ends the current and every later
    // wait at once with Interrupted.
    void Interrupt();
    bool Interrupted() const { return m_interrupted; }
    // Lets the waits run again after an interruption (to put back what the
    // run changed, briefly); true when one had come.
    bool TakeInterruption() { return m_interrupted.exchange(false); }

    // Stops the receive thread and closes the port; safe to call again.
    void Close();

    // The port's own log; the send run gives it the file of the run's log.
    CLog m_log;

    static constexpr size_t kReceivedLimit = 4096;

private:
    friend class CReportSession;
    SendResult Submit(CChat& chat, CDeliveryReports& reports, bool awaitReports, const CString& sca,
                      const CString& number, const std::u32string& text, int ucs2);
    void ReceiveThread();
    bool GatherReply(std::string& bytes, PlatformFailure& failure);
    void StoreReceived(const std::string& bytes);
    std::string TakeReceived();
    void TakeLinesAfterPrompt(WaitOutcome& outcome);
    void CloseLine();
    bool InputInFlight();
    void FailPort(const PlatformFailure& failure);

    CSerialDevice m_hPort;
    PlatformFailure m_openFailure;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_interrupted{false};
    // Signalled whenever bytes have been added to m_pChunk.
    CEvent m_evReceived;
    // What the phone sent that no wait has taken yet, at most the last
    // kReceivedLimit bytes.
    std::string m_pChunk;
    // Signalled once when the receive thread stops after a port failure.
    CEvent m_evFailed;
    // Set while the receive thread gathers, reads and stores what came.
    std::atomic<bool> m_receiving{false};
    // The lines of what the waits have taken; what follows the line that
    // decided a step stays here for the next step. Main thread only.
    CAtLineReader m_lines;

    std::chrono::milliseconds m_replyTimeout;
    PortUse m_use;
    // The system's code for the failure the receive thread closed the line on.
    std::atomic<int> m_lineError{0};
    bool m_refusedForNow = false;
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
    int m_deadlineSeconds = 0;
    bool m_deadlinePassed = false;
    std::string m_lastErrorResult;
    // Main thread only.
    bool m_outstanding = false;
    // Guards m_pChunk, and pairs it with m_evReceived.
    std::mutex m_chunkLock;
    // Keeps a write and the receive thread's closing of a failed port apart.
    std::mutex m_portLock;
    std::thread m_receiveThread;
};

// Several messages sent in one opening of the port with their status
// reports awaited beside the next sends (a spool's sender): the reports'
// routing is set once, by the first message that asks for reports, each
// report is taken as it comes, whichever message it is of, and the
// phone's routing is put back by End (or the destructor), before the port
// is closed. The port's m_sendOptions apply to each Send as to SendSms.
class CReportSession {
public:
    explicit CReportSession(CComPort& port);
    ~CReportSession();
    CReportSession(const CReportSession&) = delete;
    CReportSession& operator=(const CReportSession&) = delete;

    // As SendSms, but Sent once every part went: no report is waited for.
    SendResult Send(const CString& sca, const CString& number, const std::u32string& text, int ucs2);
    // The reports that came since the last look for the messages awaited
    // (a stored report of another's stays on the phone); when none has,
    // waits up to patience for one. Reading, deleting and acknowledging
    // them end by until.
    using Awaited = std::function<bool(const StatusReport&)>;
    std::vector<StatusReport> Take(std::chrono::milliseconds patience, const Awaited& awaited,
                                   std::chrono::steady_clock::time_point until);
    // Whether the phone routes reports to the line: none is awaited otherwise.
    bool Routed() const;
    void End();

private:
    CComPort& m_port;
    std::unique_ptr<CChat> m_chat;
    std::unique_ptr<CDeliveryReports> m_reports;
    bool m_used = false;
    SendResult m_last = SendResult::Sent;
};
