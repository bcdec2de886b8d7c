// What a phone sends, cut into lines (ITU-T V.250 5.7) and classified. A
// step of the dialogue is decided only by whole lines: a final result code
// ends a command, and every other line (echo, "RING", "+CLIP: ...",
// "+CMTI: ...", information responses) is for the caller to take or skip.
// The one token without a line end is the PDU prompt "> " (TS 27.005 3.5.1).
#pragma once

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

// What completes a step of the dialogue: the final result "OK", or the PDU
// prompt "> " that AT+CMGS answers with.
enum class AwaitedReply { Ok, Prompt };

class CAtLineReader;

// How the lines received so far decide a step.
struct AtStepVerdict {
    enum class End { Undecided, Matched, Refused };
    End end = End::Undecided;
    // Refused: the final result as received ("+CMS ERROR: 500", or "OK"
    // where the prompt was due).
    std::string finalLine;
    // "+CMGS: <mr>" came: the phone has taken the message.
    bool messageTaken = false;
    // The last information line before the final result ("+CPIN: READY").
    std::string information;
    // The <mr> of "+CMGS: <mr>"; -1 until it comes.
    int reference = -1;
    // When set, the information line that opens the reply awaited
    // ("+CMGF:"): every line before it answers a command written earlier
    // and is skipped, final results included.
    std::string_view marker;
    bool markerSeen = false;
    // The final results skipped before the marker, and the last error
    // result among them.
    int earlierFinals = 0;
    std::string earlierError;
    // The reply's lines other than its final result, echo included, as
    // they came: the last kLinesKept of them, so that a port that floods
    // lines cannot grow them.
    std::vector<std::string> lines;
    static constexpr size_t kLinesKept = 16;
    // When set, the opening of the information line that answers a
    // question ("+CPIN:", in capitals; any letter case matches), and
    // whether it has come.
    std::string_view awaitedInformation;
    bool informationCame = false;
};

// Takes the whole lines the reader holds, in order, until one decides the
// step; what follows that line stays in the reader. Every line that is not
// a final result is skipped, whatever it holds (echo, "RING", "+CLIP: ...",
// "+CUSD: ...", empty lines). The prompt counts only while it is awaited.
// With a marker, nothing counts before the marker's line.
// Call again with the same verdict as more bytes come.
void DecideStep(CAtLineReader& lines, AwaitedReply awaited, AtStepVerdict& verdict);

// A status report the phone routed unasked (TS 27.005 3.4.1): "+CDS:
// <length>" with its PDU line, or "+CDSI: <mem>,<index>" (pdu empty).
struct RoutedReport {
    std::string head;
    std::string pdu;
};

// Gathers bytes and hands out whole lines; a line without its end yet
// stays pending until the rest arrives. Routed status reports are kept
// aside, whenever they come, for the one who waits for them.
class CAtLineReader {
public:
    void Feed(std::string_view bytes);

    // The next whole line, without CR/LF, zero bytes and surrounding
    // spaces; false when no whole line is left. Never a routed report's.
    bool NextLine(std::string& line);

    // The oldest report kept aside; false when none is.
    bool TakeReport(RoutedReport& report);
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
    std::vector<RoutedReport> m_reports;
    // The line after "+CDS:" is its PDU.
    bool m_reportPduFollows = false;
};
