// The dialogue that submits one message in PDU mode (3GPP TS 27.005): a
// table of steps, each a write and the reply that completes it, walked by
// one loop that stops at the first failure with one log line. A long
// message repeats the AT+CMGS and PDU steps for each of its parts.
#include <algorithm>
#include <random>
#include <string_view>
#include <vector>

#include "modem/com_port.h"
#include "modem/error_meanings.h"
#include "pdu/message.h"
#include "pdu/status_report.h"
#include "platform/ansi.h"
#include "platform/codepage.h"

struct CComPort::DialogueStep {
    CString bytes;        // written exactly as they stand
    AwaitedReply awaited; // the reply that completes the step
    CString doneLine;     // logged once the step is complete; empty for none
    int part = 0;         // the part an AT+CMGS or PDU step carries; 0 for the others
    bool pdu = false;     // the message body: it ends the phone's text entry
    bool routing = false; // the status reports' routing (RouteReports), no bytes of its own
};

namespace {

// ESC ends the phone's text entry without sending (TS 27.005 3.5.1).
constexpr char kEscape[] = "\x1b";

// A phone that answers nothing to ATE0 this long may be in text entry.
constexpr auto kFirstPatience = std::chrono::milliseconds(2000);
// After ESC, ATE0 again with a question on the same line (V.250 5.2.1): its
// answer opens with the information line "+CMGF: <mode>", so whatever comes
// before that line answers the first ATE0 or the ESC, however late, and the
// "OK" after it is this line's own.
constexpr char kRecovery[] = "ATE0+CMGF?\r";
constexpr std::string_view kRecoveryMarker = "+CMGF:";
// The replies that may still come before it: the first ATE0's, the ESC's.
constexpr int kEarlierReplies = 2;

// AT+CMGS takes the TPDU's octet count: the PDU text without the
// service-centre field and the Ctrl-Z, two hex digits per octet.
CString CmgsCommand(const CString& sca, const CString& pdu)
{
    return CString::Formatted("AT+CMGS=%d\r", (pdu.GetLength() - sca.GetLength() - 1) / 2);
}

CString PartSentLine(int part, int parts)
{
    return Ansi(CString::Formatted("Часть %d из %d отослана", part, parts).str());
}

using Step = CComPort::DialogueStep;

// Parts up to skipped were taken by the phone earlier and go no more.
std::vector<Step> SubmissionSteps(const CString& sca, const std::vector<CString>& pdus, bool ucs2, bool reports,
                                  int skipped)
{
    std::vector<Step> steps{{"ATE0\r", AwaitedReply::Ok, ""}, {"AT+CMGF=0\r", AwaitedReply::Ok, ""}};
    if (ucs2)
        steps.push_back({"AT+CSCS=UCS2\r", AwaitedReply::Ok, ""});
    if (reports)
        steps.push_back({"", AwaitedReply::Ok, "", 0, false, true});
    const int parts = static_cast<int>(pdus.size());
    for (int part = skipped + 1; part <= parts; ++part) {
        const CString& pdu = pdus[part - 1];
        steps.push_back({CmgsCommand(sca, pdu), AwaitedReply::Prompt, "", part});
        steps.push_back({pdu, AwaitedReply::Ok, parts > 1 ? PartSentLine(part, parts) : CString(), part, true});
    }
    return steps;
}

// One reference per message, shared by its parts; random, so that two
// messages sent one after the other are not joined by the recipient.
int ConcatenationReference() { return static_cast<int>(std::random_device()() & 0xFF); }

// Patience for the first command: two thirds of the reply time-out at
// most, so that a short time-out still tells a silent phone from a slow one.
std::chrono::milliseconds ShortPatience(std::chrono::milliseconds wanted, std::chrono::milliseconds replyTimeout)
{
    return std::min(wanted, replyTimeout * 2 / 3);
}

} // namespace

SendResult CComPort::SendSms(CString sca, CString number, CString text, int ucs2)
{
    return SendSms(sca, number, Cp1251TextToUnicode(text.str()), ucs2);
}

