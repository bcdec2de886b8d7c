// The bytes a send writes to the phone, each command written here once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testing_support {

// The dialogue's commands before the first PDU, and the PDUs of "Hi"
// (7-bit) and "Привет" (UCS2) to kNumber.
inline const std::string kEchoOff = "ATE0\r";
inline const std::string kPduMode = "AT+CMGF=0\r";
inline const std::string kUcs2Set = "AT+CSCS=UCS2\r";
// What follows a first ATE0 that got no answer in time: ESC, for a phone
// left in text entry, then a question on a line of its own whose answer
// opens with "+CMGF:"; ATE0 again after it.
inline const std::string kRecovery = std::string("\x1b") + "AT+CMGF?\r";
// What a run writes first after a run that left a command unanswered:
// ESC, and a question (the first the runs before owe no answer to) whose
// answer is known by its own information line.
inline const std::string kCatchUp = std::string("\x1b") + "AT+CSCS?\r";
inline const std::string kHiPdu = "0011000B919712000000F00000AA02C834";
inline const std::string kPrivetPdu = "0011000B919712000000F00008AA0C041F04400438043204350442";

// AT+CMGS for a PDU (hex, the service centre's length octet first): the
// count is of the octets after the service centre's.
inline std::string CmgsFor(const std::string& pdu) { return "AT+CMGS=" + std::to_string((pdu.size() - 2) / 2) + "\r"; }

// Every write of the dialogue that sends these PDUs, in order, one entry
// per write; a PDU ends in Ctrl-Z.
inline std::vector<std::string> WritesOf(const std::vector<std::string>& pdus, bool ucs2)
{
    std::vector<std::string> writes{kEchoOff, kPduMode};
    if (ucs2)
        writes.push_back(kUcs2Set);
    for (const std::string& pdu : pdus) {
        writes.push_back(CmgsFor(pdu));
        writes.push_back(pdu + "\x1A");
    }
    return writes;
}

// The first count writes as one byte stream.
inline std::string Joined(const std::vector<std::string>& writes, size_t count)
{
    std::string all;
    for (size_t i = 0; i < count && i < writes.size(); ++i)
        all += writes[i];
    return all;
}

} // namespace testing_support
