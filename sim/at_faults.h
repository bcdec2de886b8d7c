// The faults the options ask for: which command line or PDU each applies
// to, and what it does to the phone's reply, as data apart from the
// commands themselves.
#pragma once

#include <string>
#include <vector>

#include "sim/at_command_line.h"
#include "sim/at_reply.h"
#include "sim/phone_simulator.h"

namespace sim {

// The faults of a run and the pause before each reply: which fault a step
// gets, counting each fault's uses and the parts of a message.
class FaultPlan {
public:
    explicit FaultPlan(const Options& options);

    // Counts the parts a session has sent (AT+CMGS=); ATZ, AT&F and ATE
    // begin a session.
    void Count(const std::vector<AtCommand>& commands);
    // The fault a step gets now, used up by this call; null when none.
    const Fault* For(Step step);
    // The pause before the next reply: the first one also waits for the
    // phone to wake.
    int NextLatencyMs();

private:
    const std::vector<Fault> m_faults;
    std::vector<int> m_uses; // times each fault has applied
    const int m_latencyMs;
    int m_firstLatencyMs; // spent on the first reply
    int m_part = 0;       // AT+CMGS commands since the session began
};

// The dialogue step a command line belongs to, for choosing its fault.
Step StepOf(const std::vector<AtCommand>& commands);

// Faults that take the place of the answer: the command is not carried out.
bool ReplacesAnswer(FaultKind kind);
// For the event lines: "fault: <kind> at <step>".
const char* FaultName(FaultKind kind);
const char* StepName(Step step);

// The reply a fault puts in place of the normal one (an error of its own);
// the normal one under any other fault.
Reply ReplyUnder(const Fault* fault, const Reply& normal, bool verbose);

// Puts the reply on the script as the fault has it arrive (split, late,
// after noise, changed...); true when the phone hangs up after it.
bool AddReply(Script& script, Reply reply, const Fault* fault, bool verbose);

} // namespace sim