SendResult CComPort::SendSms(CString sca, CString number, const std::u32string& text, int ucs2)
{
    m_log.Write(Ansi("Посылка смс"));
    CMessage message(m_log);
    const int reference = m_resumeReference >= 0 ? m_resumeReference : ConcatenationReference();
    std::vector<CString> pdus = message.MakePdus(sca, number, text, ucs2 != 0, reference);
    const bool reports = m_reportWait.count() > 0;
    if (reports)
        for (CString& pdu : pdus)
            pdu = WithStatusReportRequest(pdu, sca.GetLength());
    if (pdus.empty()) {
        m_log.Write(CMessage::LengthRefusal(text, ucs2 != 0));
        return SendResult::TooLong;
    }
    const int parts = static_cast<int>(pdus.size());
    const int skipped = std::min(parts, static_cast<int>(m_takenReferences.size()));
    const std::vector<DialogueStep> steps = SubmissionSteps(sca, pdus, ucs2 != 0, reports, skipped);
    SendResult result = RunDialogue(steps, parts);
    if (m_pinWanted) {
        m_pinWanted = false;
        result = EnterPin();
        if (result == SendResult::Sent)
            result = RunDialogue(steps, parts);
    }
    if (!reports)
        return result;
    if (result == SendResult::Sent)
        result = m_reportsRouted ? WaitForReports(parts) : SendResult::DeliveryUnknown;
    RestoreRouting(result);
    return result;
}

// Walks the steps. A run that stops between AT+CMGS and the PDU's final
// result cancels the text entry, so the phone is never left waiting for a
// message body that will not come; a phone that refused AT+CMGS without a
// prompt is in command mode and gets no ESC.
SendResult CComPort::RunDialogue(const std::vector<DialogueStep>& steps, int parts)
{
    WaitOutcome outcome;
    bool inTextEntry = false;
    m_references = m_takenReferences;
    int partsSent = static_cast<int>(m_references.size());
    for (const DialogueStep& step : steps) {
        inTextEntry = inTextEntry || step.awaited == AwaitedReply::Prompt;
        if (step.routing)
            outcome = RouteReports();
        else
            outcome = &step == &steps.front() ? StartSession(step) : WriteAndWait(step);
        if (outcome.end == WaitOutcome::End::Matched && step.awaited == AwaitedReply::Prompt)
            RefusedBeforePdu(outcome);
        else if (outcome.end == WaitOutcome::End::ErrorResult && step.awaited == AwaitedReply::Prompt)
            inTextEntry = PromptCame();
        // The PDU's final result, whichever it is, ends the text entry.
        if (step.pdu && (outcome.end == WaitOutcome::End::Matched || outcome.end == WaitOutcome::End::ErrorResult))
            inTextEntry = false;
        if (outcome.end != WaitOutcome::End::Matched)
            break;
        if (step.pdu) {
            partsSent = step.part;
            m_references.push_back(outcome.reference);
        }
        if (!step.doneLine.IsEmpty())
            m_log.Write(step.doneLine);
    }
    if (outcome.end == WaitOutcome::End::Matched) {
        m_log.Write(Ansi("СМС отослана"));
        return SendResult::Sent;
    }
    if (inTextEntry)
        CancelTextEntry();
    if (outcome.end == WaitOutcome::End::Interrupted)
        return SendResult::Interrupted;
    if (PinMayHelp(outcome, partsSent)) {
        m_pinWanted = true;
        return SendResult::Refused;
    }
    LogWaitFailure(outcome);
    if (m_pduUnanswered && m_deadlinePassed)
        m_log.Write(Ansi("СМС, возможно, отослана: телефон получил её, но не ответил до конца срока работы"));
    if (partsSent > 0) {
        m_log.Write(Ansi(
            CString::Formatted("Сообщение отослано не полностью: отослано частей %d из %d", partsSent, parts).str()));
        return SendResult::PartlySent;
    }
    return outcome.end == WaitOutcome::End::ErrorResult ? SendResult::Refused : SendResult::NoAnswer;
}

