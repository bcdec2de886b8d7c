// A phone on a pseudo-terminal: it answers AT commands and PDU-mode
// submissions like a GSM modem, and misbehaves on cue. Used by the tests
// (in-process) and by the phone-sim command (demo, benchmarks).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/pdu_decode.h"

namespace sim {

// The step of the dialogue a fault applies to.
enum class Step { Ate0, Cmgf, Cscs, Cmgs, Pdu, Any };

enum class FaultKind {
    None,
    Silence,      // no answer at all
    Error,        // "\r\nERROR\r\n"
    CmsError,     // "\r\n+CMS ERROR: <code>\r\n"
    CmeError,     // "\r\n+CME ERROR: <code>\r\n"
    VerboseError, // "\r\n+CMS ERROR: <text>\r\n" (verbose text form)
    SplitReply,   // the reply in two pieces with a pause (delayMs, default 300) between
    Unsolicited,  // an unsolicited line ("\r\nRING\r\n", or text) just before the reply
    LateReply,    // the reply after delayMs
    HangUp,       // closes the pty master instead of answering
    Flood,        // floods count bytes of garbage, then answers normally
    ZeroByte,     // a zero byte inside the reply, before the final result
};

struct Fault {
    Step step = Step::Any;
    FaultKind kind = FaultKind::None;
    int code = 0;          // error code for CmsError / CmeError
    int delayMs = 0;       // pause for SplitReply / LateReply
    int count = 0;         // bytes for Flood
    int part = 0;          // 0: every part; k: only part k of a long message
    std::string text;      // verbose error text, or the unsolicited line
};

struct Options {
    std::vector<Fault> faults;
    int latencyMs = 0;            // delay before every reply
    std::string linkPath;         // when set, a symlink to the slave is made here
    std::string recordPath;       // when set, every received byte is appended to this file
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

    // Every byte received, in order.
    std::string Received() const;
    // The PDUs submitted and accepted ("+CMGS: n" answered), decoded.
    std::vector<DecodedSubmit> Submits() const;
    // Whole messages as delivered: concatenated parts joined, UTF-8.
    std::vector<std::string> DeliveredTexts() const;
    // True once a HangUp fault has closed the master.
    bool HungUp() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace sim
