// The status reports a submitted message gets (TS 23.040 SMS-STATUS-REPORT),
// routed as the client's AT+CNMI asks and changed as the options' report
// fault says.
#pragma once

#include <string>

#include "sim/at_commands.h"
#include "sim/journal.h"
#include "sim/pdu_decode.h"
#include "sim/phone_simulator.h"

namespace sim {

class StatusReports {
public:
    StatusReports(const ReportBehaviour& behaviour, Journal& journal) : m_behaviour(behaviour), m_journal(journal) {}

    // The reports a message gets, as they come on the line; none without
    // TP-SRR or with ds 0. Those routed with ds 2 are stored in the modem.
    std::string For(Modem& modem, const DecodedSubmit& submit, int reference);

    // They come inside the reply to the PDU, before its "+CMGS: <mr>".
    bool BeforeReference() const { return m_behaviour.fault == ReportBehaviour::Fault::BeforeReference; }
    int LateMs() const { return m_behaviour.lateMs; }

private:
    const ReportBehaviour m_behaviour;
    Journal& m_journal;
};

} // namespace sim
