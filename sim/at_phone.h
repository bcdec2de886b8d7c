// The phone's side of the AT dialogue, without any I/O: bytes from the
// computer go in, a script of writes, pauses and a hang-up comes out. The
// simulator runs the script on its pty; keeping the two apart lets the
// faults be plain data.
#pragma once

#include <string>
#include <string_view>

#include "sim/at_command_line.h"
#include "sim/at_commands.h"
#include "sim/at_faults.h"
#include "sim/at_reply.h"
#include "sim/journal.h"
#include "sim/phone_simulator.h"
#include "sim/status_reports.h"

namespace sim {

class AtPhone {
public:
    AtPhone(const Options& options, Journal& journal);

    // Takes received bytes, msSincePowerUp after the phone's power-up;
    // returns what the phone does in answer.
    Script Feed(std::string_view bytes, int msSincePowerUp = 0);

private:
    void OnLine(const std::string& line, Script& script);
    void OnPdu(Script& script);
    void OnCancel(Script& script);
    void Accept(const DecodedSubmit& submit, const std::string& echo, const Fault* fault, Script& script);
    void Respond(Script& script, const std::string& echo, const Reply& reply, const Fault* fault, Step step);
    Reply Framed(const Lines& info, Result result) const;

    bool TakesChainedLine(const std::string& echo, std::vector<AtCommand>& commands, Script& script);

    FaultPlan m_faults;
    ChainedLine m_chained;
    PromptForm m_prompt;
    int m_simBusyMs;
    StatusReports m_reports;
    Journal& m_journal;
    Modem m_modem;

    // Input state.
    CommandLineBuffer m_line;
    bool m_pduEntry = false;
    std::string m_pdu;

    int m_nextReference = 1; // TP-MR the phone hands out, 0..255
    bool m_hungUp = false;
};

} // namespace sim
