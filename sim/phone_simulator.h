// A phone on a pseudo-terminal: it answers AT commands and PDU-mode
// submissions like a GSM modem, and misbehaves on cue. Used by the tests
// (in-process) and by the phone-sim command (demo, benchmarks).
//
// One simulator, one client: the phone does not watch programs open and
// close its port. It holds the line open itself, so when its client closes
// the port nothing is reset: the phone keeps its state (settings, a text
// entry under way, faults already used, the count of parts) and the line
// keeps what is on it (replies nobody read, a pause under way, the
// exclusive mode of a client that did not clear it) for whoever opens the
// port next. A run that needs a phone of its own starts a simulator of its
// own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/pdu_decode.h"

namespace sim {

// The step of the dialogue a fault applies to. A command line is the step of
// its first command that names one (E0, +CMGF=, +CSCS=, +CMGS=, +CMGR=,
// +CMGD=, +CPIN=); Any matches every command line and every PDU.
enum class Step { Ate0, Cmgf, Cscs, Cmgs, Pdu, Cmgr, Cmgd, Cpin, Any }; // Cpin: AT+CPIN=<pin>

// The error kinds and Silence/HangUp replace the answer, and the command is not
// carried out (no echo either: a phone that does not answer says nothing); the
// others change how the normal answer arrives. Every occurrence of the step
// gets the fault; the first matching fault of the list applies.
enum class FaultKind {
    None,
    Silence,      // no answer at all
    Error,        // "\r\nERROR\r\n"
    CmsError,     // "\r\n+CMS ERROR: <code>\r\n" (code 0: 500)
    CmeError,     // "\r\n+CME ERROR: <code>\r\n" (code 0: 100)
    VerboseError, // "\r\n+CMS ERROR: <text>\r\n" (verbose text form; empty text: "unknown error")
    SplitReply,   // the reply in two pieces with a pause (delayMs, default 300) between: cut inside
                  // the final "OK"/"ERROR" (before ">" for the prompt), or after count bytes when count > 0
    Unsolicited,  // an unsolicited line ("\r\nRING\r\n", or text) just before the reply,
                  // with a pause of delayMs between them when delayMs > 0
    LateReply,    // the reply after delayMs (default 500)
    HangUp,       // closes the pty master instead of answering; serving ends
    Flood,        // floods count bytes of garbage (default 10000; never holding "OK", "ERROR"
                  // or ">"), then answers normally
    ZeroByte,     // a zero byte inside the reply, before the final result
    Reply,        // the command is carried out, but the reply is text, exactly as it stands
                  // ("\r\nOK\r\n" where the prompt was due, "\r\n+CMGS: 1\r\n" without OK...)
    Trailing,     // an unsolicited line (text, default "RING") right after the reply, in the same write
    KeepEcho,     // ATE0 is answered OK, but the phone goes on echoing every command
    CutOff,       // the command is carried out and its reply goes up to its final result
                  // ("+CMGS: n" for a PDU), then, once the client has read it, the phone hangs up
};

struct Fault {
    Step step = Step::Any;
    FaultKind kind = FaultKind::None;
    int code = 0;    // error code for CmsError / CmeError
    int delayMs = 0; // pause for SplitReply / LateReply / Unsolicited
    int count = 0;   // bytes for Flood; cut position for SplitReply
    // 0: every time; k: only the k-th AT+CMGS (step Cmgs) or its PDU (step Pdu;
    // Any: both) since the session began. A session begins at start, ATZ, AT&F
    // and every ATE command, so each run of the client (which starts with
    // ATE0) counts its parts from 1. Ignored for other steps.
    int part = 0;
    std::string text; // verbose error text, the unsolicited line, or the reply for Reply
    // 0: every time; n: only the first n times the fault applies.
    int times = 0;
};

// How AT+CREG? reads: Plain gives "+CREG: 0,<stat>"; the others also the
// cell's LAC and CI (a modem left at AT+CREG=2), each as a real modem
// writes them.
enum class RegistrationForm {
    Plain,
    Quoted, // +CREG: 2,<stat>,"CE00","01CEAD8F"
    Bare,   // +CREG: 2,<stat>,8BE3,2BAF: no quotes
    Spaced, // +CREG: 2,<stat>,  0 5, 2715: spaces before and inside the LAC
    Padded, // +CREG:002,<stat in three digits>,"18d8","ffff": no space, leading zeros
    Lte,    // +CREG: 2,<stat>,"8B37","0A265185",7: the access technology after them (E-UTRAN)
};

enum class PinTriesForm { Standard, Huawei, Garbage, None };

// What the read-only status queries report: the SIM (AT+CPIN?), the
// network registration (AT+CREG?), the signal (AT+CSQ) and the service
// centre (AT+CSCA?).
struct PhoneState {
    std::string sim = "READY";                  // the +CPIN: answer ("SIM PIN", "SIM PUK"...); empty: no SIM
    int registration = 1;                       // +CREG stat: 0 idle, 1 home, 2 searching, 3 denied, 5 roaming,
                                                // 6/7 SMS only, 8 emergency only, 9/10 CSFB not preferred
    int signal = 21;                            // +CSQ rssi: 0..31, 99 unknown
    std::string serviceCentre = "+79168999100"; // empty: none set
    // What AT+CPIN=<pin> must give in "SIM PIN"; wrong tries left before
    // the SIM asks for its PUK, which AT+CPIN=<puk>,<new pin> gives.
    std::string pin = "1234";
    int pinAttempts = 3;
    std::string puk = "12345678";
    bool simWithoutFinal = false; // the +CPIN: line alone, no OK after it (old Wavecom modems)
    // How the phone tells the PIN's tries left: AT+CPINR="SIM PIN" (TS
    // 27.007 8.65), Huawei's AT^CPIN?, an AT+CPINR answer that reads as no
    // count, or not at all (every such question ERROR).
    PinTriesForm pinTriesForm = PinTriesForm::Standard;
    // What AT+CCID gives; empty: ERROR, the phone does not tell the SIM.
    std::string iccid = "89701010050000000017";
    RegistrationForm registrationForm = RegistrationForm::Plain;
    // The character set AT+CSCS chose, as an earlier program may have left
    // it: in "UCS2" AT+CSCA? gives the centre in hex. ATZ and AT&F restore IRA.
    std::string charset = "IRA";
    // The routing AT+CNMI? reports before anyone sets it.
    std::string cnmi = "0,0,0,0,0";
    // While the SIM wants its PIN, AT+CSMS and AT+CNMI are refused
    // (+CME ERROR: 11), as phones that keep the message settings on the SIM do.
    bool pinGuardsRouting = false;
};

// The status reports of a message submitted with TP-SRR set, routed as the
// client's AT+CNMI ds asks: 1, "+CDS: <length>" and the PDU; 2, "+CDSI:
// "SM",<index>" for AT+CMGR. ds 0 (or a message without TP-SRR): none.
struct ReportBehaviour {
    // The TP-ST of each report a message gets, in order ({0x20, 0x00}: the
    // network tries, then delivers); empty: no report ever comes.
    std::vector<int> statuses{0x00};
    int lateMs = 0; // the reports come this long after "+CMGS", the phone answering meanwhile
    enum class Fault {
        None,
        OtherReference,  // a report for another message (TP-MR + 100) first
        BeforeReference, // the reports come before "+CMGS: <mr>" in its reply
        Cut,             // the PDU line stops halfway
        Malformed,       // the PDU line is not hex
        OtherRecipient,  // first a failed report with this message's reference for another recipient
    };
    Fault fault = Fault::None;
    std::vector<int> refusedDs; // AT+CNMI with one of these ds values: ERROR
    bool acknowledged = false;  // AT+CSMS service 1: the client acknowledges each +CDS with AT+CNMA
    // Before the message's own reports, this many reports of other messages
    // (another program's on a shared modem), routed the same way: with ds 2
    // each stored and announced by its +CDSI.
    int othersStored = 0;
};

// What a phone that takes one command per line does with a line of
// several ("ATE0+CMGF?"): V.250 lets them share a line, but many phone and
// modem firmwares parse only what they expect there.
enum class ChainedLine {
    Carried,   // each command in turn, one final result (V.250 5.2.1)
    Error,     // ERROR, nothing carried out
    FirstOnly, // the first command carried out and answered; the rest dropped unread
    Ignored,   // the echo, if on, and no answer at all
};

// How the prompt after AT+CMGS reads (TS 27.005 3.5.1 writes it "<CR><LF>> ").
enum class PromptForm {
    Spaced,         // "\r\n> "
    Bare,           // "\r\n>\r\n": no space, and a line end after it
    AfterBlankLine, // "\r\n\r\n> ": an empty line first
};

// A line the phone says unasked, a time after its power-up.
struct TimedLine {
    int atMs = 0;
    std::string text;
};

struct Options {
    std::vector<Fault> faults;
    ReportBehaviour reports;
    PhoneState state;
    int latencyMs = 0;             // delay before every reply
    int firstLatencyMs = 0;        // more delay before the first reply only (a phone just powered up)
    std::string linkPath;          // when set, a symlink to the slave is made here
    std::string recordPath;        // when set, every received byte is appended to this file
    bool textEntryAtStart = false; // the phone starts waiting for a message body, as another
                                   // program's AT+CMGS left it
    ChainedLine chained = ChainedLine::Carried;
    PromptForm prompt = PromptForm::Spaced;
    // Power-up is the simulator's start. Lines said after it, once each
    // ("RDY", "Call Ready", "SMS Ready"), and status lines said every
    // statusEveryMs, in turn ("^RSSI:17", "^MODE:5,4"): whole lines, between
    // replies and during pauses, never inside a reply. A status line is
    // dropped while the line holds more than 1 KiB nobody has read.
    std::vector<TimedLine> startupLines;
    int statusEveryMs = 0;
    std::vector<std::string> statusLines;
    // For this long after power-up every command that needs the SIM gets
    // "+CME ERROR: 14" (SIM busy): the SIM is still being read.
    int simBusyMs = 0;
    // One line of UTF-8 per event (command, PDU decoded, message delivered,
    // fault, hang-up), called on the serving thread.
    std::function<void(const std::string&)> onEvent;
};

class PhoneSimulator {
public:
    explicit PhoneSimulator(Options options = {});
    ~PhoneSimulator();
    PhoneSimulator(const PhoneSimulator&) = delete;
    PhoneSimulator& operator=(const PhoneSimulator&) = delete;

    // Opens the pty and starts serving on a thread of its own.
    bool Start();
    void Stop();

    // Path of the slave side (the link when one was asked for).
    std::string PortPath() const;
    // The slave's own path (/dev/pts/N), link or not.
    std::string SlavePath() const;

    // Every byte received, in order, up to the last one a client wrote
    // before the call, whether the phone has answered it yet or not.
    std::string Received() const;
    // The PDUs submitted and accepted ("+CMGS: n" answered), decoded.
    std::vector<DecodedSubmit> Submits() const;
    // Whole messages as delivered: concatenated parts joined, UTF-8.
    std::vector<std::string> DeliveredTexts() const;
    // True once a HangUp or CutOff fault has closed the master.
    bool HungUp() const;

    // Puts bytes on the line now, unasked: whoever opens or reads the port
    // next finds them waiting (a phone's start-up chatter, or what an earlier
    // program left unread).
    bool Say(const std::string& bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace sim
