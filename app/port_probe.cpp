#include "app/port_probe.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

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

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The text after "+CPIN:" and its spaces.
std::string AfterPrefix(std::string_view line, std::string_view prefix)
{
    line.remove_prefix(prefix.size());
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    return std::string(line);
}

std::string Unquoted(std::string text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return text;
}

int Number(const std::string& text, int otherwise)
{
    if (text.empty() || text.find_first_not_of(" 0123456789") != std::string::npos)
        return otherwise;
    return std::atoi(text.c_str());
}

// The system's text for a code, or the code itself; empty for none.
CString ErrorText(int code)
{
    return code == 0 ? CString() : SystemErrorTextOrCode(code);
}

// One answer to one command.
struct Answer {
    enum class End { Ok, Error, TimedOut, Failed };
    End end = End::TimedOut;
    std::vector<std::string> lines; // information and unsolicited lines, echo left out
    std::string errorLine;
    bool heardAnything = false;
};

Answer AnswerOf(const WaitOutcome& outcome, std::string_view command)
{
    Answer answer;
    switch (outcome.end) {
    case WaitOutcome::End::Matched: answer.end = Answer::End::Ok; break;
    case WaitOutcome::End::ErrorResult:
        answer.end = Answer::End::Error;
        answer.errorLine = outcome.finalLine.str();
        break;
    case WaitOutcome::End::Silent:
    case WaitOutcome::End::Interrupted: answer.end = Answer::End::TimedOut; break;
    case WaitOutcome::End::PortFailed:
    case WaitOutcome::End::WriteFailed: answer.end = Answer::End::Failed; break;
    }
    const std::string echo = Upper(command);
    for (const std::string& line : outcome.lines)
        if (Upper(line) != echo)
            answer.lines.push_back(line);
    answer.heardAnything = outcome.heard;
    return answer;
}

// The port a probe asks its questions on, and the probe's deadline.
struct ProbeLine {
    CComPort& port;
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

    // awaited: the opening of the information line the command answers
    // with ("+CPIN:"), or null.
    // Nothing is written once the probe is stopped.
    Answer Ask(std::string_view command, milliseconds timeout, const char* awaited = nullptr)
    {
        if (port.Interrupted() || !port.Write(CString(std::string(command) + "\r"))) {
            Answer answer;
            answer.end = port.Interrupted() ? Answer::End::TimedOut : Answer::End::Failed;
            return answer;
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        const milliseconds patience = std::max(milliseconds(0), std::min(timeout, left));
        return AnswerOf(awaited ? port.WaitForInformation(awaited, patience, kAfterInformation)
                                : port.WaitForReply(AwaitedReply::Ok, patience),
                        command);
    }

    CString LineErrorText() const { return ErrorText(port.LineError()); }
};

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

// An answer whose information line came counts, its final result or not:
// old modems end "+CPIN: READY" with no OK.
bool Answered(const Answer& answer) { return answer.end == Answer::End::Ok || answer.end == Answer::End::TimedOut; }

// The maker's or model's name: the one line of a plain answer (some modems
// prefix it with the command's name), skipping unsolicited lines.
std::string NameLine(const Answer& answer, std::string_view prefix)
{
    if (answer.end != Answer::End::Ok)
        return {};
    for (const auto& line : answer.lines) {
        if (StartsWith(Upper(line), prefix))
            return Unquoted(AfterPrefix(line, prefix));
        if (line[0] != '+' && line[0] != '^')
            return Unquoted(line);
    }
    return {};
}

void ReadSim(const Answer& answer, ProbeAnswers& answers)
{
    using Sim = ProbeAnswers::Sim;
    if (Answered(answer)) {
        if (const auto state = LastReply(answer, ParseSimState)) {
            answers.simCode = state->code;
            answers.sim = state->ready ? Sim::Ready : Sim::WantsCode;
        }
        return;
    }
    if (answer.end != Answer::End::Error)
        return;
    // TS 27.007 9.2: 10 SIM not inserted, 13 SIM failure, 14 SIM busy, 15
    // SIM wrong; the verbose forms of the same.
    const std::string line = Upper(answer.errorLine);
    answers.simCode = answer.errorLine;
    if (!StartsWith(line, "+CME ERROR:"))
        return;
    const std::string code = AfterPrefix(line, "+CME ERROR:");
    const int number = Number(code, -1);
    if (number == 10 || code.find("NOT INSERTED") != std::string::npos)
        answers.sim = Sim::Absent;
    else if (number == 12 || code.find("PUK") != std::string::npos)
        answers.sim = Sim::WantsCode, answers.simCode = "SIM PUK";
    else if (number == 11 || code.find("PIN") != std::string::npos)
        answers.sim = Sim::WantsCode, answers.simCode = "SIM PIN";
    else if ((number >= 13 && number <= 15) || code.find("SIM") != std::string::npos)
        answers.sim = Sim::NotReady;
}

void ReadRegistration(const Answer& answer, ProbeAnswers& answers)
{
    if (!Answered(answer))
        return;
    if (const auto registration = LastReply(answer, ParseRegistration))
        answers.registration = registration->stat;
}

void ReadSignal(const Answer& answer, ProbeAnswers& answers)
{
    if (!Answered(answer))
        return;
    if (const auto quality = LastReply(answer, ParseSignalQuality))
        answers.signal = quality->rssi;
}

void ReadCentre(const Answer& answer, ProbeAnswers& answers)
{
    if (!Answered(answer))
        return;
    if (const auto centre = LastReply(answer, ParseServiceCentre)) {
        answers.centre = centre->number.empty() ? ProbeAnswers::Centre::NotSet : ProbeAnswers::Centre::Set;
        answers.centreNumber = centre->number;
    }
}

} // namespace

