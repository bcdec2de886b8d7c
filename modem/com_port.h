// CComPort: the serial port with the phone or GSM modem on it, the thread
// that receives what the phone sends, the wait for a reply, and the AT
// dialogue that submits one SMS in PDU mode (3GPP TS 27.005).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log/log.h"
#include "modem/at_lines.h"
#include "modem/reply_timeout.h"
#include "platform/cstring.h"
#include "platform/event.h"
#include "platform/serial_device.h"

// How a wait for the phone's reply ended; the one report of a wait.
struct WaitOutcome {
    enum class End {
        Matched,     // the awaited reply came
        ErrorResult, // a final result that refuses the step (finalLine)
        Silent,      // nothing that decides the step within the time allowed
        PortFailed,  // the line hung up or the device went (already logged)
        WriteFailed, // the command did not go out in time
        Interrupted, // Interrupt was called
    };
    End end = End::Matched;
    // The phone's final result as received ("+CMS ERROR: 500", or "OK"
    // where the prompt was due); for Silent, an error line begun but not
    // ended when the time ran out.
    CString finalLine;
    // "+CMGS: <mr>" came: the phone has taken the message.
    bool messageTaken = false;
    // The last information line of the reply ("+CPIN: READY").
    CString information;
    // The <mr> of "+CMGS: <mr>"; -1 when none came.
    int reference = -1;
    // The reply's lines other than its final result, echo included, the
    // last AtStepVerdict::kLinesKept of them.
    std::vector<std::string> lines;
    // Bytes came during the wait, whole lines or not.
    bool heard = false;
};

// What the port is opened for. A send logs every event, reads each reply
// 100 ms after its first byte, and lets the last bytes it wrote go out
// before the close. A probe of the survey logs nothing, reads each reply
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

// Told of each part of a message as it goes: just before its PDU is written,
// and the moment its "+CMGS: <mr>" comes (before the final "OK"), so that
// a record kept elsewhere never lags behind what the phone has taken.
class CPartObserver {
public:
    virtual ~CPartObserver() = default;
    virtual void PduWritten(int part) = 0;
    virtual void PartTaken(int part, int reference) = 0;
};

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
    // it has logged. Called once.
    // systemPath, when given, is what the system opens: the port's name as
    // the command line gave it, portName then only its text for the log.
    bool Open(CString portName, const std::string& systemPath = {});

    // Why the last Open failed.
    const PlatformFailure& OpenFailureFound() const { return m_openFailure; }

    // The system's code for the failure that closed the line (the receive
    // thread's); 0 while none has.
    int LineError() const { return m_lineError; }

    // Whether the phone's error result that ended the last submission
    // refuses it for now only: the same call may pass later.
    bool RefusedForNow() const { return m_refusedForNow; }

    // Writes the bytes exactly as they stand (the caller adds "\r" or
    // Ctrl-Z). True only when every byte went out in time.
    bool Write(CString text);

    // Waits for the phone's reply to the command just written, line by
    // line (ITU-T V.250 5.7): what came since the previous wait and was not
    // used by it is looked at first. Ends on the awaited reply, on a final
    // result that refuses the step, at the reply time-out (or patience,
    // when shorter) once what was already on the line has been read, at
    // once when the port has failed or Interrupt is called. Once
    // "+CMGS: <mr>" has come, a time-out or a failed port is Matched.
    WaitOutcome WaitForReply(AwaitedReply awaited);
    WaitOutcome WaitForReply(AwaitedReply awaited, std::chrono::milliseconds patience);

    // Waits for the reply that opens with the information line marker
    // ("+CMGF:") and ends with its final result; whatever comes before the
    // marker answers the earlierReplies commands written before, and each
    // final result among it gives the phone the full reply time-out again.
    WaitOutcome WaitForMarkedReply(std::string_view marker, int earlierReplies);

    // Waits for the final result of a question as WaitForReply does; once
    // the information line that opens with information ("+CPIN:", in
    // capitals) has come, for afterInformation more at most: an old modem
    // never ends "+CPIN: READY" with OK, and the reply then stands as it
    // came (Silent, with its lines).
    WaitOutcome WaitForInformation(std::string_view information, std::chrono::milliseconds patience,
                                   std::chrono::milliseconds afterInformation);

    // Forgets everything received so far, whole lines or not.
    void DiscardInput();

    // The dialogue that submits one message, as one SMS or, when the text
    // is longer, as the parts of a concatenated SMS. Logs the one failure.
    // The text is Unicode, or code page 1251 mapped to Unicode.
    SendResult SendSms(CString sca, CString number, const std::u32string& text, int ucs2);
    SendResult SendSms(CString sca, CString number, CString text, int ucs2);

    // The SIM's PIN, entered once when a step fails because the SIM wants
    // it; empty: never entered. Never logged.
    void SetPin(const CString& pin) { m_pin = pin; }

    // Asks for a status report of every part and, once sent, waits up to
    // wait for them (delivery_reports.cpp); SendSms then ends Sent only
    // when every part was delivered.
    void RequestReports(std::chrono::seconds wait) { m_reportWait = wait; }

    // Told of every part as it goes; null: nobody.
    void SetPartObserver(CPartObserver* observer) { m_observer = observer; }

    // Goes on with a message whose first parts the phone took earlier:
    // their references as "+CMGS" gave them; the parts keep the message's
    // own concatenation reference. Unset: a fresh message.
    void ResumeMessage(int concatenationReference, std::vector<int> takenReferences);

    // No wait outlasts this moment (--deadline), seconds is its length for
    // the log lines. DeadlinePassed: a wait was cut by it.
    void SetDeadline(std::chrono::steady_clock::time_point deadline, int seconds);
    bool DeadlinePassed() const { return m_deadlinePassed; }

    // From any thread (a signal watcher): ends the current and every later
    // wait at once with Interrupted.
    void Interrupt();
    bool Interrupted() const { return m_interrupted; }

    // Stops the receive thread and closes the port; safe to call again.
    void Close();

    // One step of the submission dialogue (send_sms.cpp).
    struct DialogueStep;

    // The port's own log; the send run gives it the file of the run's log.
    CLog m_log;

    static constexpr size_t kReceivedLimit = 4096;

