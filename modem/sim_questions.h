// What a SIM that wants its PIN can be asked before the PIN is entered:
// how many times it will still take a PIN, and which SIM it is (its ICCID,
// which most modems read without the PIN). Each question is a step of the
// chat engine, asked the ways modems answer it: the standard form first,
// then the vendors' forms for the modems that do not know it. An error
// result is one of a question's answers: a modem that does not know it
// answers ERROR and nothing else is lost; an answer that cannot be read
// tells nothing (never a count).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modem/chat.h"

struct SimQuestion {
    const char* command; // written with "\r" after it, as a step whose error result answers it
    // The answer's information line read (its prefix, "+CPINR:", tells the
    // forms to read it by), or nothing when the line is no answer to it
    // (another line, noise) or tells nothing that can be used.
    std::optional<std::string> (*read)(std::string_view line, std::string_view prefix);
    const char* prefix;
};

// The chat step that asks the question.
ChatStep QuestionStep(const SimQuestion& question);

// The remaining tries of the SIM's PIN, in the order they are asked:
// AT+CPINR="SIM PIN" (3GPP TS 27.007 8.65), then the vendors' own:
// Huawei's AT^CPIN?, Quectel's AT+QPINC?, Cinterion's AT^SPIC, SIMCom's
// AT+SPIC, u-blox's AT+UPINCNT, ZTE's AT+ZPINPUK=?, Telit's AT#PCT,
// Intel's (Infineon) AT+XPINCNT and Ericsson's AT*EPIN?. Each answer reads
// as the count in decimal digits.
std::span<const SimQuestion> PinTriesQuestions();

// The SIM's ICCID, in the order asked: AT+CCID (most vendors' own,
// answered "+CCID: ...", "+QCCID: ...", "^ICCID: ..." or the bare digits)
// and the standard AT+CRSM read of EF ICCID (TS 27.007 8.18; its bytes
// are the digits with each pair swapped, F for padding). Each answer reads
// as the digits (18 to 20 of them).
std::span<const SimQuestion> IccidQuestions();

// What the first line that answers the question gives, among the lines of
// a reply; nothing when none does.
std::optional<std::string> AnswerIn(const SimQuestion& question, const std::vector<std::string>& lines);

// The PIN may be entered only while more than one try is left: the last
// try is the user's to spend, with the PUK at hand.
inline constexpr int kPinTriesKept = 1;
