#include "modem/port_probe.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

#include "modem/at_error.h"
#include "modem/chat.h"
#include "modem/com_port.h"
#include "modem/reply_parsers.h"
#include "platform/serial_ports.h"
#include "platform/sys_error.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Each question after AT: a modem answers in tens of milliseconds; one that
// reads its SIM for the answer takes a few hundred.
constexpr milliseconds kQuestionTimeout{600};
// How long a final result is waited for once the information line has
// come: a modem sends it at once, an old one never.
constexpr milliseconds kAfterInformation{200};

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The system's text for a code, or the code itself; empty for none.
CString ErrorText(int code) { return code == 0 ? CString() : SystemErrorTextOrCode(code); }

// One answer to one question, as the probe reads it.
struct Answer {
    const WaitOutcome& outcome;
    std::vector<std::string> lines; // information and unsolicited lines, echo left out

    bool Ok() const { return outcome.end == WaitOutcome::End::Matched; }
    bool Error() const { return outcome.end == WaitOutcome::End::ErrorResult; }
    bool Failed() const
    {
        return outcome.end == WaitOutcome::End::PortFailed || outcome.end == WaitOutcome::End::WriteFailed;
    }
    bool TimedOut() const { return !Ok() && !Error() && !Failed(); }
    // An answer whose information line came counts, its final result or
    // not: old modems end "+CPIN: READY" with no OK.
    bool Answered() const { return Ok() || TimedOut(); }
};

Answer AnswerOf(const WaitOutcome& outcome, std::string_view bytes)
{
    Answer answer{outcome, {}};
    const std::string echo = Upper(bytes.substr(0, bytes.find('\r')));
    for (const std::string& line : outcome.lines)
        if (Upper(line) != echo)
            answer.lines.push_back(line);
    return answer;
}

// The last line of an answer the parser takes: a response comes just
// before its final result, after whatever unsolicited lines came first.
template <typename Parser>
auto LastReply(const Answer& answer, Parser parse) -> decltype(parse(std::string_view()))
{
    for (auto line = answer.lines.rbegin(); line != answer.lines.rend(); ++line)
        if (auto reply = parse(*line))
            return reply;
    return std::nullopt;
}

// The maker's or model's name: the one line of a plain answer (some modems
// prefix it with the command's name), skipping unsolicited lines.
std::string NameLine(const Answer& answer, std::string_view prefix)
{
    if (!answer.Ok())
        return {};
    for (const auto& line : answer.lines) {
        if (const auto named = ParseText(line, prefix))
            return *named;
        if (line[0] != '+' && line[0] != '^')
            return Unquoted(line);
    }
    return {};
}

void ReadSim(const Answer& answer, ProbeAnswers& answers)
{
    using Sim = ProbeAnswers::Sim;
    if (answer.Answered()) {
        if (const auto state = LastReply(answer, ParseSimState)) {
            answers.simCode = state->code;
            answers.sim = state->ready ? Sim::Ready : Sim::WantsCode;
        }
        return;
    }
    if (!answer.Error())
        return;
    answers.simCode = answer.outcome.finalLine;
    const auto error = ParseAtError(answer.outcome.finalLine);
    if (!error || error->family != AtError::Family::Cme)
        return;
    switch (MeaningOf(*error).sim) {
    case SimTrouble::Absent: answers.sim = Sim::Absent; break;
    case SimTrouble::WantsPuk: answers.sim = Sim::WantsCode, answers.simCode = "SIM PUK"; break;
    case SimTrouble::WantsPin: answers.sim = Sim::WantsCode, answers.simCode = "SIM PIN"; break;
    case SimTrouble::NotReady: answers.sim = Sim::NotReady; break;
    case SimTrouble::None: break;
    }
}

void ReadRegistration(const Answer& answer, ProbeAnswers& answers)
{
    if (!answer.Answered())
        return;
    if (const auto registration = LastReply(answer, ParseRegistration))
        answers.registration = registration->stat;
}

void ReadSignal(const Answer& answer, ProbeAnswers& answers)
{
    if (!answer.Answered())
        return;
    if (const auto quality = LastReply(answer, ParseSignalQuality))
        answers.signal = quality->rssi;
}

