// What the tests expect of a send: the phone's faults and the bytes the
// dialogue writes (the log lines are in log_lines.h).
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/exit_codes.h"
#include "pdu/message.h"
#include "sim/phone_simulator.h"
#include "tests/support/log_lines.h"
#include "tests/support/run_command.h"

namespace testing_support {

// The dialogue's commands before the first PDU, and the PDU of "Hi" to
// kNumber (7-bit, 16 octets after the service centre's).
inline const std::string kEchoOff = "ATE0\r";
inline const std::string kPduMode = "AT+CMGF=0\r";
inline const std::string kUcs2Set = "AT+CSCS=UCS2\r";
inline const std::string kHiPdu = "0011000B919712000000F00000AA02C834";

// What the phone has read once it holds expected, or after two seconds.
// The last bytes of a run (ESC after a failure) reach the phone's reading
// thread a moment after the port is closed: comparing at once would race it.
inline std::string ReceivedBy(const sim::PhoneSimulator& phone, const std::string& expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::string received = phone.Received();
    while (received != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        received = phone.Received();
    }
    return received;
}

// A fault of the phone at one step of the dialogue.
inline sim::Fault At(sim::Step step, sim::FaultKind kind, int code = 0, std::string text = {})
{
    sim::Fault fault;
    fault.step = step;
    fault.kind = kind;
    fault.code = code;
    fault.text = std::move(text);
    return fault;
}

// A phone with these faults, serving on its pty.
inline std::unique_ptr<sim::PhoneSimulator> StartedPhone(std::vector<sim::Fault> faults = {})
{
    sim::Options options;
    options.faults = std::move(faults);
    auto phone = std::make_unique<sim::PhoneSimulator>(std::move(options));
    if (!phone->Start())
        throw std::runtime_error("the phone simulator did not start");
    return phone;
}

// Every write of the dialogue that sends these PDUs (hex, the service
// centre's length octet first), in order, one entry per write: AT+CMGS
// counts the octets after the service centre's, a PDU ends in Ctrl-Z.
inline std::vector<std::string> WritesOf(const std::vector<std::string>& pdus, bool ucs2)
{
    std::vector<std::string> writes{kEchoOff, kPduMode};
    if (ucs2)
        writes.push_back(kUcs2Set);
    for (const std::string& pdu : pdus) {
        writes.push_back("AT+CMGS=" + std::to_string((pdu.size() - 2) / 2) + "\r");
        writes.push_back(pdu + "\x1A");
    }
    return writes;
}

// Every write of the dialogue for a 1251 text, its PDUs from the message
// builder. reference matters only for a long text.
inline std::vector<std::string> DialogueWrites(const std::string& number, const std::string& ansiText, bool ucs2,
                                               int reference = 0)
{
    std::vector<std::string> pdus;
    for (const CString& pdu : CMessage::MakePdus("00", number.c_str(), ansiText.c_str(), ucs2, reference)) {
        std::string hex = pdu.str();
        if (!hex.empty() && hex.back() == '\x1A')
            hex.pop_back();
        pdus.push_back(hex);
    }
    return WritesOf(pdus, ucs2);
}

// The first count writes as one byte stream.
inline std::string Joined(const std::vector<std::string>& writes, size_t count)
{
    std::string all;
    for (size_t i = 0; i < count && i < writes.size(); ++i)
        all += writes[i];
    return all;
}

// UTF-8 lines as the log stores them.
inline std::vector<std::string> AnsiLines(const std::vector<std::string>& utf8Lines)
{
    std::vector<std::string> lines;
    for (const auto& line : utf8Lines)
        lines.push_back(Ansi(line));
    return lines;
}

} // namespace testing_support
