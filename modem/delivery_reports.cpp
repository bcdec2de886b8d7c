// Status reports of the message just sent (TS 23.040 9.2.2.3): the phone is
// told to route them to the line (AT+CNMI ds=1, "+CDS: <length>" and the
// PDU; or ds=2, "+CDSI: <mem>,<index>", read with AT+CMGR and deleted),
// each is matched to a part by the reference "+CMGS: <mr>" gave it, and
// the phone's own setting is put back before the run ends.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "modem/com_port.h"
#include "modem/reply_parsers.h"
#include "pdu/status_report.h"
#include "platform/ansi.h"

namespace {

constexpr int kPending = -1;

bool Answered(const WaitOutcome& outcome)
{
    return outcome.end == WaitOutcome::End::Matched || outcome.end == WaitOutcome::End::ErrorResult;
}

// The comma-separated values after "<prefix>" in an information line.
std::vector<std::string> Fields(const CString& line, std::string_view prefix)
{
    std::string text = line.str();
    if (text.compare(0, prefix.size(), prefix) != 0)
        return {};
    std::vector<std::string> fields;
    std::string field;
    for (const char c : text.substr(prefix.size())) {
        if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else if (c != ' ' && c != '"') {
            field += c;
        }
    }
    fields.push_back(field);
    return fields;
}

std::string Joined(const std::vector<std::string>& fields)
{
    std::string text;
    for (const std::string& field : fields)
        text += (text.empty() ? "" : ",") + field;
    return text;
}

CString PartLabel(int part, int parts)
{
    return parts > 1 ? Ansi(CString::Formatted("Часть %d из %d", part, parts).str()) : Ansi("СМС");
}

} // namespace

WaitOutcome CComPort::Ask(const CString& command, std::chrono::milliseconds patience)
{
    if (!Write(command)) {
        WaitOutcome failed;
        failed.end = WaitOutcome::End::WriteFailed;
        return failed;
    }
    return WaitForReply(AwaitedReply::Ok, patience);
}

WaitOutcome CComPort::Ask(const CString& command) { return Ask(command, m_replyTimeout); }

// A dialogue step of its own: whether the phone's message service wants
// each report acknowledged, its routing as it is, and the routing of
// reports to the line. A phone that refuses it still gets the message.
WaitOutcome CComPort::RouteReports()
{
    WaitOutcome outcome;
    if (m_routingAsked)
        return outcome; // the dialogue again, after the PIN
    m_routingAsked = true;
    outcome = Ask("AT+CSMS?\r");
    if (!Answered(outcome))
        return outcome;
    const std::vector<std::string> service = Fields(outcome.information, "+CSMS:");
    m_reportsNeedAck = !service.empty() && service[0] == "1";
    outcome = Ask("AT+CNMI?\r");
    if (!Answered(outcome))
        return outcome;
    const std::vector<std::string> fields = Fields(outcome.information, "+CNMI:");
    if (outcome.end == WaitOutcome::End::Matched && fields.size() >= 4) {
        outcome = SetReportRouting(fields, "1");
        if (outcome.end == WaitOutcome::End::ErrorResult)
            outcome = SetReportRouting(fields, "2");
        if (!Answered(outcome))
            return outcome;
    }
    if (m_reportsRouted)
        m_log.Write(Ansi("Запрошен отчёт о доставке"));
    else
        m_log.Write(Ansi("Отчёты о доставке на этом телефоне недоступны"));
    return {};
}

// AT+CNMI with ds set, the other values as they were, but for mode 0: it
// keeps result codes in the phone, so none would reach the line.
WaitOutcome CComPort::SetReportRouting(const std::vector<std::string>& fields, const char* ds)
{
    std::vector<std::string> routed = fields;
    routed[3] = ds;
    if (routed[0] == "0")
        routed[0] = "2";
    const WaitOutcome outcome = Ask(CString("AT+CNMI=" + Joined(routed) + "\r"));
    if (outcome.end == WaitOutcome::End::Matched) {
        m_savedCnmi = Joined(fields);
        m_reportsRouted = true;
    }
    return outcome;
}

