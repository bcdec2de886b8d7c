// What the phone answers to each command (3GPP TS 27.007 / 27.005 in PDU
// mode, and the V.250 basics), and the state the commands read and change.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/at_command_line.h"
#include "sim/at_reply.h"
#include "sim/pdu_decode.h"
#include "sim/phone_simulator.h"

namespace sim {

// +CMS ERROR: invalid PDU mode parameter (TS 27.005 3.2.5).
constexpr int kCmsInvalidPdu = 304;

// What the commands read and change.
struct Modem {
    // The settings ATZ and AT&F restore.
    struct Settings {
        bool echo = true;
        bool verbose = true;
        std::string charset = "IRA";
        int cmee = 0;
        std::string cnmi = "0,0,0,0,0";
        std::map<int, int> registers; // S-registers set, by number
    };
    Settings settings;
    PhoneState state;                         // SIM, network, signal: as the options say
    std::string serviceCentre;                // AT+CSCA
    int pduLength = 0;                        // TPDU octets the last AT+CMGS announced
    std::vector<int> refusedDs;               // AT+CNMI ds values refused
    int messageService = 0;                   // AT+CSMS: 1 wants routed messages acknowledged
    std::map<int, std::string> storedReports; // status reports routed with ds=2, by index
    int nextIndex = 1;
    bool simBusy = false; // the SIM is still being read after power-up
};

// Carries out one command as the phone does: its information lines go to
// info, and the result says how it ends.
Result Execute(Modem& modem, const AtCommand& command, Lines& info);
// A command line's commands in order, up to the first that does not end OK.
Result Execute(Modem& modem, const std::vector<AtCommand>& commands, Lines& info);

// What the network answers a well-formed PDU: 0 when it takes it, or the
// +CMS ERROR code of its refusal.
int NetworkRefusal(const Modem& modem, const DecodedSubmit& submit);

// The routing's ds value, the fourth of AT+CNMI's.
int RoutingDs(const std::string& cnmi);

} // namespace sim
