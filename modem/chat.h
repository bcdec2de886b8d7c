// The chat engine: every exchange with the phone is a script of steps, each
// constant data (what to write, what ends it, how long the phone may take,
// what an error result means for the run), run by one engine over the
// port's one wait. The send's dialogue, the PIN entry, the status reports'
// routing and the survey's probe are scripts of it.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modem/at_lines.h"
#include "platform/cstring.h"

class CComPort;

// The special cases a step may ask for.
enum ChatOption : unsigned {
    kNoOption = 0,
    // The first step of a session: a phone left in text entry (by another
    // program, or a run that was killed) takes the command as message text
    // and answers nothing. After a short patience ESC ends that entry and a
    // question goes on a line of its own, whose answer is known by its
    // information line; a phone that was only slow answers the first
    // command late, and that answer is skipped with the ESC's. Then the
    // step's own command again, answered in step on every kind of phone.
    kRecoversTextEntry = 1u << 0,
    // The step awaits the prompt: the phone is in text entry once it came.
    kOpensTextEntry = 1u << 1,
    // The message body: its final result, whichever, ends the text entry.
    kEndsTextEntry = 1u << 2,
    // "+CMGS: <mr>" means the phone has taken the message: a time-out or a
    // failed line after it still counts as the step done.
    kTakesMessage = 1u << 3,
};

// What an error result to the step means for the run.
enum class OnError {
    EndsRun, // the run stops there
    Answers, // an answer like any other: the run goes on, the caller reads it
};

// The reply time-out of the port, as a step's patience.
inline constexpr std::chrono::milliseconds kReplyPatience = std::chrono::milliseconds::max();

struct ChatStep {
    std::string bytes{};                     // written exactly as they stand; empty: a wait alone
    AwaitedReply awaited = AwaitedReply::Ok; // the final result or prompt that ends it
    std::string_view information{};          // the information line that answers it ("+CPIN:")
    std::chrono::milliseconds patience = kReplyPatience;
    // Once the information line has come, how long its final result is
    // waited for (an old modem sends none).
    std::chrono::milliseconds afterInformation = std::chrono::milliseconds::max();
    // Once "+CMGS: <mr>" has come (kTakesMessage), how long its final
    // result is waited for: the message went either way.
    std::chrono::milliseconds afterReference = std::chrono::milliseconds::max();
    unsigned options = kNoOption;
    OnError onError = OnError::EndsRun;
    int part = 0;       // the part of the message the step carries; 0 for none
    CString doneLine{}; // logged once the step is done; empty for none
};

// The row with its bytes: for a command that carries a value.
ChatStep WithBytes(ChatStep step, std::string bytes);

// How a run of a script ended: the outcome of its last step, and that step.
struct ChatRun {
    WaitOutcome outcome;
    const ChatStep* last = nullptr;
};

class CChat {
public:
    // setAside: the unsolicited lines every step's wait sets aside.
    explicit CChat(CComPort& port, std::span<const AsideLine> setAside = {});

    // Writes the step's bytes and waits for its reply; the outcome says
    // how long that took in all.
    WaitOutcome Step(const ChatStep& step);

    // Gets in step with a phone whose earlier commands (a run before this
    // one left them unanswered) may still be answered late: ESC, then two
    // questions on lines of their own, each answer known by its own
    // information line. Whatever comes before the first answers those
    // earlier commands; the second's question differs from the first's, so
    // even a late answer to an earlier run's own first question is passed
    // by. Matched once in step.
    WaitOutcome CatchUp();

    // ESC, for a phone that may be in text entry, and a question whose
    // answer is known by its information line: whatever comes before it
    // answers earlier commands or the ESC. Matched once in step; within
    // patience at most.
    WaitOutcome EndTextEntry(std::chrono::milliseconds patience = kReplyPatience);

    // Told of every step done (Matched), after its done line is logged.
    using StepDone = std::function<void(const ChatStep&, const WaitOutcome&)>;

    // The steps in order until one ends the run: it did not match, and an
    // error result to it is not one of its answers. A run that stops
    // between the prompt and the body's final result ends the text entry,
    // so the phone is never left waiting for a message body that will not
    // come; a phone that refused AT+CMGS without a prompt is in command
    // mode and gets no ESC.
    ChatRun Run(std::span<const ChatStep> script, const StepDone& done = {});

    // The lines the steps have set aside, oldest first; at most
    // CAtLineReader::kKeptReportsLimit of them.
    std::vector<RoutedReport> TakeSetAside();

    CComPort& Port() { return m_port; }

private:
    WaitOutcome Wait(const ChatStep& step, std::chrono::milliseconds patience);
    WaitOutcome RecoverTextEntry(const ChatStep& step);
    WaitOutcome Ask(const char* question, const ReplyExpected& reply,
                    std::chrono::milliseconds patience = kReplyPatience);
    WaitOutcome WriteFailure() const;
    void Keep(std::vector<RoutedReport>& lines);

    CComPort& m_port;
    std::span<const AsideLine> m_setAside;
    std::vector<RoutedReport> m_kept;
};