namespace {

// A write that a request to stop cut short is no failure of the port.
WaitOutcome WriteFailure(bool interrupted)
{
    WaitOutcome failed;
    failed.end = interrupted ? WaitOutcome::End::Interrupted : WaitOutcome::End::WriteFailed;
    return failed;
}

} // namespace

WaitOutcome CComPort::WriteAndWait(const DialogueStep& step)
{
    // The port failed after a part the phone had taken.
    if (m_evFailed.IsSet()) {
        WaitOutcome failed;
        failed.end = WaitOutcome::End::PortFailed;
        return failed;
    }
    if (step.pdu) {
        m_partInFlight = step.part;
        m_partTold = false;
        if (m_observer)
            m_observer->PduWritten(step.part);
    }
    if (!Write(step.bytes))
        return WriteFailure(m_interrupted);
    WaitOutcome outcome = WaitForReply(step.awaited);
    m_pduUnanswered = step.pdu && outcome.end == WaitOutcome::End::Silent;
    m_partInFlight = 0;
    return outcome;
}

void CComPort::ResumeMessage(int concatenationReference, std::vector<int> takenReferences)
{
    m_resumeReference = concatenationReference;
    m_takenReferences = std::move(takenReferences);
}

// The first command. A phone left in text entry (by another program, or a
// run that was killed) takes "ATE0\r" as message text and answers nothing:
// after a short patience ESC ends that entry and the recovery line goes,
// whose answer is known by its information line. A phone that was only slow
// answers the first ATE0 late, and that answer is skipped with the ESC's.
// A normal send never comes this way and pays nothing for it.
WaitOutcome CComPort::StartSession(const DialogueStep& step)
{
    if (!Write(step.bytes))
        return WriteFailure(m_interrupted);
    const WaitOutcome outcome = WaitForReply(step.awaited, ShortPatience(kFirstPatience, m_replyTimeout));
    if (outcome.end != WaitOutcome::End::Silent)
        return outcome;
    if (!CancelTextEntry() || !Write(kRecovery))
        return WriteFailure(m_interrupted);
    return WaitForMarkedReply(kRecoveryMarker, kEarlierReplies);
}

// A final result that comes with the prompt, or after it and before the
// PDU goes, means the phone has ended the command: the PDU is not written.
bool CComPort::RefusedBeforePdu(WaitOutcome& outcome)
{
    m_lines.Feed(TakeReceived());
    std::string line;
    while (m_lines.NextLine(line)) {
        if (ClassifyAtLine(line) == AtLineKind::Other)
            continue;
        outcome.end = WaitOutcome::End::ErrorResult;
        outcome.finalLine = CString(line);
        return true;
    }
    return false;
}

// Whether the prompt came beside the final result that ended AT+CMGS: the
// phone may then wait for the PDU after all.
bool CComPort::PromptCame()
{
    m_lines.Feed(TakeReceived());
    std::string line;
    while (m_lines.NextLine(line))
        if (IsPromptLine(line))
            return true;
    return m_lines.PromptPending();
}

bool CComPort::CancelTextEntry() { return Write(kEscape); }

namespace {

// The SIM wants its PIN (TS 27.005 3.2.5, TS 27.007 9.2.1); a PUK is never
// entered by the run.
bool AsksForPin(const CString& finalLine)
{
    static const char* const kPinRequests[] = {"+CMS ERROR: 311", "+CME ERROR: 11", "+CME ERROR: SIM PIN required"};
    for (const char* request : kPinRequests)
        if (finalLine == request)
            return true;
    return false;
}

// Between two questions to a SIM that is getting ready.
constexpr auto kSimPollInterval = std::chrono::milliseconds(200);

} // namespace

