// The information responses the survey and the send read, one pure parser
// each.
// Each takes one whole line (as CAtLineReader gives it) and returns nothing
// when the line is not that response, so that unsolicited lines and noise
// around an answer are skipped by the caller's loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The parameters of an information line after its prefix ("+CNMI:", in
// capitals; any letter case matches), split at commas outside quotes, each
// trimmed, quotes kept; nothing when the line does not open with it.
std::optional<std::vector<std::string>> ParseFields(std::string_view line, std::string_view prefix);

// The text after the prefix (in capitals; any letter case matches), its
// spaces and double quotes taken off; nothing when the line does not open
// with it.
std::optional<std::string> ParseText(std::string_view line, std::string_view prefix);

// The text without the double quotes around it, when it has them.
std::string Unquoted(std::string_view text);

// A decimal number ("001" too); -1 when the text is not one.
int FieldNumber(std::string_view text);

// The values joined with commas, as a command's parameters.
std::string JoinedFields(const std::vector<std::string>& fields);

// "+CPIN: <code>" (TS 27.007 8.3): "READY", "SIM PIN", "SIM PUK"...
struct SimState {
    std::string code; // upper case, outer spaces taken off
    bool ready = false;
};
std::optional<SimState> ParseSimState(std::string_view line);

// "+CREG: [<n>,]<stat>[,<lac>,<ci>[,<AcT>]]" (TS 27.007 7.2): the read
// command's answer carries <n>, the unsolicited form starts at <stat>.
struct Registration {
    int mode = -1; // <n>; -1 in the unsolicited form
    int stat = -1;
    std::string lac; // without quotes or spaces; empty when not given
    std::string ci;
};
std::optional<Registration> ParseRegistration(std::string_view line);

// Whether SMS can go out under the state: home, roaming, and the SMS-only
// and "CSFB not preferred" registrations of LTE (6, 7, 9, 10).
bool IsRegisteredForSms(int stat);

// "+CSQ: <rssi>,<ber>" (TS 27.007 8.5); 99 is "not known".
struct SignalQuality {
    int rssi = 99;
    int ber = 99;
};
std::optional<SignalQuality> ParseSignalQuality(std::string_view line);

// "+CSCA: <sca>[,<tosca>]" (TS 27.005 3.3.1). A phone set to the UCS2
// character set gives the number as hex ("002B0037..." is "+7..."); it
// comes back as text. An empty number is no centre at all.
struct ServiceCentre {
    std::string number;
    int type = -1; // <tosca>; -1 when not given
};
std::optional<ServiceCentre> ParseServiceCentre(std::string_view line);

// "+CMGS: <mr>[,<ackpdu>]" (TS 27.005 3.5.1): the phone has taken the
// message. reference is its TP-Message-Reference, 0..255, or -1 when the
// phone gave none that reads as one (the message is taken all the same).
struct SubmitReference {
    int reference = -1;
};
std::optional<SubmitReference> ParseSubmitReference(std::string_view line);

// "+CDSI: <mem>,<index>" (TS 27.005 3.4.1): a status report the phone has
// stored, to be read with AT+CMGR=<index>.
struct StoredReport {
    std::string memory; // without quotes: "SM", "SR", "ME"...
    int index = -1;
};
std::optional<StoredReport> ParseStoredReport(std::string_view line);

// "+CSMS: <service>,<mt>,<mo>,<bm>" (TS 27.005 3.2.1): with service 1 every
// routed report needs AT+CNMA.
struct MessageService {
    int service = -1;
};
std::optional<MessageService> ParseMessageService(std::string_view line);

// "+CNMI: <mode>,<mt>,<bm>,<ds>,<bfr>" (TS 27.005 3.4.1): how the phone
// routes what the network sends; at least the first four values.
struct IndicationRouting {
    std::vector<std::string> values; // unquoted, as sent
};
std::optional<IndicationRouting> ParseIndicationRouting(std::string_view line);
