// One submission from the command line: log, port, message.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cstring.h"

#include "app/exit_codes.h"
#include "app/options.h"

// What the command line asks to send.
struct SendCall {
    CString port;         // code page 1251, as the log shows it
    std::string portPath; // as the system names it (empty: the port's text)
    CString number;       // 1251, as typed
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
