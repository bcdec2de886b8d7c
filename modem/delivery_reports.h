// Status reports of the message just sent (TS 23.040 9.2.2.3): the phone is
// told to route them to the line (AT+CNMI ds=1, "+CDS: <length>" and the
// PDU; or ds=2, "+CDSI: <mem>,<index>", read with AT+CMGR and deleted),
// each is matched to a part by the reference "+CMGS: <mr>" gave it, and
// the phone's own setting is put back before the run ends.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "log/log.h"
#include "modem/chat.h"
#include "pdu/status_report.h"

enum class SendResult;

// The routed reports, set aside by every step of the send whenever they come.
inline constexpr AsideLine kRoutedReports[] = {{"+CDS:", true}, {"+CDSI:", false}};

class CDeliveryReports {
public:
    // wait: how long to wait for the reports once sent; 0: none asked for.
    // portName: the port as typed, under which the phone's own routing is
    // kept while this run has it changed (platform/port_state.h).
    CDeliveryReports(CChat& chat, const CLog& log, std::chrono::seconds wait, const CString& portName);

    bool Asked() const { return m_wait.count() > 0; }
    bool Routed() const { return m_routed; }

    // A step of the dialogue: whether the phone's message service wants
    // each report acknowledged, its routing as it is, and the routing of
    // reports to the line. A phone that refuses it still gets the message.
    // Matched once the run may go on; a SIM that wants its PIN before it
    // answers ends the step with its error, and the routing is asked again
    // once the PIN went in. A routing that a run which died left kept is
    // the phone's own: it is the one put back.
    WaitOutcome Route();

    // After "СМС отослана": the reports of every part (references: the
    // TP-MR of each, -1 for none; recipient: the number's digits), until
    // each is final, one says a part failed, or the wait is over: reading,
    // deleting and acknowledging reports count within it. A stored report
    // is deleted only when it is one of these parts'.
    SendResult Await(const std::vector<int>& references, const std::string& recipient);

    // The phone's AT+CNMI as it was before the run, whatever ended the run:
    // a run ended by a signal still puts it back, but gives the phone a
    // short patience only. A phone that has stopped answering is not asked;
    // a refusal is logged. The kept routing goes once the phone has it back.
    void Restore(SendResult result);

    // For a run without reports: a routing that a run which died left kept
    // is put back as Restore would have.
    void RestoreKept(SendResult result);

    // For reports awaited beside later sends: the reports that have come
    // for the messages awaited (reading, deleting and acknowledging them
    // within until), and a wait until one comes, patience at most.
    using Deadline = std::chrono::steady_clock::time_point;
    using Awaited = std::function<bool(const StatusReport&)>;
    std::vector<StatusReport> Collect(const Awaited& awaited, Deadline until);
    void WaitForOne(std::chrono::milliseconds patience);

private:
    WaitOutcome SetRouting(const std::vector<std::string>& values, const char* ds);
    void TakeReports(const std::vector<int>& references, std::vector<int>& states, Deadline deadline);
    bool Take(const RoutedReport& report, const std::vector<int>& references, std::vector<int>& states,
              Deadline deadline);
    bool Apply(const std::string& pdu, const std::vector<int>& references, std::vector<int>& states);
    WaitOutcome StepWithin(ChatStep step, Deadline deadline);
    std::string KeptRouting() const;

    CChat& m_chat;
    CLog m_log;
    std::chrono::seconds m_wait;
    bool m_asked = false;    // the routing has been asked for (the dialogue again, after the PIN, skips it)
    bool m_routed = false;   // the routing is in place
    bool m_needsAck = false; // each report needs AT+CNMA (AT+CSMS service 1)
    std::string m_saved;     // the AT+CNMI values to put back; empty: unchanged
    std::string m_own;       // the phone's own routing, as found or as a run that died kept it
    CString m_portName;
    std::string m_recipient;
};
