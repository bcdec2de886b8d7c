#include "app/port_probe.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "modem/at_lines.h"
#include "platform/serial_device.h"
#include "platform/serial_ports.h"
#include "platform/sys_error.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Each question after AT: a modem answers in tens of milliseconds; one that
// reads its SIM for the answer takes a few hundred.
constexpr milliseconds kQuestionTimeout{600};
// How often a waiting probe looks at the line.
constexpr milliseconds kPoll{5};
// Lines kept of one answer: a port that floods lines cannot grow it.
constexpr size_t kAnswerLines = 16;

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

// The parameters of an information response, split at commas outside quotes.
std::vector<std::string> Parameters(std::string_view text)
{
    std::vector<std::string> out(1);
    bool quoted = false;
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

int Number(const std::string& text, int otherwise)
{
    if (text.empty() || text.find_first_not_of(" 0123456789") != std::string::npos)
        return otherwise;
    return std::atoi(text.c_str());
}

// A service centre that a phone set to the UCS2 or HEX character set gives
// as hex digits: "002B0037..." is "+7...".
std::string CentreNumber(const std::string& raw)
{
    const bool hex = !raw.empty() && raw.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
    if (!hex || raw.size() % 4 != 0 || raw.substr(0, 2) != "00")
        return raw;
    std::string number;
    for (size_t i = 0; i < raw.size(); i += 4)
        number += static_cast<char>(std::strtol(raw.substr(i, 4).c_str(), nullptr, 16));
    return number;
}

// One answer to one command.
struct Answer {
    enum class End { Ok, Error, TimedOut, Failed };
    End end = End::TimedOut;
    std::vector<std::string> lines; // information and unsolicited lines, echo left out
    std::string errorLine;
    bool heardAnything = false;
};

// The open port and what it has said so far.
class CProbeLine {
public:
    CProbeLine(Clock::time_point deadline, const std::atomic<bool>* stop) : m_deadline(deadline), m_stop(stop) {}
    // The probe's questions and answers are of no use to anyone once it
    // ends: a flooded or stalled line is closed without draining it.
    ~CProbeLine() { m_port.DiscardPending(); }

    // The open of a send run: exclusive, a port another program holds
    // refused, the line's settings put back at close.
    bool Open(const CString& path, ProbeAnswers& answers)
    {
        OpenFailure failure;
        if (!m_port.Open(path, failure)) {
            answers.holderPid = failure.holderPid;
            if (failure.why == OpenFailure::Why::OwnTerminal)
                answers.reach = ProbeAnswers::Reach::OwnTerminal;
            else if (failure.why == OpenFailure::Why::Held || IsPortBusyError(failure.error))
                answers.reach = ProbeAnswers::Reach::Busy;
            else
                answers.reach = ProbeAnswers::Reach::CannotOpen;
            answers.error = ErrorText(failure.error);
            return false;
        }
        int error = 0;
        if (!m_port.Configure(error)) {
            answers.reach = ProbeAnswers::Reach::CannotOpen;
            answers.error = ErrorText(error);
            return false;
        }
        return DropStale(answers);
    }

    Answer Ask(std::string_view command, milliseconds timeout)
    {
        Answer answer;
        if (!m_port.WriteAll(std::string(command) + "\r")) {
            answer.end = Answer::End::Failed;
            return answer;
        }
        const Clock::time_point end = std::min(Clock::now() + timeout, m_deadline);
        for (;;) {
            if (TakeLines(command, answer))
                return answer;
            if (Clock::now() >= end || Stopped())
                return answer;
            std::string bytes;
            if (!m_port.ReadQueued(bytes, m_error)) {
                answer.end = Answer::End::Failed;
                return answer;
            }
            // A quiet line is looked at again shortly; a busy one at once.
            if (bytes.empty())
                m_port.Pause(kPoll);
            answer.heardAnything = answer.heardAnything || !bytes.empty();
            m_reader.Feed(bytes);
        }
    }

    CString ErrorText() const { return ErrorText(m_error); }

    // The system's text for a code, or the code itself; empty for none.
    static CString ErrorText(int code)
    {
        if (code == 0)
            return {};
        const CString text = SystemErrorText(code);
        return text.IsEmpty() ? CString::Formatted("%d", code) : text;
    }
    bool TimeLeft() const { return Clock::now() < m_deadline && !Stopped(); }
    bool Stopped() const { return m_stop && m_stop->load(); }

private:
    // What was waiting before the first command is not an answer to it.
    bool DropStale(ProbeAnswers& answers)
    {
        std::string stale;
        if (m_port.ReadQueued(stale, m_error))
            return true;
        answers.reach = ProbeAnswers::Reach::Failed;
        answers.error = ErrorText();
        return false;
    }

    // True when a final result code has ended the answer.
    bool TakeLines(std::string_view command, Answer& answer)
    {
        std::string line;
        while (m_reader.NextLine(line)) {
            if (line.empty() || Upper(line) == Upper(command))
                continue; // the echo, or the blank line around a response
            switch (ClassifyAtLine(line)) {
            case AtLineKind::Ok: answer.end = Answer::End::Ok; return true;
            case AtLineKind::ErrorResult:
                answer.end = Answer::End::Error;
                answer.errorLine = line;
                return true;
            case AtLineKind::Other:
                // The last lines count: a response comes just before its
                // final result, whatever noise came first.
                if (answer.lines.size() == kAnswerLines)
                    answer.lines.erase(answer.lines.begin());
                answer.lines.push_back(line);
                break;
            }
        }
        return false;
    }

    CSerialDevice m_port;
    CAtLineReader m_reader;
    Clock::time_point m_deadline;
    const std::atomic<bool>* m_stop;
    int m_error = 0;
};

// The first line of an answer with the prefix, without it; empty when none.
std::string Response(const Answer& answer, std::string_view prefix)
{
    for (const auto& line : answer.lines)
        if (StartsWith(Upper(line), prefix))
            return AfterPrefix(line, prefix);
    return {};
}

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
    if (answer.end == Answer::End::Ok) {
        const std::string state = Upper(Response(answer, "+CPIN:"));
        answers.simCode = state;
        answers.sim = state.empty() ? Sim::Unknown : state == "READY" ? Sim::Ready : Sim::WantsCode;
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

// +CREG: n,stat[,lac,ci[,act]]; stat alone in the unsolicited form.
void ReadRegistration(const Answer& answer, ProbeAnswers& answers)
{
    if (answer.end != Answer::End::Ok)
        return;
    const auto parameters = Parameters(Response(answer, "+CREG:"));
    if (parameters.size() >= 2)
        answers.registration = Number(parameters[1], -1);
}

void ReadSignal(const Answer& answer, ProbeAnswers& answers)
{
    if (answer.end == Answer::End::Ok)
        answers.signal = Number(Parameters(Response(answer, "+CSQ:"))[0], -1);
}

// +CSCA: "<number>",<type>; an empty number is no centre at all.
void ReadCentre(const Answer& answer, ProbeAnswers& answers)
{
    if (answer.end != Answer::End::Ok)
        return;
    for (const auto& line : answer.lines) {
        if (!StartsWith(Upper(line), "+CSCA:"))
            continue;
        const std::string number = CentreNumber(Unquoted(Parameters(AfterPrefix(line, "+CSCA:"))[0]));
        answers.centre = number.empty() ? ProbeAnswers::Centre::NotSet : ProbeAnswers::Centre::Set;
        answers.centreNumber = number;
        return;
    }
}

} // namespace

namespace {

// Everything the port answers, the port left open.
ProbeAnswers AskAll(CProbeLine& line, const CString& openPath)
{
    ProbeAnswers answers;
    if (!line.Open(openPath, answers))
        return answers;

    const auto failed = [&](const Answer& answer) {
        if (answer.end != Answer::End::Failed)
            return false;
        answers.reach = ProbeAnswers::Reach::Failed;
        answers.error = line.ErrorText();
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
    };
    // clang-format off
    static const Question kQuestions[] = {
        {"AT+CGMI", [](const Answer& a, ProbeAnswers& p) { p.maker = NameLine(a, "+CGMI:"); }, false},
        {"AT+CGMM", [](const Answer& a, ProbeAnswers& p) { p.model = NameLine(a, "+CGMM:"); }, false},
        {"ATI", [](const Answer& a, ProbeAnswers& p) { p.model = NameLine(a, "ATI"); }, true},
        {"AT+CPIN?", ReadSim, false},
        {"AT+CREG?", ReadRegistration, false},
        {"AT+CSQ", ReadSignal, false},
        {"AT+CSCA?", ReadCentre, false},
    };
    // clang-format on
    for (const Question& question : kQuestions) {
        if (question.onlyWhenNameless && !(answers.maker.empty() && answers.model.empty()))
            continue;
        if (!line.TimeLeft())
            break;
        const Answer answer = line.Ask(question.command, kQuestionTimeout);
        if (failed(answer))
            return answers;
        question.read(answer, answers);
    }
    return answers;
}

} // namespace

void ProbePort(const CString& openPath, Clock::time_point deadline, const std::function<void(ProbeAnswers)>& deliver,
               const std::atomic<bool>* stop)
{
    CProbeLine line(deadline, stop);
    deliver(AskAll(line, openPath));
} // the port is closed here
