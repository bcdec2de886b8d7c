// One submission from the command line: log, port, message.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cstring.h"

#include "app/exit_codes.h"
#include "app/options.h"

// What the command line asks to send.
struct SendCall {
    CString port;                        // code page 1251, as the log shows it
    std::string portPath;                // as the system names it (empty: the port's text)
    CString number;                      // 1251, as typed
    std::u32string numberText;           // as typed, every character of it
    std::vector<CString> followingWords; // the words after the number, 1251 (the text, the language)
    std::u32string text;
    bool textFromInput = false;                    // the text was "-": standard input holds it
    size_t damagedTextAt = std::string_view::npos; // damaged UTF-8: the offset of its first bad byte
    bool hasLanguage = false;
    CString language;   // 1251, as typed
    RunOptions options; // those given before the arguments
};

// Returns the process exit code.
int RunSend(const SendCall& call);

// Whether the language word is one the command knows: it holds "ru" or
// "en" in any case, or is a word that always meant the 7-bit alphabet
// ("de", "Ukrainian", "русский", an empty word). Any other word is most
// likely the second word of a text that lost its quotes.
bool IsKnownLanguageWord(const CString& word);

// A message whose call has passed every check, in the form the port takes.
struct PreparedMessage {
    CString port;         // 1251, as the log shows it
    std::string portPath; // as the system names it (empty: the port's text)
    std::string digits;   // the recipient
    std::string centre;   // the service centre's digits; empty: the phone's own
    std::u32string text;
    int ucs2 = 0;
    int parts = 1;
    RunOptions options;
};

class CComPort;
class CPortQueue;
class CLog;

// What a request to stop ends: the queue wait and the port's waits of the
// delivery under way. Safe from the watch's thread.
class CStopTargets {
public:
    void Set(CPortQueue* queue, CComPort* port);
    void Stop();

private:
    void StopLocked();
    std::mutex m_lock;
    bool m_stopped = false;
    CPortQueue* m_queue = nullptr;
    CComPort* m_port = nullptr;
};

// How a spooled message goes on: the parts the phone took already and the
// message's concatenation reference; who is told of every part as it goes
// (just before its PDU is written, and the moment its "+CMGS" is read).
struct Resumption {
    int reference = -1;
    std::vector<int> takenReferences;
    std::function<void(int part)> pduWritten;
    std::function<void(int part, int reference)> partTaken;
};

// Sends a prepared message in the port's turn (queue, port, dialogue),
// each step logged; the exit code (kExitSignalBase: a request to stop
// ended it). The port is closed when it returns.
int DeliverMessage(CLog& log, const PreparedMessage& message, const Resumption& resumption,
                   const std::atomic<int>& interruption, CStopTargets& targets);

struct StatusReport;

// The port's turn kept across several spooled messages, so that the status
// reports of those sent are taken while the next ones go (a spool's
// sender): the first Send takes the turn in the port's queue and opens the
// port; End puts the phone's report routing back, closes the port and
// leaves the queue.
class CPortTurn {
public:
    CPortTurn(CLog& log, const std::atomic<int>& interruption, CStopTargets& targets);
    ~CPortTurn();
    CPortTurn(const CPortTurn&) = delete;
    CPortTurn& operator=(const CPortTurn&) = delete;

    bool Held() const { return m_state != nullptr; }
    // Sends in the turn (taken first when not held): the exit code,
    // kExitSent once every part went, its report (asked for) not waited
    // for. A failure to take the turn or open the port ends it.
    int Send(const PreparedMessage& message, const Resumption& resumption);
    // The status reports that came since the last look for the messages
    // awaited (another's stored report stays on the phone); when none has,
    // a wait of patience at most for one. Reading them ends by until.
    using AwaitedReport = std::function<bool(const StatusReport&)>;
    std::vector<StatusReport> TakeReports(std::chrono::milliseconds patience, const AwaitedReport& awaited,
                                          std::chrono::steady_clock::time_point until);
    // Whether the phone routes the reports to the line (asked for by the
    // first message with --report): none can be awaited otherwise.
    bool ReportsRouted() const;
    void End();

private:
    struct State;
    CLog& m_log;
    const std::atomic<int>& m_interruption;
    CStopTargets& m_targets;
    std::unique_ptr<State> m_state;
};
