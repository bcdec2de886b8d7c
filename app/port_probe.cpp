#include "app/port_probe.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "modem/at_lines.h"
#include "modem/reply_parsers.h"
#include "platform/serial_device.h"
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

int Number(const std::string& text, int otherwise)
{
    if (text.empty() || text.find_first_not_of(" 0123456789") != std::string::npos)
        return otherwise;
    return std::atoi(text.c_str());
}

// One answer to one command.
struct Answer {
    enum class End { Ok, Error, TimedOut, Failed };
    End end = End::TimedOut;
    std::vector<std::string> lines; // information and unsolicited lines, echo left out
    std::string errorLine;
    bool heardAnything = false;
    bool informationCame = false; // a line with the awaited prefix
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
        PlatformFailure failure;
        if (!m_port.Open(path, failure)) {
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
        if (!m_port.Configure(failure)) {
            answers.reach = ProbeAnswers::Reach::CannotOpen;
            answers.error = ErrorText(failure.code);
            return false;
        }
        return DropStale(answers);
    }

    // awaited: the prefix of the information line the command answers
    // with ("+CPIN:"), or null.
    Answer Ask(std::string_view command, milliseconds timeout, const char* awaited = nullptr)
    {
        Answer answer;
        PlatformFailure writeFailure;
        if (!m_port.WriteAll(std::string(command) + "\r", writeFailure)) {
            answer.end = Answer::End::Failed;
            return answer;
        }
        Clock::time_point end = std::min(Clock::now() + timeout, m_deadline);
        for (;;) {
            const bool cameBefore = answer.informationCame;
            if (TakeLines(command, awaited, answer))
                return answer;
            if (answer.informationCame && !cameBefore)
                end = std::min(end, Clock::now() + kAfterInformation);
            if (Clock::now() >= end || Stopped())
                return answer;
            std::string bytes;
            if (!m_port.ReadQueued(bytes, m_failure)) {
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

    CString ErrorText() const { return ErrorText(m_failure.code); }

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
        if (m_port.ReadQueued(stale, m_failure))
            return true;
        answers.reach = ProbeAnswers::Reach::Failed;
        answers.error = ErrorText();
        return false;
    }

    // True when a final result code has ended the answer.
    bool TakeLines(std::string_view command, const char* awaited, Answer& answer)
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
                if (awaited && StartsWith(Upper(TrimmedAtLine(line)), awaited))
                    answer.informationCame = true;
                break;
            }
        }
        return false;
    }

    CSerialDevice m_port;
    CAtLineReader m_reader;
    Clock::time_point m_deadline;
    const std::atomic<bool>* m_stop;
    PlatformFailure m_failure;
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

void ProbePort(const CString& openPath, Clock::time_point deadline, const std::function<void(ProbeAnswers)>& deliver,
               const std::atomic<bool>* stop)
{
    CProbeLine line(deadline, stop);
    deliver(AskAll(line, openPath));
} // the port is closed here
