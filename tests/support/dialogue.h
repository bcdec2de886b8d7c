// What the tests expect of a send: the phone's faults, the bytes the
// dialogue writes, and log lines in the log's code page.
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
#include "tests/support/run_command.h"

namespace testing_support {

// Exit codes of a send run, the number the tests send to, and the log lines
// of a send (UTF-8 here; AnsiLines gives them as the log stores them).
inline constexpr int kSent = kExitSent;
inline const std::string kNumber = "79210000000";
inline const std::string kStart = "Запуск программы";
inline const std::string kOpened = "COM порт открыт. Ожидаем данных.";
inline const std::string kSending = "Посылка смс";
inline const std::string kSmsSent = "СМС отослана";
inline const std::string kNoReply = "Ответ на команду от порта не получен, либо произошла ошибка посылки команды";
inline const std::string kPartlySentOf = "Сообщение отослано не полностью: отослано частей ";
inline const std::string kCannotStart =
    "Из-за ошибки COM порта программа не может быть запущена. Попробуйте перезапустить приложение.";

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

// Every write of the dialogue for a 1251 text, in order, one entry per write
// (the PDUs end in Ctrl-Z). reference matters only for a long text.
inline std::vector<std::string> DialogueWrites(const std::string& number, const std::string& ansiText, bool ucs2,
                                               int reference = 0)
{
    const auto pdus = CMessage::MakePdus("00", number.c_str(), ansiText.c_str(), ucs2, reference);
    std::vector<std::string> writes{"ATE0\r", "AT+CMGF=0\r"};
    if (ucs2)
        writes.push_back("AT+CSCS=UCS2\r");
    for (const CString& pdu : pdus) {
        writes.push_back("AT+CMGS=" + std::to_string((pdu.GetLength() - 3) / 2) + "\r");
        writes.push_back(pdu.str());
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

// UTF-8 lines as the log stores them.
inline std::vector<std::string> AnsiLines(const std::vector<std::string>& utf8Lines)
{
    std::vector<std::string> lines;
    for (const auto& line : utf8Lines)
        lines.push_back(Ansi(line));
    return lines;
}

} // namespace testing_support
