// What the tests expect of a send: the phone's faults, the dialogue's writes
// for a text (their bytes are in writes.h, the log lines in log_lines.h).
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
#include "tests/support/writes.h"

namespace testing_support {

// What the phone has received once it holds expected, or after two
// seconds: for a client that may still be writing. Once the client has
// closed the port, Received() alone is the whole record.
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

// A phone as the options make it, serving on its pty.
inline std::unique_ptr<sim::PhoneSimulator> StartedPhone(sim::Options options)
{
    auto phone = std::make_unique<sim::PhoneSimulator>(std::move(options));
    if (!phone->Start())
        throw std::runtime_error("the phone simulator did not start");
    return phone;
}

// A phone with these faults, serving on its pty.
inline std::unique_ptr<sim::PhoneSimulator> StartedPhone(std::vector<sim::Fault> faults = {})
{
    sim::Options options;
    options.faults = std::move(faults);
    return StartedPhone(std::move(options));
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

// UTF-8 lines as the log stores them.
inline std::vector<std::string> AnsiLines(const std::vector<std::string>& utf8Lines)
{
    std::vector<std::string> lines;
    for (const auto& line : utf8Lines)
        lines.push_back(Ansi(line));
    return lines;
}

} // namespace testing_support
