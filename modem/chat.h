// The chat engine: every exchange with the phone is a script of steps, each
// constant data (what to write, what ends it, how long the phone may take,
// what an error result means for the run), run by one engine over the
// port's one wait. The send's dialogue, the PIN entry, the status reports'
// routing and the survey's probe are scripts of it.
#pragma once

#include <array>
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
    // Written and not waited for: nothing answers it (ESC).
    kWritesOnly = 1u << 0,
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

struct ChatScript;

// Harmless questions whose answers open with a line of their own, in the
// order a catch-up tries them: the first one the runs before owe no answer
// to has an answer nothing earlier can pass for.
struct MarkedQuestion {
    std::string_view bytes;
    std::string_view marker;
};
inline constexpr MarkedQuestion kMarkedQuestions[] = {
    {"AT+CSCS?\r", "+CSCS:"}, {"AT+CMEE?\r", "+CMEE:"}, {"AT+CMGF?\r", "+CMGF:"}};
inline constexpr size_t kMarkedKinds = std::size(kMarkedQuestions);
inline constexpr std::array<std::string_view, kMarkedKinds> kMarkedLines = [] {
    std::array<std::string_view, kMarkedKinds> markers{};
    for (size_t i = 0; i < kMarkedKinds; ++i)
        markers[i] = kMarkedQuestions[i].marker;
    return markers;
}();

// Answers to marked questions that runs before this one wrote and never
// read, by question: at most that many lines with its marker come before
// this run's own (answers lost between two runs are still counted). The
// counts change as this run writes such questions and reads any answer to
// them, and each
// change is told at once, so that a run killed in the middle leaves them
// as they stand (the port's queue keeps them for the next run).
struct OwedAnswers {
    std::array<int, kMarkedKinds> counts{};
    std::function<void(const std::array<int, kMarkedKinds>&)> changed;
};

struct ChatStep {
    std::string bytes{};                     // written exactly as they stand; empty: a wait alone
    AwaitedReply awaited = AwaitedReply::Ok; // the final result or prompt that ends it
    std::string_view information{};          // the information line that answers it ("+CPIN:")
    std::chrono::milliseconds patience = kReplyPatience;
    // Once the information line has come, how long its final result is
    // waited for (an old modem sends none).
    std::chrono::milliseconds afterInformation = std::chrono::milliseconds::max();
    // When set, the information line that opens the reply awaited
    // ("+CMGF:"): whatever comes before it answers one of the
    // earlierReplies commands written before, however late.
    std::string_view marker{};
    int earlierReplies = 0;
    // Once "+CMGS: <mr>" has come (kTakesMessage), how long its final
    // result is waited for: the message went either way.
    std::chrono::milliseconds afterReference = std::chrono::milliseconds::max();
    unsigned options = kNoOption;
    OnError onError = OnError::EndsRun;
    // When set, what runs after the step's write once the phone has been
    // silent for its patience (two thirds of the reply time-out at most);
    // its last step's outcome is the step's. The first command of a session
    // may meet a phone left in text entry.
    const ChatScript* recovery = nullptr;
    int part = 0;       // the part of the message the step carries; 0 for none
    CString doneLine{}; // logged once the step is done; empty for none
};

// A script of constant steps.
struct ChatScript {
    std::span<const ChatStep> steps;
};

// ESC: ends the phone's text entry without sending (TS 27.005 3.5.1). A
// function, so that other files' constant scripts may hold it.
inline ChatStep CancelTextEntry() { return {.bytes = "\x1b", .options = kWritesOnly}; }

// The row with its bytes: for a command that carries a value.
ChatStep WithBytes(ChatStep step, std::string bytes);

class CChat {
public:
    // setAside: the unsolicited lines every step's wait sets aside.
    explicit CChat(CComPort& port, std::span<const AsideLine> setAside = {});

    // The answers earlier runs left owed; kept up to date from now on.
    void Owe(OwedAnswers owed) { m_owed = std::move(owed); }
    const OwedAnswers& Owed() const { return m_owed; }
    // The phone owes nothing any more: it has answered all it was asked.
    void Settled();

    // Writes the step's bytes and waits for its reply; the outcome says how
    // long that took in all (a recovery's steps included).
    WaitOutcome Step(const ChatStep& step);

    // Told of every step done (Matched), after its done line is logged.
    using StepDone = std::function<void(const ChatStep&, const WaitOutcome&)>;

    // The steps in order until one ends the run: it did not match, and an
    // error result to it is not one of its answers. The outcome is the last
    // step's. A run that stops
    // between the prompt and the body's final result ends the text entry,
    // so the phone is never left waiting for a message body that will not
    // come; a phone that refused AT+CMGS without a prompt is in command
    // mode and gets no ESC.
    WaitOutcome Run(std::span<const ChatStep> script, const StepDone& done = {});

    // The lines the steps have set aside, oldest first; at most
    // CAtLineReader::kKeptReportsLimit of them.
    std::vector<RoutedReport> TakeSetAside();

    CComPort& Port() { return m_port; }

private:
    WaitOutcome Wait(const ChatStep& step, std::chrono::milliseconds patience, int markersBefore = 0);
    WaitOutcome Ask(const ChatStep& step, std::chrono::milliseconds patience);
    WaitOutcome Timed(const ChatStep& step);
    WaitOutcome WriteFailure() const;
    void Keep(std::vector<RoutedReport>& lines);
    int* OwedFor(std::string_view marker);
    void OwedChanged() const;

    CComPort& m_port;
    OwedAnswers m_owed;
    std::span<const AsideLine> m_setAside;
    std::vector<RoutedReport> m_kept;
};
