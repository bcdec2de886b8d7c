// How a wait judges what the phone has sent since the command was written:
// the expected text completes the step, a final error result ends it, and
// anything else (echo, "RING", "+CMTI: ...", half a reply) means wait on.
#pragma once

#include <string>
#include <string_view>

enum class ReplyVerdict { NeedMore, Matched, Failed };

struct ReplyMatch {
    ReplyVerdict verdict = ReplyVerdict::NeedMore;
    // The phone's error result line as received ("ERROR", "+CMS ERROR: 330",
    // "+CME ERROR: SIM PIN required"): set when Failed, and also while an
    // error line is still arriving (NeedMore), so that a wait that ends
    // there can still say what the phone began to answer.
    std::string errorLine;
};

// received: every byte since the wait began, zero bytes included (they
// hide nothing). expected occurs anywhere, case-sensitive: Matched, even
// next to an error. Otherwise an "ERROR" (which covers "+CMS ERROR:" and
// "+CME ERROR:") whose line has ended: Failed. An empty expected matches
// at once.
ReplyMatch MatchReply(std::string_view received, std::string_view expected);
