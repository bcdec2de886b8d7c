#include "modem/delivery_reports.h"

#include <algorithm>
#include <optional>

#include "modem/at_error.h"
#include "modem/com_port.h"
#include "modem/reply_parsers.h"
#include "pdu/status_report.h"
#include "platform/ansi.h"
#include "platform/port_state.h"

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

// A SIM that keeps the message settings answers nothing about them before
// its PIN (TS 27.007 9.2.1).
bool WantsPin(const WaitOutcome& outcome)
{
    if (outcome.end != WaitOutcome::End::ErrorResult)
        return false;
    const auto error = ParseAtError(outcome.finalLine);
    return error && MeaningOf(*error).sim == SimTrouble::WantsPin;
}

// The kept routing's line in the port's state: "routing=<AT+CNMI values>".
constexpr std::string_view kRoutingKey = "routing=";

// The routing a run that died left kept, when it reads as AT+CNMI values;
// empty otherwise.
std::string RoutingIn(const std::string& state)
{
    if (state.compare(0, kRoutingKey.size(), kRoutingKey) != 0)
        return {};
    std::string values = state.substr(kRoutingKey.size());
    while (!values.empty() && (values.back() == '\n' || values.back() == '\r'))
        values.pop_back();
    if (values.empty() || values.find_first_not_of("0123456789,") != std::string::npos)
        return {};
    const auto routing = ParseIndicationRouting("+CNMI: " + values);
    return routing ? JoinedFields(routing->values) : std::string();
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

CDeliveryReports::CDeliveryReports(CChat& chat, const CLog& log, std::chrono::seconds wait, const CString& portName)
    : m_chat(chat), m_log(log), m_wait(wait), m_portName(portName)
{
}

std::string CDeliveryReports::KeptRouting() const
{
    std::string state;
    PlatformFailure failure;
    return ReadPortState(m_portName, state, failure) ? RoutingIn(state) : std::string();
}

WaitOutcome CDeliveryReports::Route()
{
    if (m_asked)
        return Done();
    WaitOutcome outcome = m_chat.Step(kAskMessageService);
    if (!Answered(outcome) || WantsPin(outcome))
        return outcome;
    const auto service = ParseMessageService(outcome.information);
    m_needsAck = service && service->service == 1;
    outcome = m_chat.Step(kAskRouting);
    if (!Answered(outcome) || WantsPin(outcome))
        return outcome;
    m_asked = true;
    auto routing = ParseIndicationRouting(outcome.information);
    if (outcome.end == WaitOutcome::End::Matched && routing) {
        // The phone's own routing is what a run that died left kept, not
        // what it changed it to.
        if (const std::string kept = KeptRouting(); !kept.empty())
            m_own = kept;
        else
            m_own = JoinedFields(routing->values);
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
    // Kept before the phone changes it, so that a run killed at any moment
    // after leaves it for the next; a state that cannot be kept costs only that.
    PlatformFailure unkept;
    WritePortState(m_portName, std::string(kRoutingKey) + m_own + "\n", unkept);
    const WaitOutcome outcome = m_chat.Step(WithBytes(kSetRouting, "AT+CNMI=" + JoinedFields(routed) + "\r"));
    if (outcome.end == WaitOutcome::End::Matched) {
        m_saved = m_own;
        m_routed = true;
    }
    return outcome;
}

SendResult CDeliveryReports::Await(const std::vector<int>& references, const std::string& recipient)
{
    m_recipient = recipient;
    using Clock = std::chrono::steady_clock;
    CComPort& port = m_chat.Port();
    const auto started = Clock::now();
    const auto deadline = std::min(started + m_wait, port.Deadline());
    const size_t parts = references.size();
    std::vector<int> states(parts, kPending);
    const auto delivered = [](int state) {
        return state != kPending && DeliveryStateOf(state) == DeliveryState::Delivered;
    };
    const auto failed = [](int state) { return state != kPending && DeliveryStateOf(state) == DeliveryState::Failed; };
    bool lineFailed = false;
    for (;;) {
        TakeReports(references, states, deadline);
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
    // A wait the deadline cut says how long it was.
    const auto shown = Clock::now() >= port.Deadline()
                           ? std::min(m_wait, std::chrono::ceil<std::chrono::seconds>(Clock::now() - started))
                           : m_wait;
    m_log.Write(Ansi(CString::Formatted("Отчёт о доставке не получен за %d с", static_cast<int>(shown.count())).str()));
    return SendResult::DeliveryUnknown;
}

void CDeliveryReports::TakeReports(const std::vector<int>& references, std::vector<int>& states, Deadline deadline)
{
    for (const RoutedReport& report : m_chat.TakeSetAside())
        if (m_chat.Port().Interrupted() || !Take(report, references, states, deadline))
            return;
}

// The reports that came for messages the caller awaits, any of several:
// read and deleted as Take does, within until; a stored report that is not
// awaited stays on the phone as found.
std::vector<StatusReport> CDeliveryReports::Collect(const Awaited& awaited, Deadline until)
{
    std::vector<StatusReport> reports;
    for (const RoutedReport& routed : m_chat.TakeSetAside()) {
        if (m_chat.Port().Interrupted())
            break;
        if (routed.pduFollows) {
            if (const std::optional<StatusReport> report = DecodeStatusReport(routed.pdu))
                reports.push_back(*report);
            if (m_needsAck && StepWithin(kAcknowledge, until).end == WaitOutcome::End::Silent)
                break;
            continue;
        }
        const std::optional<StoredReport> stored = ParseStoredReport(routed.head);
        if (!stored)
            continue;
        const std::string index = std::to_string(stored->index);
        const WaitOutcome read = StepWithin(WithBytes(kReadStored, "AT+CMGR=" + index + "\r"), until);
        if (read.end == WaitOutcome::End::Silent)
            break;
        const std::optional<StatusReport> report =
            read.end == WaitOutcome::End::Matched ? DecodeStatusReport(read.information) : std::nullopt;
        if (!report || !awaited(*report))
            continue;
        reports.push_back(*report);
        if (StepWithin(WithBytes(kDeleteStored, "AT+CMGD=" + index + "\r"), until).end == WaitOutcome::End::Silent)
            break;
    }
    return reports;
}

void CDeliveryReports::WaitForOne(std::chrono::milliseconds patience)
{
    ChatStep wait = kAwaitReports;
    wait.patience = patience;
    m_chat.Step(wait);
}

// A step of the wait, given what is left of it; its outcome Silent when
// nothing is.
WaitOutcome CDeliveryReports::StepWithin(ChatStep step, Deadline deadline)
{
    const auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        WaitOutcome none;
        none.end = WaitOutcome::End::Silent;
        return none;
    }
    step.patience = left;
    return m_chat.Step(step);
}

// One report: as it came after "+CDS:" (acknowledged when the message
// service wants it), or read from where "+CDSI:" says, and deleted only
// when it is this message's: another program's reports on a shared modem
// stay as found. False once the wait's time is up.
bool CDeliveryReports::Take(const RoutedReport& report, const std::vector<int>& references, std::vector<int>& states,
                            Deadline deadline)
{
    if (report.pduFollows) {
        Apply(report.pdu, references, states);
        return !m_needsAck || StepWithin(kAcknowledge, deadline).end != WaitOutcome::End::Silent;
    }
    const std::optional<StoredReport> stored = ParseStoredReport(report.head);
    if (!stored)
        return true;
    const std::string index = std::to_string(stored->index);
    const WaitOutcome read = StepWithin(WithBytes(kReadStored, "AT+CMGR=" + index + "\r"), deadline);
    if (read.end == WaitOutcome::End::Silent)
        return false;
    if (read.end == WaitOutcome::End::Matched && Apply(read.information, references, states))
        return StepWithin(WithBytes(kDeleteStored, "AT+CMGD=" + index + "\r"), deadline).end !=
               WaitOutcome::End::Silent;
    return true;
}

// A report for a part still awaited, matched by its reference and its
// recipient: its final status, or a line that the network still tries.
// Another message's, a part's already final one, or a PDU that does not
// decode change nothing. True when the report is this message's.
bool CDeliveryReports::Apply(const std::string& pdu, const std::vector<int>& references, std::vector<int>& states)
{
    const std::optional<StatusReport> report = DecodeStatusReport(pdu);
    if (!report || report->recipient != m_recipient)
        return false;
    const int parts = static_cast<int>(references.size());
    for (int part = 1; part <= parts; ++part) {
        int& state = states[part - 1];
        if (references[part - 1] != report->reference)
            continue;
        if (state != kPending)
            return true;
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
        return true;
    }
    return false;
}

void CDeliveryReports::RestoreKept(SendResult result)
{
    m_saved = KeptRouting();
    Restore(result);
}

void CDeliveryReports::Restore(SendResult result)
{
    if (m_saved.empty() || result == SendResult::NoAnswer)
        return;
    CComPort& port = m_chat.Port();
    const bool interrupted = port.TakeInterruption();
    port.ExtendDeadline(kPatienceAfterSignal);
    ChatStep restore = WithBytes(kSetRouting, "AT+CNMI=" + m_saved + "\r");
    if (interrupted)
        restore.patience = kPatienceAfterSignal;
    const WaitOutcome outcome = m_chat.Step(restore);
    PlatformFailure failure;
    if (outcome.end == WaitOutcome::End::Matched)
        RemovePortState(m_portName, failure);
    else if (outcome.end == WaitOutcome::End::ErrorResult)
        m_log.Write(Ansi("Телефон не вернул прежнюю маршрутизацию отчётов (AT+CNMI=") + CString(m_saved) + Ansi("): ") +
                    CString(outcome.finalLine));
    m_saved.clear();
    m_routed = false;
    if (interrupted)
        port.Interrupt();
}