void ReadCentre(const Answer& answer, ProbeAnswers& answers)
{
    if (!answer.Answered())
        return;
    if (const auto centre = LastReply(answer, ParseServiceCentre)) {
        answers.centre = centre->number.empty() ? ProbeAnswers::Centre::NotSet : ProbeAnswers::Centre::Set;
        answers.centreNumber = centre->number;
    }
}

// The probe's script: AT, then the questions in the order a person reads
// the answers, each with the reader of its answer. Every step's error
// result is an answer; each is asked while time is left, and a refusal or
// a time-out leaves its answer unknown.
struct Question {
    ChatStep step;
    void (*read)(const Answer&, ProbeAnswers&);
    bool onlyWhenNameless; // ATI: for a phone without AT+CGMI and AT+CGMM
};

ChatStep Plain(const char* bytes, milliseconds patience = kQuestionTimeout)
{
    return {.bytes = bytes, .patience = patience, .onError = OnError::Answers};
}

// information: the information line that answers it.
ChatStep Marked(const char* bytes, std::string_view information)
{
    return {.bytes = bytes,
            .information = information,
            .patience = kQuestionTimeout,
            .afterInformation = kAfterInformation,
            .onError = OnError::Answers};
}

const ChatStep kAttention = Plain("AT\r", kProbeAtTimeout);
// A phone left in text entry takes AT as message text and answers nothing:
// ESC ends that entry without sending (TS 27.005 3.5.1) and changes no
// setting, and a question known by its answer's information line
// (AT+CMGF?) puts the probe in step with what the ESC and AT had answered.
// A phone in text entry answers at once; a silent port costs that much more.
const ChatStep kTextEntryEnd[] = {
    CancelTextEntry(), {.bytes = "AT+CMGF?\r", .patience = milliseconds(300), .marker = "+CMGF:", .earlierReplies = 2}};

// clang-format off
const Question kQuestions[] = {
    {Plain("AT+CGMI\r"), [](const Answer& a, ProbeAnswers& p) { p.maker = NameLine(a, "+CGMI:"); }, false},
    {Plain("AT+CGMM\r"), [](const Answer& a, ProbeAnswers& p) { p.model = NameLine(a, "+CGMM:"); }, false},
    {Plain("ATI\r"), [](const Answer& a, ProbeAnswers& p) { p.model = NameLine(a, "ATI"); }, true},
    {Marked("AT+CPIN?\r", "+CPIN:"), ReadSim, false},
    {Marked("AT+CREG?\r", "+CREG:"), ReadRegistration, false},
    {Marked("AT+CSQ\r", "+CSQ:"), ReadSignal, false},
    {Marked("AT+CSCA?\r", "+CSCA:"), ReadCentre, false},
};
// clang-format on

// The port a probe asks its questions on, and the probe's deadline.
struct ProbeLine {
    CComPort& port;
    CChat chat{port};
    Clock::time_point deadline;

    bool TimeLeft() const { return Clock::now() < deadline && !port.Interrupted(); }

    // The open of a send run: exclusive, a port another program holds
    // refused, the line's settings put back at close.
    bool Open(const CString& path, ProbeAnswers& answers)
    {
        if (port.Open(path))
            return true;
        const PlatformFailure& failure = port.OpenFailureFound();
        answers.holderPid = failure.holderPid;
        if (failure.kind == PlatformFailure::Kind::OwnTerminal)
            answers.reach = ProbeAnswers::Reach::OwnTerminal;
        else if (IsPortBusy(failure))
            answers.reach = ProbeAnswers::Reach::Busy;
        else
            answers.reach = ProbeAnswers::Reach::CannotOpen;
        answers.error = ErrorText(failure.code);
        return false;
    }

