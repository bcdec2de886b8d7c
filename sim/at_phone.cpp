// A GSM phone's command interpreter: command lines and the PDU after
// AT+CMGS taken from the bytes received, answered by the command table
// (at_commands.h) with the options' faults applied to the replies they name
// (at_faults.h). A PDU is checked by the independent decoder (pdu_decode.h)
// before it is accepted.
#include "sim/at_phone.h"

#include <vector>

namespace sim {

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr char kEscape = 0x1B;
constexpr size_t kMaxPdu = 1024; // hex digits; more cannot be a valid submit anyway

// Why a PDU is no submission of the length AT+CMGS announced; empty when it is.
std::string PduRefusal(const DecodedSubmit& submit, int announcedOctets)
{
    if (!submit.ok)
        return submit.error;
    if (submit.tpduOctets != announcedOctets)
        return "AT+CMGS=" + std::to_string(announcedOctets) + " but the TPDU has " + std::to_string(submit.tpduOctets) +
               " octets";
    return {};
}

// The event line of an accepted PDU: what it says and the reference it got.
std::string AcceptedEvent(const DecodedSubmit& submit, int reference)
{
    static const char* const kOtherValidity[] = {"none", "enhanced format", "", "absolute"};
    const std::string validity =
        submit.validityFormat == 2 ? RelativeValidityText(submit.validity) : kOtherValidity[submit.validityFormat];
    const std::string part = submit.concatenated ? ", part " + std::to_string(submit.concatSequence) + "/" +
                                                       std::to_string(submit.concatTotal) + " ref " +
                                                       std::to_string(submit.concatReference)
                                                 : std::string();
    return "PDU: to " + submit.number + ", " + CodingName(submit.coding) + ", validity " + validity + ", " +
           std::to_string(submit.tpduOctets) + " octets" + part + ", +CMGS: " + std::to_string(reference) + ": \"" +
           Printable(submit.text) + "\"";
}

} // namespace

AtPhone::AtPhone(const Options& options, Journal& journal)
    : m_faults(options), m_chained(options.chained), m_prompt(options.prompt), m_simBusyMs(options.simBusyMs),
      m_reports(options.reports, journal), m_journal(journal), m_pduEntry(options.textEntryAtStart)
{
    m_modem.refusedDs = options.reports.refusedDs;
    m_modem.messageService = options.reports.acknowledged ? 1 : 0;
    m_modem.state = options.state;
    m_modem.serviceCentre = options.state.serviceCentre;
    m_modem.settings.charset = options.state.charset;
    m_modem.settings.cnmi = options.state.cnmi;
}

Script AtPhone::Feed(std::string_view bytes, int msSincePowerUp)
{
    m_modem.simBusy = msSincePowerUp < m_simBusyMs;
    Script script;
    std::string line;
    for (char c : bytes) {
        if (m_hungUp)
            break;
        if (!m_pduEntry) {
            if (m_line.Take(c, line))
                OnLine(line, script);
        } else if (c == kCtrlZ) {
            OnPdu(script);
        } else if (c == kEscape) {
            OnCancel(script);
        } else if (m_pdu.size() < kMaxPdu) {
            m_pdu += c;
        }
    }
    return script;
}

void AtPhone::OnLine(const std::string& rawLine, Script& script)
{
    const auto line = CommandText(rawLine);
    if (!line)
        return;
    const std::string echo = m_modem.settings.echo ? rawLine + "\r" : std::string();
    m_journal.Event("command: " + Printable(*line));
    std::vector<AtCommand> commands;
    if (!ParseCommands(std::string_view(*line).substr(2), commands)) {
        Respond(script, echo, Framed({}, Error()), m_faults.For(Step::Any), Step::Any);
        return;
    }
    if (!TakesChainedLine(echo, commands, script))
        return;
    const Step step = StepOf(commands);
    m_faults.Count(commands);
    const Fault* fault = m_faults.For(step);
    if (fault && ReplacesAnswer(fault->kind)) {
        Respond(script, echo, {}, fault, step);
        return;
    }
    Lines info;
    const Result result = Execute(m_modem, commands, info);
    if (result.outcome == Result::Outcome::Prompt) {
        m_pduEntry = true;
        m_pdu.clear();
    }
    if (fault && fault->kind == FaultKind::KeepEcho)
        m_modem.settings.echo = true;
    Respond(script, echo, Framed(info, result), fault, step);
}