private:
    void ReceiveThread();
    void StoreReceived(const std::string& bytes);
    std::string TakeReceived();
    WaitOutcome Wait(AwaitedReply awaited, AtStepVerdict& verdict, std::chrono::milliseconds patience, int restarts,
                     std::chrono::milliseconds afterInformation = std::chrono::milliseconds::max());
    void CloseLine();
    bool InputInFlight();
    void FailPort(const PlatformFailure& failure);
    void LogWaitFailure(const WaitOutcome& outcome);
    void TellTaken(const AtStepVerdict& verdict);
    std::chrono::steady_clock::time_point Bounded(std::chrono::steady_clock::time_point end);
    SendResult RunDialogue(const std::vector<DialogueStep>& steps, int parts);
    WaitOutcome WriteAndWait(const DialogueStep& step);
    WaitOutcome StartSession(const DialogueStep& step);
    bool RefusedBeforePdu(WaitOutcome& outcome);
    bool PromptCame();
    bool CancelTextEntry();
    bool PinMayHelp(const WaitOutcome& outcome, int partsSent) const;
    SendResult EnterPin();
    bool WaitForSimReady();
    WaitOutcome RouteReports();
    WaitOutcome SetReportRouting(const std::vector<std::string>& fields, const char* ds);
    SendResult WaitForReports(int parts);
    void TakeRoutedReports(std::vector<int>& states, int parts);
    std::string ReportPdu(const RoutedReport& report);
    void ApplyReport(const std::string& pdu, std::vector<int>& states, int parts);
    void RestoreRouting(SendResult result);
    WaitOutcome Ask(const CString& command);
    WaitOutcome Ask(const CString& command, std::chrono::milliseconds patience);

    CSerialDevice m_hPort;
    PlatformFailure m_openFailure;
    bool m_refusedForNow = false;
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
    CString m_pin;
    bool m_pinEntered = false;
    // The dialogue stopped on the SIM's request for its PIN, unlogged.
    bool m_pinWanted = false;
    // Status reports: how long to wait for them (0: not asked for), the
    // AT+CNMI setting to restore (empty: unchanged), whether the routing
    // is in place, each report needs AT+CNMA (AT+CSMS service 1), and the
    // TP-MR of each part sent (-1: none given).
    std::chrono::seconds m_reportWait{0};
    std::string m_savedCnmi;
    bool m_reportsRouted = false;
    bool m_routingAsked = false;
    bool m_reportsNeedAck = false;
    std::vector<int> m_references;
    // A message taken up again (ResumeMessage): -1 for a fresh one.
    int m_resumeReference = -1;
    std::vector<int> m_takenReferences;
    CPartObserver* m_observer = nullptr;
    // The part whose PDU is being answered (0: none), and whether its
    // "+CMGS" has been told to the observer.
    int m_partInFlight = 0;
    bool m_partTold = false;
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
    int m_deadlineSeconds = 0;
    bool m_deadlinePassed = false;
    // The last PDU written got no answer at all: it may have gone.
    bool m_pduUnanswered = false;
    // Guards m_pChunk, and pairs it with m_evReceived.
    std::mutex m_chunkLock;
    // Keeps a write and the receive thread's closing of a failed port apart.
    std::mutex m_portLock;
    std::thread m_receiveThread;
};
