#include "modem/delivery_reports.h"

#include <algorithm>
#include <optional>

#include "modem/com_port.h"
#include "modem/reply_parsers.h"
#include "pdu/status_report.h"
#include "platform/ansi.h"

namespace {

using std::chrono::milliseconds;

constexpr int kPending = -1;

// The scripts' steps. Every answer is read by the code below, an error
// result included: a phone that refuses the routing still gets the message.
const ChatStep kAskMessageService{.bytes = "AT+CSMS?\r", .onError = OnError::Answers};
const ChatStep kAskRouting{.bytes = "AT+CNMI?\r", .onError = OnError::Answers};
const ChatStep kSetRouting{.onError = OnError::Answers}; // "AT+CNMI=<values>\r"
const ChatStep kAcknowledge{.bytes = "AT+CNMA\r", .onError = OnError::Answers};
const ChatStep kReadStored{.onError = OnError::Answers};        // "AT+CMGR=<index>\r"
const ChatStep kDeleteStored{.onError = OnError::Answers};      // "AT+CMGD=<index>\r"
const ChatStep kAwaitReports{.awaited = AwaitedReply::Nothing}; // a wait alone: ends on a report
constexpr milliseconds kPatienceAfterSignal{2000};

bool Answered(const WaitOutcome& outcome)
{
    return outcome.end == WaitOutcome::End::Matched || outcome.end == WaitOutcome::End::ErrorResult;
}

WaitOutcome Done()
{
    WaitOutcome done;
    done.end = WaitOutcome::End::Matched;
    return done;
}

CString PartLabel(int part, int parts)
{
    return parts > 1 ? Ansi(CString::Formatted("Часть %d из %d", part, parts).str()) : Ansi("СМС");
}

} // namespace

CDeliveryReports::CDeliveryReports(CChat& chat, const CLog& log, std::chrono::seconds wait)
    : m_chat(chat), m_log(log), m_wait(wait)
{
}

WaitOutcome CDeliveryReports::Route()
{
    if (m_asked)
        return Done();
    m_asked = true;
    WaitOutcome outcome = m_chat.Step(kAskMessageService);
    if (!Answered(outcome))
        return outcome;
    const auto service = ParseMessageService(outcome.information);
    m_needsAck = service && service->service == 1;
    outcome = m_chat.Step(kAskRouting);
    if (!Answered(outcome))
        return outcome;
    const auto routing = ParseIndicationRouting(outcome.information);
    if (outcome.end == WaitOutcome::End::Matched && routing) {
        outcome = SetRouting(routing->values, "1");
        if (outcome.end == WaitOutcome::End::ErrorResult)
            outcome = SetRouting(routing->values, "2");
        if (!Answered(outcome))
            return outcome;
    }
    m_log.Write(m_routed ? Ansi("Запрошен отчёт о доставке") : Ansi("Отчёты о доставке на этом телефоне недоступны"));
    return Done();
}

// AT+CNMI with ds set, the other values as they were, but for mode 0: it
// keeps result codes in the phone, so none would reach the line.
WaitOutcome CDeliveryReports::SetRouting(const std::vector<std::string>& values, const char* ds)
{
    std::vector<std::string> routed = values;
    routed[3] = ds;
    if (routed[0] == "0")
        routed[0] = "2";
    const WaitOutcome outcome = m_chat.Step(WithBytes(kSetRouting, "AT+CNMI=" + JoinedFields(routed) + "\r"));
    if (outcome.end == WaitOutcome::End::Matched) {
        m_saved = JoinedFields(values);
        m_routed = true;
    }
    return outcome;
}