// After "СМС отослана": the reports of every part, until each is final,
// one says a part failed, or the wait is over.
SendResult CComPort::WaitForReports(int parts)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Bounded(Clock::now() + m_reportWait);
    std::vector<int> states(static_cast<size_t>(parts), kPending);
    const auto delivered = [](int state) { return state != kPending && DeliveryStateOf(state) == DeliveryState::Delivered; };
    const auto failed = [](int state) { return state != kPending && DeliveryStateOf(state) == DeliveryState::Failed; };
    for (;;) {
        if (m_interrupted)
            return SendResult::Interrupted;
        const bool portFailed = m_evFailed.IsSet();
        m_lines.Feed(TakeReceived());
        std::string line;
        while (m_lines.NextLine(line)) {
            // nothing but the reports is awaited now
        }
        TakeRoutedReports(states, parts);
        if (m_interrupted)
            return SendResult::Interrupted;
        if (std::any_of(states.begin(), states.end(), failed))
            return SendResult::NotDelivered;
        if (std::all_of(states.begin(), states.end(), delivered)) {
            if (parts > 1)
                m_log.Write(Ansi("СМС доставлена получателю"));
            return SendResult::Sent;
        }
        const auto now = Clock::now();
        if (portFailed || now >= deadline)
            break;
        m_evReceived.Wait(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    }
    if (Clock::now() >= m_deadline)
        m_log.Write(Ansi(CString::Formatted("Отчёт о доставке не получен до конца срока работы (--deadline %d с)",
                                            m_deadlineSeconds)
                             .str()));
    else
        m_log.Write(
            Ansi(CString::Formatted("Отчёт о доставке не получен за %d с", static_cast<int>(m_reportWait.count())).str()));
    return SendResult::DeliveryUnknown;
}

void CComPort::TakeRoutedReports(std::vector<int>& states, int parts)
{
    RoutedReport report;
    while (!m_interrupted && m_lines.TakeReport(report)) {
        const std::string pdu = ReportPdu(report);
        if (!pdu.empty())
            ApplyReport(pdu, states, parts);
    }
}

// The report's PDU: as it came after "+CDS:" (acknowledged when the
// message service wants it), or read from where "+CDSI:" says and deleted.
std::string CComPort::ReportPdu(const RoutedReport& report)
{
    if (report.head.compare(0, 5, "+CDS:") == 0) {
        if (m_reportsNeedAck)
            Ask("AT+CNMA\r");
        return report.pdu;
    }
    const std::optional<StoredReport> stored = ParseStoredReport(report.head);
    if (!stored)
        return {};
    const std::string index = std::to_string(stored->index);
    const WaitOutcome read = Ask(CString("AT+CMGR=" + index + "\r"));
    Ask(CString("AT+CMGD=" + index + "\r"));
    return read.end == WaitOutcome::End::Matched ? read.information.str() : std::string();
}

// A report for a part still awaited: its final status, or a line that the
// network still tries. Another message's, a part's already final one, or a
// PDU that does not decode change nothing.
void CComPort::ApplyReport(const std::string& pdu, std::vector<int>& states, int parts)
{
    const std::optional<StatusReport> report = DecodeStatusReport(pdu);
    if (!report)
        return;
    for (int part = 1; part <= parts && part <= static_cast<int>(m_references.size()); ++part) {
        int& state = states[part - 1];
        if (m_references[part - 1] != report->reference || state != kPending)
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

// The phone's AT+CNMI as it was before the run, whatever ended the run: a
// run ended by a signal still puts it back, but gives the phone a short
// patience only. A phone that has stopped answering is not asked again.
void CComPort::RestoreRouting(SendResult result)
{
    constexpr auto kPatienceAfterSignal = std::chrono::milliseconds(2000);
    if (m_savedCnmi.empty() || result == SendResult::NoAnswer)
        return;
    const bool interrupted = m_interrupted.exchange(false);
    // Putting the routing back is worth a short while past the deadline.
    if (m_deadline != std::chrono::steady_clock::time_point::max())
        m_deadline = std::max(m_deadline, std::chrono::steady_clock::now() + kPatienceAfterSignal);
    m_lines.Feed(TakeReceived());
    Ask(CString("AT+CNMI=" + m_savedCnmi + "\r"), interrupted ? kPatienceAfterSignal : m_replyTimeout);
    m_savedCnmi.clear();
    m_reportsRouted = false;
    if (interrupted)
        m_interrupted = true;
}