namespace {

// Everything the port answers, the port left open.
ProbeAnswers AskAll(ProbeLine& line, const CString& openPath)
{
    ProbeAnswers answers;
    if (!line.Open(openPath, answers))
        return answers;

    const auto failed = [&](const Answer& answer) {
        if (answer.end != Answer::End::Failed)
            return false;
        answers.reach = ProbeAnswers::Reach::Failed;
        answers.error = line.LineErrorText();
        return true;
    };

    const Answer at = line.Ask("AT", kProbeAtTimeout);
    if (failed(at))
        return answers;
    if (at.end == Answer::End::TimedOut) {
        answers.reach = at.heardAnything ? ProbeAnswers::Reach::Noise : ProbeAnswers::Reach::Silent;
        return answers;
    }
    answers.reach = ProbeAnswers::Reach::Answered;

    // The questions, in the order a person reads the answers. Each is asked
    // while time is left; a refusal or a time-out leaves its answer unknown.
    struct Question {
        const char* command;
        void (*read)(const Answer&, ProbeAnswers&);
        bool onlyWhenNameless; // ATI: for a phone without AT+CGMI and AT+CGMM
        const char* awaited;   // the information line that answers it, when it has a prefix
    };
    // clang-format off
    static const Question kQuestions[] = {
        {"AT+CGMI", [](const Answer& a, ProbeAnswers& p) { p.maker = NameLine(a, "+CGMI:"); }, false, nullptr},
        {"AT+CGMM", [](const Answer& a, ProbeAnswers& p) { p.model = NameLine(a, "+CGMM:"); }, false, nullptr},
        {"ATI", [](const Answer& a, ProbeAnswers& p) { p.model = NameLine(a, "ATI"); }, true, nullptr},
        {"AT+CPIN?", ReadSim, false, "+CPIN:"},
        {"AT+CREG?", ReadRegistration, false, "+CREG:"},
        {"AT+CSQ", ReadSignal, false, "+CSQ:"},
        {"AT+CSCA?", ReadCentre, false, "+CSCA:"},
    };
    // clang-format on
    for (const Question& question : kQuestions) {
        if (question.onlyWhenNameless && !(answers.maker.empty() && answers.model.empty()))
            continue;
        if (!line.TimeLeft())
            break;
        const Answer answer = line.Ask(question.command, kQuestionTimeout, question.awaited);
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
    ProbeLine line{port, deadline};
    deliver(AskAll(line, openPath));
} // the port is closed here