SendResult CDeliveryReports::Await(const std::vector<int>& references)
{
    using Clock = std::chrono::steady_clock;
    CComPort& port = m_chat.Port();
    const auto deadline = Clock::now() + m_wait;
    const size_t parts = references.size();
    std::vector<int> states(parts, kPending);
    const auto delivered = [](int state) {
        return state != kPending && DeliveryStateOf(state) == DeliveryState::Delivered;
    };
    const auto failed = [](int state) { return state != kPending && DeliveryStateOf(state) == DeliveryState::Failed; };
    bool lineFailed = false;
    for (;;) {
        TakeReports(references, states);
        if (port.Interrupted())
            return SendResult::Interrupted;
        if (std::any_of(states.begin(), states.end(), failed))
            return SendResult::NotDelivered;
        if (std::all_of(states.begin(), states.end(), delivered)) {
            if (parts > 1)
                m_log.Write(Ansi("СМС доставлена получателю"));
            return SendResult::Sent;
        }
        const auto now = Clock::now();
        if (lineFailed || now >= deadline)
            break;
        // What the line held before it failed is still read.
        lineFailed = port.LineFailed();
        ChatStep wait = kAwaitReports;
        wait.patience = std::chrono::ceil<milliseconds>(deadline - now);
        lineFailed = m_chat.Step(wait).end == WaitOutcome::End::PortFailed || lineFailed;
    }
    m_log.Write(
        Ansi(CString::Formatted("Отчёт о доставке не получен за %d с", static_cast<int>(m_wait.count())).str()));
    return SendResult::DeliveryUnknown;
}

void CDeliveryReports::TakeReports(const std::vector<int>& references, std::vector<int>& states)
{
    for (const RoutedReport& report : m_chat.TakeSetAside()) {
        if (m_chat.Port().Interrupted())
            return;
        const std::string pdu = ReportPdu(report);
        if (!pdu.empty())
            Apply(pdu, references, states);
    }
}

// The report's PDU: as it came after "+CDS:" (acknowledged when the
// message service wants it), or read from where "+CDSI:" says and deleted.
std::string CDeliveryReports::ReportPdu(const RoutedReport& report)
{
    if (report.pduFollows) {
        if (m_needsAck)
            m_chat.Step(kAcknowledge);
        return report.pdu;
    }
    const std::optional<StoredReport> stored = ParseStoredReport(report.head);
    if (!stored)
        return {};
    const std::string index = std::to_string(stored->index);
    const WaitOutcome read = m_chat.Step(WithBytes(kReadStored, "AT+CMGR=" + index + "\r"));
    m_chat.Step(WithBytes(kDeleteStored, "AT+CMGD=" + index + "\r"));
    return read.end == WaitOutcome::End::Matched ? read.information : std::string();
}

// A report for a part still awaited: its final status, or a line that the
// network still tries. Another message's, a part's already final one, or a
// PDU that does not decode change nothing.
void CDeliveryReports::Apply(const std::string& pdu, const std::vector<int>& references, std::vector<int>& states)
{
    const std::optional<StatusReport> report = DecodeStatusReport(pdu);
    if (!report)
        return;
    const int parts = static_cast<int>(references.size());
    for (int part = 1; part <= parts; ++part) {
        int& state = states[part - 1];
        if (references[part - 1] != report->reference || state != kPending)
            continue;
        switch (DeliveryStateOf(report->status)) {
        case DeliveryState::Delivered:
            state = report->status;
            m_log.Write(PartLabel(part, parts) + Ansi(" доставлена получателю в ") + CString(report->dischargeTime));
            break;
        case DeliveryState::Trying:
            m_log.Write(PartLabel(part, parts) + Ansi(" ещё не доставлена: ") + StatusMeaning(report->status));
            break;
        case DeliveryState::Failed:
            state = report->status;
            m_log.Write(PartLabel(part, parts) + Ansi(" не доставлена: ") + StatusMeaning(report->status));
            break;
        }
        return;
    }
}

void CDeliveryReports::Restore(SendResult result)
{
    if (m_saved.empty() || result == SendResult::NoAnswer)
        return;
    CComPort& port = m_chat.Port();
    const bool interrupted = port.TakeInterruption();
    ChatStep restore = WithBytes(kSetRouting, "AT+CNMI=" + m_saved + "\r");
    if (interrupted)
        restore.patience = kPatienceAfterSignal;
    m_chat.Step(restore);
    m_saved.clear();
    m_routed = false;
    if (interrupted)
        port.Interrupt();
}