    // The step within what is left of the probe's time. Nothing is written
    // once the probe is stopped: it stands as a time-out.
    WaitOutcome Ask(ChatStep step)
    {
        if (port.Interrupted()) {
            WaitOutcome stopped;
            stopped.end = WaitOutcome::End::Interrupted;
            return stopped;
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        step.patience = std::max(milliseconds(0), std::min(step.patience, left));
        return chat.Step(step);
    }

    // The steps in turn, each within what is left; the last outcome, or
    // the first that did not match.
    WaitOutcome AskAll(std::span<const ChatStep> steps)
    {
        WaitOutcome outcome;
        for (const ChatStep& step : steps)
            if ((outcome = Ask(step)).end != WaitOutcome::End::Matched)
                break;
        return outcome;
    }

    CString LineErrorText() const { return ErrorText(port.LineError()); }
};

// Everything the port answers, the port left open.
ProbeAnswers AskAll(ProbeLine& line, const CString& openPath)
{
    ProbeAnswers answers;
    if (!line.Open(openPath, answers))
        return answers;

    const auto failed = [&](const Answer& answer) {
        if (!answer.Failed())
            return false;
        answers.reach = ProbeAnswers::Reach::Failed;
        answers.error = line.LineErrorText();
        return true;
    };

    WaitOutcome attention = line.Ask(kAttention);
    if (failed(AnswerOf(attention, kAttention.bytes)))
        return answers;
    if (AnswerOf(attention, kAttention.bytes).TimedOut() && line.TimeLeft()) {
        const bool heard = attention.heard;
        const WaitOutcome ended = line.AskAll(kTextEntryEnd);
        if (failed(AnswerOf(ended, kAttention.bytes)))
            return answers;
        answers.wasInTextEntry = ended.end == WaitOutcome::End::Matched;
        if (answers.wasInTextEntry)
            attention = ended;
        attention.heard = attention.heard || heard || ended.heard;
    }
    const Answer at = AnswerOf(attention, kAttention.bytes);
    if (at.TimedOut()) {
        answers.reach = attention.heard ? ProbeAnswers::Reach::Noise : ProbeAnswers::Reach::Silent;
        return answers;
    }
    answers.reach = ProbeAnswers::Reach::Answered;

    for (const Question& question : kQuestions) {
        if (question.onlyWhenNameless && !(answers.maker.empty() && answers.model.empty()))
            continue;
        if (!line.TimeLeft())
            break;
        const WaitOutcome outcome = line.Ask(question.step);
        const Answer answer = AnswerOf(outcome, question.step.bytes);
        if (failed(answer))
            return answers;
        question.read(answer, answers);
    }
    return answers;
}

} // namespace

void CProbeStop::Request()
{
    std::lock_guard lock(m_lock);
    m_requested = true;
    for (CComPort* port : m_ports)
        port->Interrupt();
}

bool CProbeStop::Requested() const
{
    std::lock_guard lock(m_lock);
    return m_requested;
}

void CProbeStop::Watch(CComPort& port)
{
    std::lock_guard lock(m_lock);
    m_ports.push_back(&port);
    if (m_requested)
        port.Interrupt();
}

void CProbeStop::Unwatch(CComPort& port)
{
    std::lock_guard lock(m_lock);
    m_ports.erase(std::remove(m_ports.begin(), m_ports.end(), &port), m_ports.end());
}

namespace {

// A probe's port watched by the stop for as long as it is probed.
class CStopWatching {
public:
    CStopWatching(CProbeStop* stop, CComPort& port) : m_stop(stop), m_port(port)
    {
        if (m_stop)
            m_stop->Watch(m_port);
    }
    ~CStopWatching()
    {
        if (m_stop)
            m_stop->Unwatch(m_port);
    }
    CStopWatching(const CStopWatching&) = delete;
    CStopWatching& operator=(const CStopWatching&) = delete;

private:
    CProbeStop* m_stop;
    CComPort& m_port;
};

} // namespace

void ProbePort(const CString& openPath, Clock::time_point deadline, const std::function<void(ProbeAnswers)>& deliver,
               CProbeStop* stop)
{
    CComPort port(kProbeBound, PortUse::Probe);
    const CStopWatching watching(stop, port);
    ProbeLine line{port, CChat(port), deadline};
    deliver(AskAll(line, openPath));
} // the port is closed here
