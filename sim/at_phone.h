// The phone's side of the AT dialogue, without any I/O: bytes from the
// computer go in, a script of writes, pauses and a hang-up comes out. The
// simulator runs the script on its pty; keeping the two apart lets the
// faults be plain data.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "sim/pdu_decode.h"
#include "sim/phone_simulator.h"

namespace sim {

struct Action {
    enum class Kind { Write, Pause, AwaitRead, HangUp };
    Kind kind = Kind::Write;
    std::string bytes; // Write
    int ms = 0;        // Pause
};
using Script = std::vector<Action>;

// One command of a command line (V.250 5.2).
struct AtCommand {
    enum class Op { Action, Set, Read, Test };
    std::string name; // upper case: "E", "&F", "S", "+CMGF"
    Op op = Op::Action;
    std::string args; // digits of a basic command ("7=3" for S7=3), or the text after '='
};

// What the phone saw and accepted; read by the test thread while the serving
// thread adds to it.
class Journal {
public:
    explicit Journal(std::function<void(const std::string&)> onEvent) : m_onEvent(std::move(onEvent)) {}

    void AddReceived(std::string_view bytes);
    void AddAccepted(const DecodedSubmit& submit);
    void SetHungUp();
    void Event(const std::string& line) const;

    std::string Received() const;
    std::vector<DecodedSubmit> Submits() const;
    std::vector<std::string> DeliveredTexts() const;
    bool HungUp() const;

private:
    using PartsKey = std::tuple<std::string, int, int>; // number, reference, total
    mutable std::mutex m_mutex;
    std::string m_received;
    std::vector<DecodedSubmit> m_submits;
    std::vector<std::string> m_delivered;
    std::map<PartsKey, std::map<int, std::string>> m_parts;
    bool m_hungUp = false;
    std::function<void(const std::string&)> m_onEvent;
};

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
    PhoneState state;          // SIM, network, signal: as the options say
    std::string serviceCentre; // AT+CSCA
    int pduLength = 0;         // TPDU octets the last AT+CMGS announced
    std::vector<int> refusedDs;              // AT+CNMI ds values refused
    int messageService = 0;                   // AT+CSMS: 1 wants routed messages acknowledged
    std::map<int, std::string> storedReports; // status reports routed with ds=2, by index
    int nextIndex = 1;
};

// How a command ends: its final result code (or the prompt), and the code
// of a +CMS / +CME error.
struct Result {
    enum class Outcome { Ok, Error, Prompt, CmsError, CmeError, None }; // None: the line alone, no final result
    Outcome outcome = Outcome::Ok;
    int code = 0;
};

class AtPhone {
public:
    AtPhone(const Options& options, Journal& journal);

    // Takes received bytes; returns what the phone does in answer.
    Script Feed(std::string_view bytes);

    // A reply and where its final result code (or the prompt) starts.
    struct Reply {
        std::string text;
        size_t finalAt = 0;
        bool prompt = false;
    };

private:
    using Lines = std::vector<std::string>;

    void OnLine(const std::string& line, Script& script);
    void OnPdu(Script& script);
    void OnCancel(Script& script);
    int NetworkRefusal(const DecodedSubmit& submit) const;
    std::string ReportsFor(const DecodedSubmit& submit, int reference);
    std::string RoutedReport(const std::string& pdu);
    const Fault* FaultFor(Step step);
    void Respond(Script& script, const std::string& echo, const Reply& reply, const Fault* fault, Step step);
    Reply Final(const Lines& info, Result result) const;

    const std::vector<Fault> m_faults;
    const ReportBehaviour m_reports;
    std::vector<int> m_faultUses; // times each fault has applied
    const int m_latencyMs;
    int m_firstLatencyMs; // spent on the first reply
    Journal& m_journal;
    Modem m_modem;

    // Input state.
    std::string m_line;
    bool m_pduEntry = false;
    std::string m_pdu;

    int m_part = 0;          // AT+CMGS commands since the session began (ATZ or ATE)
    int m_nextReference = 1; // TP-MR the phone hands out, 0..255
    bool m_hungUp = false;
};

} // namespace sim
