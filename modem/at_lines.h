// What a phone sends, cut into lines (ITU-T V.250 5.7) and classified. A
// step of the dialogue is decided only by whole lines: a final result code
// ends a command, and every other line (echo, "RING", "+CLIP: ...",
// "+CMTI: ...", information responses) is for the caller to take or skip.
// The one token without a line end is the PDU prompt "> " (TS 27.005 3.5.1).
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class AtLineKind {
    Ok,          // final result: the command was carried out
    ErrorResult, // final result: refused ("ERROR", "+CMS ERROR: n", "+CME ERROR: n", "NO CARRIER"...)
    Other,       // anything else: echo, information response, unsolicited result, empty line
};

// line: one whole line without its line ends (as NextLine gives it).
AtLineKind ClassifyAtLine(std::string_view line);

// The line without its outer spaces.
std::string_view TrimmedAtLine(std::string_view line);

// The PDU prompt sent as a line of its own ("> " followed by a line end,
// as a few phones do); the usual prompt has no line end (PromptPending).
bool IsPromptLine(std::string_view line);

// What completes a step of the dialogue: the final result "OK", the PDU
// prompt "> " that AT+CMGS answers with, or nothing (a wait for the lines
// set aside, which final results do not end).
enum class AwaitedReply { Ok, Prompt, Nothing };

// An unsolicited line that a wait sets aside, whenever it comes, for the
// one who needs it ("+CDS:"), and whether the line after it is its PDU.
struct AsideLine {
    std::string_view opening{};
    bool pduFollows = false;
};

// A line set aside as it came, with its PDU line when one follows it.
struct RoutedReport {
    std::string head;
    std::string pdu;
    bool pduFollows = false; // the line's kind: it carries its PDU
};

// What a step expects of the phone's reply.
struct ReplyExpected {
    AwaitedReply awaited = AwaitedReply::Ok;
    // When set, the opening of the information line that answers a
    // question ("+CPIN:", in capitals; any letter case matches); once it
    // has come, the final result is waited for afterInformation more at
    // most: an old modem never ends "+CPIN: READY" with OK.
    std::string_view information{};
    std::chrono::milliseconds afterInformation = std::chrono::milliseconds::max();
    // When set, the information line that opens the reply awaited
    // ("+CMGF:"): every line before it answers one of the earlierReplies
    // commands written before and is skipped, final results included, and
    // each final result among them gives the phone the reply time-out again.
    std::string_view marker{};
    int earlierReplies = 0;
    // Lines with the marker that answer earlier runs' questions (the phone
    // owes them still): skipped like the rest before this step's own.
    int markersBefore = 0;
    // Lines whose openings are counted, wherever they come (markers of
    // questions whose answers are owed).
    std::span<const std::string_view> countedLines{};
    // "+CMGS: <mr>" means the phone has taken the message: a time-out or a
    // failed line after it still counts as the step done, and its final
    // result is waited for afterReference more at most.
    bool referenceTakes = false;
    std::chrono::milliseconds afterReference = std::chrono::milliseconds::max();
    // The unsolicited lines to set aside during the wait.
    std::span<const AsideLine> setAside{};
};

class CAtLineReader;

// How a wait for the phone's reply ended, and, while it lasts, how far the
// lines received so far have decided the step; the one report of a wait.
struct WaitOutcome {
    enum class End {
        Undecided,   // no line has decided the step yet (while waiting)
        Matched,     // the awaited reply came
        ErrorResult, // a final result that refuses the step (finalLine)
        Silent,      // nothing that decides the step within the time allowed
        PortFailed,  // the line hung up or the device went (already logged)
        WriteFailed, // the command did not go out in time
        Interrupted, // the wait was interrupted
    };
    End end = End::Undecided;
    // The phone's final result as received ("+CMS ERROR: 500", or "OK"
    // where the prompt was due); for Silent, an error line begun but not
    // ended when the time ran out.
    std::string finalLine;
    // "+CMGS: <mr>" came: the phone has taken the message.
    bool messageTaken = false;
    // The last information line before the final result ("+CPIN: READY").
    std::string information;
    // The <mr> of "+CMGS: <mr>"; -1 until it comes.
    int reference = -1;
    // The reply's lines other than its final result, echo included, as
    // they came: the last kLinesKept of them, so that a port that floods
    // lines cannot grow them.
    std::vector<std::string> lines;
    static constexpr size_t kLinesKept = 16;
    // Bytes came during the wait, whole lines or not.
    bool heard = false;
    // The prompt came beside the final result that ended a prompt step:
    // the phone may wait for the PDU after all.
    bool promptCame = false;
    // The lines set aside during the wait, oldest first.
    std::vector<RoutedReport> setAside;

    // How far the lines before the marker went: whether it has come, the
    // final results skipped before it, and the last error among them.
    bool markerSeen = false;
    int markerLines = 0; // the marker's lines that came, earlier runs' included
    // How many lines came with each of ReplyExpected::countedLines.
    std::vector<int> countedLines;
    int earlierFinals = 0;
    std::string earlierError;
    // A final result before the marker came too late to give the phone the
    // time-out again: an end at the deadline does not say the phone had
    // answered all it was asked.
    bool finalPastRestarts = false;
    // The awaited information line has come.
    bool informationCame = false;
    // How long the step waited in all, from its write to its end (the
    // chat engine's measure: a recovery's waits included).
    std::chrono::milliseconds waited{0};
};

// Takes the whole lines the reader holds, in order, until one decides the
// step; what follows that line stays in the reader. Every line that is not
// a final result is skipped, whatever it holds (echo, "RING", "+CLIP: ...",
// "+CUSD: ...", empty lines). The prompt counts only while it is awaited.
// With a marker, nothing counts before the marker's line.
// Call again with the same outcome as more bytes come.
void DecideStep(CAtLineReader& lines, const ReplyExpected& expected, WaitOutcome& outcome);

// Whether the bytes hold a whole final result line, or end with the prompt:
// the phone has said all it will say to the command.
bool EndsReply(std::string_view bytes);

// Gathers bytes and hands out whole lines; a line without its end yet
// stays pending until the rest arrives. The lines its owner names are set
// aside, whenever they come, for the one who waits for them.
class CAtLineReader {
public:
    void Feed(std::string_view bytes);

    // The unsolicited lines to set aside from now on (constant tables).
    void SetAside(std::span<const AsideLine> lines) { m_aside = lines; }

    // The next whole line, without CR/LF, zero bytes and surrounding
    // spaces; false when no whole line is left. Never one set aside.
    bool NextLine(std::string& line);

    // The oldest line kept aside; false when none is.
    bool TakeReport(RoutedReport& report);
    bool HasReport() const { return m_reports.size() > (m_reportPduFollows ? 1u : 0u); }
    static constexpr size_t kKeptReportsLimit = 32;

    // What is left after the last whole line (no line end yet).
    std::string_view Pending() const { return m_pending; }

    // The pending bytes are the PDU prompt: ">" and at most spaces.
    bool PromptPending() const;

    // Drops the pending bytes (a prompt that has been acted on).
    void DropPending() { m_pending.clear(); }

    void Clear() { m_pending.clear(); }

    // A phone that floods without line ends cannot grow the buffer beyond this.
    static constexpr size_t kPendingLimit = 4096;

private:
    bool NextWholeLine(std::string& line);
    bool KeptAside(const std::string& line);

    std::string m_pending;
    std::span<const AsideLine> m_aside;
    std::vector<RoutedReport> m_reports;
    // The line after the last one set aside is its PDU.
    bool m_reportPduFollows = false;
};
