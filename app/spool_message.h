// A spooled message as its file holds it: a header written once (the
// message and its options), then records appended as the sender goes
// (each part's PDU written, each "+CMGS" that came, each try that failed).
// The file is text, one field or record a line; every value that may hold
// any byte (the port's name, the text, a reason) is hexadecimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/send_run.h"

struct SpooledMessage {
    PreparedMessage message;
    int reference = 0;      // the concatenation reference, the same on every try
    int64_t created = 0;    // seconds since 1970, UTC
    int64_t until = 0;      // tried no later than this (--spool-for)
    std::vector<int> taken; // the "+CMGS" reference of each part the phone took, in order
    int pduInDoubt = 0;     // a part whose PDU went with no answer recorded; 0: none
    int tries = 0;          // tries that failed since the message was spooled (or retried)
    int64_t lastTry = 0;    // when the last of them ended
    int lastCode = 0;       // its exit code
    std::string lastReason; // its reason, UTF-8
    bool failed = false;    // given up: a "failed" record closes the file
};

// The header of a new message; its records follow as they come.
std::string EncodeSpooledMessage(const SpooledMessage& spooled);

// Records, each one line.
std::string PduRecord(int part);
std::string TakenRecord(int part, int reference);
std::string TryRecord(int64_t when, int code, std::string_view reason);
std::string FailedRecord(int64_t when, int code, std::string_view reason);
std::string RetryRecord(int64_t when, int64_t until);

// The message, or none with why (UTF-8) when the bytes are not a message
// file this program wrote: every field checked, every record in order.
std::optional<SpooledMessage> DecodeSpooledMessage(std::string_view bytes, std::string& why);

// The pause before try n + 1 after n failed ones: seconds at first,
// doubling, five minutes at most.
int64_t RetryPause(int tries);

// The largest file a message may be (the longest text, hex, and records).
inline constexpr size_t kSpoolFileLimit = 256 * 1024;