// A line of several commands on a phone that takes one a line: false when
// it is not carried out at all (refused or ignored); the first command
// alone when the phone reads no further.
bool AtPhone::TakesChainedLine(const std::string& echo, std::vector<AtCommand>& commands, Script& script)
{
    if (commands.size() < 2 || m_chained == ChainedLine::Carried)
        return true;
    switch (m_chained) {
    case ChainedLine::Error:
        m_journal.Event("several commands on one line: ERROR");
        Respond(script, echo, Framed({}, Error()), nullptr, Step::Any);
        return false;
    case ChainedLine::Ignored:
        m_journal.Event("several commands on one line: ignored");
        if (!echo.empty())
            script.push_back(Action::Write(echo));
        return false;
    default:
        m_journal.Event("several commands on one line: only the first carried out");
        commands.resize(1);
        return true;
    }
}

void AtPhone::OnCancel(Script& script)
{
    m_pduEntry = false;
    m_journal.Event("PDU entry cancelled by ESC");
    Respond(script, {}, Framed({}, Ok()), nullptr, Step::Pdu);
}

void AtPhone::OnPdu(Script& script)
{
    m_pduEntry = false;
    const std::string echo = m_modem.settings.echo ? m_pdu : std::string();
    const Fault* fault = m_faults.For(Step::Pdu);
    if (fault && ReplacesAnswer(fault->kind)) {
        m_journal.Event("PDU: " + Printable(m_pdu));
        Respond(script, echo, {}, fault, Step::Pdu);
        return;
    }
    const DecodedSubmit submit = DecodeSubmit(m_pdu);
    if (const std::string refusal = PduRefusal(submit, m_modem.pduLength); !refusal.empty()) {
        m_journal.Event("PDU refused (" + refusal + "): " + Printable(m_pdu));
        Respond(script, echo, Framed({}, Cms(kCmsInvalidPdu)), fault, Step::Pdu);
        return;
    }
    if (const int code = NetworkRefusal(m_modem, submit)) {
        m_journal.Event("PDU refused (+CMS ERROR: " + std::to_string(code) + "): " + Printable(m_pdu));
        Respond(script, echo, Framed({}, Cms(code)), fault, Step::Pdu);
        return;
    }
    Accept(submit, echo, fault, script);
}

// "+CMGS: <mr>" and OK, and the status reports the message gets: inside
// the reply or after it, as the options say.
void AtPhone::Accept(const DecodedSubmit& submit, const std::string& echo, const Fault* fault, Script& script)
{
    const int reference = m_nextReference;
    m_nextReference = (m_nextReference + 1) % 256;
    m_journal.Event(AcceptedEvent(submit, reference));
    m_journal.AddAccepted(submit);
    Reply reply = Framed({"+CMGS: " + std::to_string(reference)}, Ok());
    const std::string reports = m_reports.For(m_modem, submit, reference);
    const bool before = m_reports.BeforeReference();
    if (before) {
        reply.text = reports + reply.text;
        reply.finalAt += reports.size();
    }
    Respond(script, echo, reply, fault, Step::Pdu);
    if (before || reports.empty())
        return;
    script.push_back(m_reports.LateMs() > 0 ? Action::WriteLater(reports, m_reports.LateMs()) : Action::Write(reports));
}

// The reply as V.250 frames it, the prompt in this phone's own form.
Reply AtPhone::Framed(const Lines& info, Result result) const
{
    Reply reply = FramedReply(info, result, m_modem.settings.verbose);
    if (!reply.prompt || m_prompt == PromptForm::Spaced)
        return reply;
    reply.text.erase(reply.finalAt);
    if (m_prompt == PromptForm::Bare) {
        reply.text += "\r\n>\r\n";
    } else {
        reply.text += "\r\n\r\n> ";
        reply.finalAt += 2;
    }
    return reply;
}

// The echo, the pause before the reply and the reply, as the fault has
// them; a silent or hung-up phone says nothing at all.
void AtPhone::Respond(Script& script, const std::string& echo, const Reply& normal, const Fault* fault, Step step)
{
    const FaultKind kind = fault ? fault->kind : FaultKind::None;
    if (fault)
        m_journal.Event(std::string("fault: ") + FaultName(kind) + " at " + StepName(step));
    if (kind == FaultKind::Silence)
        return;
    if (kind == FaultKind::HangUp) {
        m_hungUp = true;
        script.push_back(Action::HangUp());
        return;
    }
    if (!echo.empty())
        script.push_back(Action::Write(echo));
    if (const int latencyMs = m_faults.NextLatencyMs(); latencyMs > 0)
        script.push_back(Action::Pause(latencyMs));
    const bool verbose = m_modem.settings.verbose;
    if (AddReply(script, ReplyUnder(fault, normal, verbose), fault, verbose))
        m_hungUp = true;
}

} // namespace sim
