// Each fault as the options give it, applied to the step it names: the
// reply it puts in place of the answer, or how it changes the answer's
// arrival on the line.
#include "sim/at_faults.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

namespace sim {

namespace {

constexpr int kDefaultCmsCode = 500;
constexpr int kDefaultCmeCode = 100;
constexpr int kDefaultSplitMs = 300;
constexpr int kDefaultLateMs = 500;
constexpr int kDefaultFloodBytes = 10000;

// Noise that holds none of "OK", "ERROR" or ">": the reply after it must be
// what completes the client's wait.
std::string Garbage(int count)
{
    std::string out;
    out.reserve(count);
    uint32_t state = 0x2545F491u;
    while (static_cast<int>(out.size()) < count) {
        state = state * 1664525u + 1013904223u;
        char c = static_cast<char>(state >> 24);
        if (std::string_view("OKER>").find(c) == std::string_view::npos)
            out += c;
    }
    return out;
}

// Each kind of fault: its name in the event lines, and whether it takes
// the place of the answer (the command is then not carried out).
struct KindRow {
    FaultKind kind;
    const char* name;
    bool replacesAnswer;
};

// clang-format off
const KindRow kKinds[] = {
    {FaultKind::None,         "none",                            false},
    {FaultKind::Silence,      "silence",                         true},
    {FaultKind::Error,        "ERROR",                           true},
    {FaultKind::CmsError,     "+CMS ERROR",                      true},
    {FaultKind::CmeError,     "+CME ERROR",                      true},
    {FaultKind::VerboseError, "verbose +CMS ERROR",              true},
    {FaultKind::SplitReply,   "split reply",                     false},
    {FaultKind::Unsolicited,  "unsolicited line",                false},
    {FaultKind::LateReply,    "late reply",                      false},
    {FaultKind::HangUp,       "hang-up",                         true},
    {FaultKind::Flood,        "flood",                           false},
    {FaultKind::ZeroByte,     "zero byte",                       false},
    {FaultKind::Reply,        "reply",                           false},
    {FaultKind::Trailing,     "trailing line",                   false},
    {FaultKind::KeepEcho,     "echo kept",                       false},
    {FaultKind::CutOff,       "hang-up before the final result", false},
};
// clang-format on

const KindRow& KindOf(FaultKind kind)
{
    return *std::find_if(std::begin(kKinds), std::end(kKinds), [kind](const KindRow& row) { return row.kind == kind; });
}

std::string UnsolicitedLine(const Fault& fault)
{
    return "\r\n" + (fault.text.empty() ? std::string("RING") : fault.text) + "\r\n";
}

// In two writes with a pause between: by default cut inside the final
// result ("O" / "K"), or before the prompt's ">".
void AddSplit(Script& script, const Reply& reply, const Fault& fault, bool verbose)
{
    size_t at =
        fault.count > 0 ? static_cast<size_t>(fault.count) : reply.finalAt + (reply.prompt ? 2 : (verbose ? 3 : 1));
    at = std::clamp<size_t>(at, 1, reply.text.size() - 1);
    script.push_back(Action::Write(reply.text.substr(0, at)));
    script.push_back(Action::Pause(fault.delayMs > 0 ? fault.delayMs : kDefaultSplitMs));
    script.push_back(Action::Write(reply.text.substr(at)));
}

// Up to the final result, then the hang-up once the client has read it.
void AddCutOff(Script& script, const Reply& reply)
{
    if (reply.finalAt > 0) {
        script.push_back(Action::Write(reply.text.substr(0, reply.finalAt)));
        script.push_back(Action::AwaitRead());
    }
    script.push_back(Action::HangUp());
}

} // namespace

FaultPlan::FaultPlan(const Options& options)
    : m_faults(options.faults), m_uses(options.faults.size(), 0), m_latencyMs(options.latencyMs),
      m_firstLatencyMs(options.firstLatencyMs)
{
}

void FaultPlan::Count(const std::vector<AtCommand>& commands)
{
    for (const auto& command : commands) {
        const bool newSession = command.name == "Z" || command.name == "&F" || command.name == "E";
        if (newSession)
            m_part = 0;
        if (command.name == "+CMGS" && command.op == AtCommand::Op::Set)
            ++m_part;
    }
}

const Fault* FaultPlan::For(Step step)
{
    bool partStep = step == Step::Cmgs || step == Step::Pdu;
    for (size_t i = 0; i < m_faults.size(); ++i) {
        const Fault& fault = m_faults[i];
        if (fault.kind == FaultKind::None)
            continue;
        if (fault.step != step && fault.step != Step::Any)
            continue;
        if (fault.part != 0 && (!partStep || fault.part != m_part))
            continue;
        if (fault.times != 0 && m_uses[i] >= fault.times)
            continue;
        ++m_uses[i];
        return &fault;
    }
    return nullptr;
}

int FaultPlan::NextLatencyMs() { return m_latencyMs + std::exchange(m_firstLatencyMs, 0); }

Step StepOf(const std::vector<AtCommand>& commands)
{
    using Op = AtCommand::Op;
    for (const auto& command : commands) {
        if (command.name == "E" && (command.args.empty() || command.args == "0"))
            return Step::Ate0;
        if (command.op != Op::Set)
            continue;
        if (command.name == "+CMGF")
            return Step::Cmgf;
        if (command.name == "+CSCS")
            return Step::Cscs;
        if (command.name == "+CMGS")
            return Step::Cmgs;
        if (command.name == "+CPIN")
            return Step::Cpin;
        if (command.name == "+CMGR")
            return Step::Cmgr;
        if (command.name == "+CMGD")
            return Step::Cmgd;
    }
    return Step::Any;
}

bool ReplacesAnswer(FaultKind kind) { return KindOf(kind).replacesAnswer; }

const char* FaultName(FaultKind kind) { return KindOf(kind).name; }

Reply ReplyUnder(const Fault* fault, const Reply& normal, bool verbose)
{
    const FaultKind kind = fault ? fault->kind : FaultKind::None;
    Reply reply = normal;
    if (kind == FaultKind::Error)
        reply = FramedReply({}, Error(), verbose);
    if (kind == FaultKind::CmsError)
        reply = FramedReply({}, Cms(fault->code ? fault->code : kDefaultCmsCode), verbose);
    if (kind == FaultKind::CmeError)
        reply.text = "\r\n+CME ERROR: " + std::to_string(fault->code ? fault->code : kDefaultCmeCode) + "\r\n";
    if (kind == FaultKind::VerboseError)
        reply.text = "\r\n+CMS ERROR: " + (fault->text.empty() ? std::string("unknown error") : fault->text) + "\r\n";
    if (ReplacesAnswer(kind))
        reply.finalAt = 0;
    return reply;
}

bool AddReply(Script& script, Reply reply, const Fault* fault, bool verbose)
{
    switch (fault ? fault->kind : FaultKind::None) {
    case FaultKind::SplitReply: AddSplit(script, reply, *fault, verbose); return false;
    case FaultKind::CutOff: AddCutOff(script, reply); return true;
    case FaultKind::Unsolicited:
        script.push_back(Action::Write(UnsolicitedLine(*fault)));
        if (fault->delayMs > 0)
            script.push_back(Action::Pause(fault->delayMs));
        break;
    case FaultKind::LateReply:
        script.push_back(Action::Pause(fault->delayMs > 0 ? fault->delayMs : kDefaultLateMs));
        break;
    case FaultKind::Flood:
        script.push_back(Action::Write(Garbage(fault->count > 0 ? fault->count : kDefaultFloodBytes)));
        break;
    case FaultKind::ZeroByte: reply.text.insert(reply.finalAt, 1, '\0'); break;
    case FaultKind::Reply: reply.text = fault->text; break;
    case FaultKind::Trailing: reply.text += UnsolicitedLine(*fault); break;
    default: break;
    }
    if (!reply.text.empty())
        script.push_back(Action::Write(reply.text));
    return false;
}

const char* StepName(Step step)
{
    switch (step) {
    case Step::Ate0: return "ATE0";
    case Step::Cmgf: return "AT+CMGF";
    case Step::Cscs: return "AT+CSCS";
    case Step::Cmgs: return "AT+CMGS";
    case Step::Pdu: return "PDU";
    case Step::Cpin: return "AT+CPIN";
    case Step::Cmgr: return "AT+CMGR";
    case Step::Cmgd: return "AT+CMGD";
    case Step::Any: return "command";
    }
    return "?";
}

} // namespace sim