// A PIN is entered once in a run, and only before any part went.
bool CComPort::PinMayHelp(const WaitOutcome& outcome, int partsSent) const
{
    return outcome.end == WaitOutcome::End::ErrorResult && AsksForPin(outcome.finalLine) && !m_pin.IsEmpty() &&
           !m_pinEntered && partsSent == 0;
}

// AT+CPIN="<pin>" once; Sent when the SIM took it and is ready.
SendResult CComPort::EnterPin()
{
    m_pinEntered = true;
    if (!Write("AT+CPIN=\"" + m_pin + "\"\r")) {
        LogWaitFailure(WriteFailure(m_interrupted));
        return SendResult::NoAnswer;
    }
    const WaitOutcome outcome = WaitForReply(AwaitedReply::Ok);
    if (outcome.end == WaitOutcome::End::Interrupted)
        return SendResult::Interrupted;
    if (outcome.end == WaitOutcome::End::ErrorResult)
        m_log.Write(Ansi("SIM-карта не приняла PIN-код"));
    if (outcome.end != WaitOutcome::End::Matched) {
        LogWaitFailure(outcome);
        return outcome.end == WaitOutcome::End::ErrorResult ? SendResult::Refused : SendResult::NoAnswer;
    }
    m_log.Write(Ansi("PIN-код SIM-карты введён"));
    if (WaitForSimReady())
        return SendResult::Sent;
    if (m_interrupted)
        return SendResult::Interrupted;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_replyTimeout).count();
    m_log.Write(Ansi(CString::Formatted("SIM-карта не готова после ввода PIN-кода за %d с", static_cast<int>(seconds)).str()));
    return SendResult::NoAnswer;
}

// Asks AT+CPIN? until the SIM says READY, within the reply time-out; a SIM
// that wants anything else (its PUK) is not waited for.
bool CComPort::WaitForSimReady()
{
    const auto deadline = Bounded(std::chrono::steady_clock::now() + m_replyTimeout);
    while (!m_interrupted && std::chrono::steady_clock::now() < deadline) {
        if (!Write("AT+CPIN?\r"))
            return false;
        const WaitOutcome outcome = WaitForReply(AwaitedReply::Ok);
        if (outcome.end == WaitOutcome::End::Matched && outcome.information == "+CPIN: READY")
            return true;
        if (outcome.end == WaitOutcome::End::Matched && outcome.information.Find("PUK") >= 0)
            return false;
        if (outcome.end != WaitOutcome::End::Matched && outcome.end != WaitOutcome::End::ErrorResult)
            return false;
        m_evReceived.Wait(kSimPollInterval);
    }
    return false;
}

// Says what ended a failed step, then the no-reply line: the phone's final
// result with its meaning, or its silence. A failed port has already been
// logged by the receive thread; a failed write has a line of its own.
void CComPort::LogWaitFailure(const WaitOutcome& outcome)
{
    switch (outcome.end) {
    case WaitOutcome::End::WriteFailed: m_log.Write(Ansi("Ошибка записи в порт")); return;
    case WaitOutcome::End::ErrorResult: {
        CString line = Ansi("Ответ телефона: ") + outcome.finalLine;
        const CString meaning = ErrorMeaning(outcome.finalLine);
        if (!meaning.IsEmpty())
            line += " (" + meaning + ")";
        m_log.Write(line);
        // The phone has answered: no line may then say that it did not.
        m_refusedForNow = IsTemporaryRefusal(outcome.finalLine);
        return;
    }
    case WaitOutcome::End::Silent: {
        if (m_deadlinePassed) {
            m_log.Write(Ansi(CString::Formatted("Срок работы истёк (--deadline %d с): телефон не ответил вовремя",
                                                m_deadlineSeconds)
                                 .str()));
            break;
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_replyTimeout).count();
        m_log.Write(Ansi(CString::Formatted("Телефон не ответил за %d с", static_cast<int>(seconds)).str()));
        break;
    }
    default: break;
    }
    m_log.Write(Ansi("Ответ на команду от порта не получен, либо произошла ошибка посылки команды"));
}
