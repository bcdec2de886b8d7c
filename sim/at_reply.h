// The phone's side of V.250: how a command ends (its result), the reply
// framed as the phone sends it, and the script of writes, pauses and a
// hang-up that puts replies on the line.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sim {

struct Action {
    // WriteLater: written ms from now while the phone goes on answering
    // (a status report the network sends when it likes).
    enum class Kind { Write, Pause, AwaitRead, HangUp, WriteLater };
    Kind kind = Kind::Write;
    std::string bytes; // Write
    int ms = 0;        // Pause

    static Action Write(std::string bytes) { return {Kind::Write, std::move(bytes), 0}; }
    static Action Pause(int ms) { return {Kind::Pause, {}, ms}; }
    static Action AwaitRead() { return {Kind::AwaitRead, {}, 0}; } // until the client has read the line
    static Action HangUp() { return {Kind::HangUp, {}, 0}; }
    static Action WriteLater(std::string bytes, int ms) { return {Kind::WriteLater, std::move(bytes), ms}; }
};
using Script = std::vector<Action>;

// Information lines of an answer, without their framing.
using Lines = std::vector<std::string>;

// How a command ends: its final result code (or the prompt), and the code
// of a +CMS / +CME error.
struct Result {
    enum class Outcome { Ok, Error, Prompt, CmsError, CmeError, None }; // None: the line alone, no final result
    Outcome outcome = Outcome::Ok;
    int code = 0;
};

inline Result Ok() { return {}; }
inline Result Error() { return {Result::Outcome::Error, 0}; }
inline Result Cms(int code) { return {Result::Outcome::CmsError, code}; }
inline Result Cme(int code) { return {Result::Outcome::CmeError, code}; }

// A reply and where its final result code (or the prompt) starts.
struct Reply {
    std::string text;
    size_t finalAt = 0;
    bool prompt = false;
};

// Verbose results and information text between CR LF pairs; numeric
// results (ATV0) as a digit and CR.
Reply FramedReply(const Lines& info, Result result, bool verbose);

} // namespace sim
