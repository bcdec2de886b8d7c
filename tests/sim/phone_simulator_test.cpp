// The simulator driven over its pty exactly as a client drives a modem: the
// bytes that come back, what it records, and each fault on the wire.
#include "sim/phone_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sim/profiles.h"
#include "sim/sim_arguments.h"
#include "tests/support/writes.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::CmgsFor;
using testing_support::Joined;
using testing_support::kEchoOff;
using testing_support::kHiPdu;
using testing_support::kPduMode;
using testing_support::kPrivetPdu;
using testing_support::WritesOf;

const std::string kPart1Pdu = "0051000B919712000000F00000AA0E050003420201906536FBCD0201"; // 27, "Hello, "
const std::string kPart2Pdu = "0051000B919712000000F00000AA0C050003420202EE6F399B0C";     // 25, "world"

// The computer's end of the line, opened the way the client opens a port.
class Terminal {
public:
    explicit Terminal(const std::string& path)
    {
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios tio{};
        if (m_fd >= 0 && ::tcgetattr(m_fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(m_fd, TCSANOW, &tio);
        }
    }
    ~Terminal() { Close(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    int Fd() const { return m_fd; }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    void Send(const std::string& bytes) { ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    // Reads until the text ends in a final result or the prompt, or the time is up.
    std::string ReadReply(std::chrono::milliseconds timeout = 3s)
    {
        std::string text;
        auto deadline = Clock::now() + timeout;
        while (!IsComplete(text) && ReadSome(text, deadline)) {
        }
        return text;
    }
    // Everything that arrives within the window.
    std::string ReadFor(std::chrono::milliseconds window)
    {
        std::string text;
        auto deadline = Clock::now() + window;
        while (ReadSome(text, deadline)) {
        }
        return text;
    }
    std::string Exchange(const std::string& command)
    {
        Send(command);
        return ReadReply();
    }
    // True when the line is hung up (poll reports POLLHUP or a read fails).
    bool SeesHangUp(std::chrono::milliseconds timeout = 2s)
    {
        pollfd fd{m_fd, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0)
            return false;
        char c;
        return (fd.revents & POLLHUP) || ::read(m_fd, &c, 1) < 0;
    }

private:
    static bool IsComplete(const std::string& text)
    {
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "> ") == 0)
            return true;
        if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)
            return false;
        size_t start = text.rfind("\r\n", text.size() - 3);
        std::string last = text.substr(start == std::string::npos ? 0 : start + 2);
        for (const char* final : {"OK\r\n", "ERROR\r\n", "+CMS ERROR:", "+CME ERROR:"})
            if (last.rfind(final, 0) == 0)
                return true;
        return false;
    }
    bool ReadSome(std::string& text, Clock::time_point deadline)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fd{m_fd, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left)) <= 0)
            return false;
        char buffer[4096];
        ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        text.append(buffer, n);
        return true;
    }
    int m_fd = -1;
};

struct Phone {
    explicit Phone(sim::Options options = {}) : simulator(std::move(options))
    {
        started = simulator.Start();
        terminal = std::make_unique<Terminal>(simulator.PortPath());
    }
    sim::PhoneSimulator simulator;
    bool started = false;
    std::unique_ptr<Terminal> terminal;
};

sim::Options WithFault(sim::Step step, sim::FaultKind kind, int code = 0, int delayMs = 0, int count = 0, int part = 0,
                       std::string text = {})
{
    sim::Options options;
    options.faults.push_back({step, kind, code, delayMs, count, part, std::move(text)});
    return options;
}

TEST(PhoneSimulator, AnswersAWholeUcs2SubmissionLikeAModem)
{
    Phone phone;
    ASSERT_TRUE(phone.started);
    ASSERT_GE(phone.terminal->Fd(), 0);
    Terminal& t = *phone.terminal;
    const auto writes = WritesOf({kPrivetPdu, kHiPdu}, true);
    // clang-format off
    const std::vector<std::string> replies{
        "ATE0\r\r\nOK\r\n", // echo is still on for this line
        "\r\nOK\r\n", "\r\nOK\r\n",
        "\r\n> ", "\r\n+CMGS: 1\r\n\r\nOK\r\n",
        "\r\n> ", "\r\n+CMGS: 2\r\n\r\nOK\r\n"};
    // clang-format on
    ASSERT_EQ(writes.size(), replies.size());
    for (size_t i = 0; i < writes.size(); ++i)
        EXPECT_EQ(t.Exchange(writes[i]), replies[i]) << writes[i];

    EXPECT_EQ(phone.simulator.Received(), Joined(writes, writes.size()));
    auto submits = phone.simulator.Submits();
    ASSERT_EQ(submits.size(), 2u);
    EXPECT_EQ(submits[0].number, "79210000000");
    EXPECT_EQ(submits[0].coding, sim::Coding::Ucs2);
    EXPECT_EQ(submits[0].validity, 0xAA);
    EXPECT_EQ(phone.simulator.DeliveredTexts(),
              (std::vector<std::string>{"\u041F\u0440\u0438\u0432\u0435\u0442", "Hi"}));
}

TEST(PhoneSimulator, RefusesAPduThatDoesNotMatchItsCountOrDoesNotDecode)
{
    const struct {
        const char* name;
        std::string command, pdu;
        // clang-format off
    } cases[] = {
        {"count one short", "AT+CMGS=15\r", kHiPdu},
        {"count one over", "AT+CMGS=17\r", kHiPdu},
        {"truncated user data", "AT+CMGS=15\r", kHiPdu.substr(0, kHiPdu.size() - 2)},
        {"carriage return inside", CmgsFor(kHiPdu), kHiPdu + "\r"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Phone phone;
        Terminal& t = *phone.terminal;
        t.Exchange(kEchoOff);
        EXPECT_EQ(t.Exchange(c.command), "\r\n> ");
        EXPECT_EQ(t.Exchange(c.pdu + "\x1A"), "\r\n+CMS ERROR: 304\r\n");
        EXPECT_TRUE(phone.simulator.Submits().empty());
        EXPECT_EQ(t.Exchange("AT\r"), "\r\nOK\r\n"); // back in command mode
    }
}

TEST(PhoneSimulator, JoinsConcatenatedPartsByReferenceWhateverTheirOrder)
{
    Phone phone;
    Terminal& t = *phone.terminal;
    t.Exchange(kEchoOff);
    t.Exchange(CmgsFor(kPart2Pdu));
    EXPECT_EQ(t.Exchange(kPart2Pdu + "\x1A"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    EXPECT_TRUE(phone.simulator.DeliveredTexts().empty());
    t.Exchange(CmgsFor(kPart1Pdu));
    EXPECT_EQ(t.Exchange(kPart1Pdu + "\x1A"), "\r\n+CMGS: 2\r\n\r\nOK\r\n");
    EXPECT_EQ(phone.simulator.DeliveredTexts(), std::vector<std::string>{"Hello, world"});
    EXPECT_EQ(phone.simulator.Submits().size(), 2u);
}

TEST(PhoneSimulator, AnswersGeneralChatter)
{
    Phone phone;
    Terminal& t = *phone.terminal;
    const struct {
        const char* command;
        const char* reply;
        // clang-format off
    } cases[] = {
        {"AT\r", "AT\r\r\nOK\r\n"},
        {"ATE0\r", "ATE0\r\r\nOK\r\n"},
        {"at\r", "\r\nOK\r\n"},
        {"AT+CPIN?\r", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
        {"AT+CGMI\r", "\r\nRivazivov\r\n\r\nOK\r\n"},
        {"AT+CMGF?\r", "\r\n+CMGF: 0\r\n\r\nOK\r\n"},
        {"AT+CMGF=1\r", "\r\nERROR\r\n"}, // PDU mode only
        {"AT+CSCS=\"UCS2\"\r", "\r\nOK\r\n"},
        {"AT+CSCS?\r", "\r\n+CSCS: \"UCS2\"\r\n\r\nOK\r\n"},
        {"AT+CSCA?\r", "\r\n+CSCA: \"002B00370039003100360038003900390039003100300030\",145\r\n\r\nOK\r\n"},
        {"AT+CMEE=1;+CMEE?\r", "\r\n+CMEE: 1\r\n\r\nOK\r\n"},
        {"AT+CNMI=2,1,0,0,0\r", "\r\nOK\r\n"},
        {"AT+CNMI?\r", "\r\n+CNMI: 2,1,0,0,0\r\n\r\nOK\r\n"},
        {"ATS3?\r", "\r\n013\r\n\r\nOK\r\n"},
        {"AT+CMGR=1\r", "\r\n+CMS ERROR: 321\r\n"},
        {"AT+NOSUCH\r", "\r\nERROR\r\n"},
        {"ATV0\r", "0\r"},
        {"AT+XYZ\r", "4\r"},
        {"ATZ\r", "\r\nOK\r\n"}, // answered in the restored verbose form
        {"AT+CSQ\r", "AT+CSQ\r\r\n+CSQ: 21,99\r\n\r\nOK\r\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        t.Send(c.command);
        std::string reply =
            std::string(c.reply) == "0\r" || std::string(c.reply) == "4\r" ? t.ReadFor(300ms) : t.ReadReply();
        EXPECT_EQ(reply, c.reply);
    }
}

// One fault on one step: the exact bytes the client gets for that step.
TEST(PhoneSimulator, AppliesEachFaultToItsStep)
{
    using sim::FaultKind;
    using sim::Step;
    const struct {
        const char* name;
        sim::Options options;
        std::string command; // sent after kEchoOff (and, for the PDU step, CmgsFor(kHiPdu)), but for Step::Any
        std::string reply;
        bool accepted; // the PDU counted as submitted
        // clang-format off
    } cases[] = {
        {"ERROR to CMGF", WithFault(Step::Cmgf, FaultKind::Error), kPduMode, "\r\nERROR\r\n", false},
        {"CME to CSCS", WithFault(Step::Cscs, FaultKind::CmeError, 11), "AT+CSCS=UCS2\r", "\r\n+CME ERROR: 11\r\n",
         false},
        {"CMS to PDU", WithFault(Step::Pdu, FaultKind::CmsError, 330), kHiPdu + "\x1A", "\r\n+CMS ERROR: 330\r\n",
         false},
        {"CMS default code", WithFault(Step::Pdu, FaultKind::CmsError), kHiPdu + "\x1A", "\r\n+CMS ERROR: 500\r\n",
         false},
        {"verbose to PDU", WithFault(Step::Pdu, FaultKind::VerboseError, 0, 0, 0, 0, "SMSC address unknown"),
         kHiPdu + "\x1A", "\r\n+CMS ERROR: SMSC address unknown\r\n", false},
        {"unsolicited before OK", WithFault(Step::Cmgf, FaultKind::Unsolicited, 0, 0, 0, 0, "+CMTI: \"SM\",3"),
         kPduMode, "\r\n+CMTI: \"SM\",3\r\n\r\nOK\r\n", false},
        {"RING before the result", WithFault(Step::Pdu, FaultKind::Unsolicited), kHiPdu + "\x1A",
         "\r\nRING\r\n\r\n+CMGS: 1\r\n\r\nOK\r\n", true},
        {"zero byte before OK", WithFault(Step::Pdu, FaultKind::ZeroByte), kHiPdu + "\x1A",
         std::string("\r\n+CMGS: 1\r\n\0\r\nOK\r\n", 19), true},
        {"zero byte before the prompt", WithFault(Step::Cmgs, FaultKind::ZeroByte), CmgsFor(kHiPdu),
         std::string("\0\r\n> ", 5), false},
        {"split prompt", WithFault(Step::Cmgs, FaultKind::SplitReply, 0, 200), CmgsFor(kHiPdu), "\r\n> ", false},
        {"split result", WithFault(Step::Pdu, FaultKind::SplitReply, 0, 200), kHiPdu + "\x1A",
         "\r\n+CMGS: 1\r\n\r\nOK\r\n", true},
        {"late reply", WithFault(Step::Cmgf, FaultKind::LateReply, 0, 200), kPduMode, "\r\nOK\r\n", false},
        {"fault on any step", WithFault(Step::Any, FaultKind::Error), "AT+CSQ\r", "AT+CSQ\r\r\nERROR\r\n", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Phone phone(c.options);
        Terminal& t = *phone.terminal;
        if (c.options.faults[0].step != Step::Any) {
            EXPECT_EQ(t.Exchange(kEchoOff), "ATE0\r\r\nOK\r\n");
        }
        if (c.command.back() == '\x1A') {
            ASSERT_EQ(t.Exchange(CmgsFor(kHiPdu)), "\r\n> ");
        }
        EXPECT_EQ(t.Exchange(c.command), c.reply);
        EXPECT_EQ(phone.simulator.Submits().size(), c.accepted ? 1u : 0u);
    }
}

TEST(PhoneSimulator, SplitReplyComesInTwoPiecesWithThePauseBetween)
{
    Phone phone(WithFault(sim::Step::Pdu, sim::FaultKind::SplitReply, 0, 300));
    Terminal& t = *phone.terminal;
    t.Exchange(kEchoOff);
    t.Exchange(CmgsFor(kHiPdu));
    t.Send(kHiPdu + "\x1A");
    std::string first = t.ReadFor(200ms);
    EXPECT_EQ(first, "\r\n+CMGS: 1\r\n\r\nO"); // the "OK" itself is cut in two
    EXPECT_EQ(t.ReadFor(400ms), "K\r\n");
}

TEST(PhoneSimulator, SilenceSaysNothingAndHangUpClosesTheLine)
{
    {
        Phone phone(WithFault(sim::Step::Cmgs, sim::FaultKind::Silence));
        Terminal& t = *phone.terminal;
        t.Exchange(kEchoOff);
        t.Send(CmgsFor(kHiPdu));
        EXPECT_EQ(t.ReadFor(400ms), "");
        EXPECT_EQ(t.Exchange("AT\r"), "\r\nOK\r\n"); // still listening
    }
    {
        Phone phone(WithFault(sim::Step::Pdu, sim::FaultKind::HangUp));
        Terminal& t = *phone.terminal;
        t.Exchange(kEchoOff);
        t.Exchange(CmgsFor(kHiPdu));
        t.Send(kHiPdu + "\x1A");
        EXPECT_TRUE(t.SeesHangUp());
        EXPECT_TRUE(phone.simulator.HungUp());
        EXPECT_TRUE(phone.simulator.Submits().empty());
    }
}

// A phone that takes the message, says its reference and hangs up before
// the OK; it waits until the client has read the reference.
TEST(PhoneSimulator, CutOffSaysTheReferenceThenHangsUp)
{
    Phone phone(WithFault(sim::Step::Pdu, sim::FaultKind::CutOff));
    Terminal& t = *phone.terminal;
    t.Exchange(kEchoOff);
    t.Exchange(CmgsFor(kHiPdu));
    t.Send(kHiPdu + "\x1A");
    // Ends with the hang-up; a client that reads at once, as this one does,
    // leaves the phone unsure that it has, and it hangs up after 2 s.
    EXPECT_EQ(t.ReadFor(5s), "\r\n+CMGS: 1\r\n");
    EXPECT_TRUE(t.SeesHangUp());
    EXPECT_TRUE(phone.simulator.HungUp());
    EXPECT_EQ(phone.simulator.DeliveredTexts(), std::vector<std::string>{"Hi"});
}

// A phone just powered up: its first reply is late, the later ones are not.
TEST(PhoneSimulator, FirstLatencyDelaysOnlyTheFirstReply)
{
    sim::Options options;
    options.firstLatencyMs = 1500;
    Phone phone(options);
    Terminal& t = *phone.terminal;
    t.Send(kEchoOff);
    EXPECT_EQ(t.ReadFor(500ms), "ATE0\r"); // the echo at once, the answer late
    EXPECT_EQ(t.ReadReply(), "\r\nOK\r\n");
    const auto start = Clock::now();
    EXPECT_EQ(t.Exchange(kPduMode), "\r\nOK\r\n");
    EXPECT_LT(Clock::now() - start, 1500ms);
}

TEST(PhoneSimulator, FloodsGarbageThenAnswers)
{
    Phone phone(WithFault(sim::Step::Cmgf, sim::FaultKind::Flood, 0, 0, 20000));
    Terminal& t = *phone.terminal;
    t.Exchange(kEchoOff);
    std::string reply = t.Exchange(kPduMode);
    ASSERT_EQ(reply.size(), 20000u + 6);
    EXPECT_EQ(reply.substr(20000), "\r\nOK\r\n");
    std::string garbage = reply.substr(0, 20000);
    for (const char* word : {"OK", "ERROR", ">"})
        EXPECT_EQ(garbage.find(word), std::string::npos) << word;
}

TEST(PhoneSimulator, FaultOnOnePartOfALongMessage)
{
    Phone phone(WithFault(sim::Step::Pdu, sim::FaultKind::CmsError, 500, 0, 0, 2));
    Terminal& t = *phone.terminal;
    t.Exchange(kEchoOff);
    t.Exchange(CmgsFor(kPart1Pdu));
    EXPECT_EQ(t.Exchange(kPart1Pdu + "\x1A"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    t.Exchange(CmgsFor(kPart2Pdu));
    EXPECT_EQ(t.Exchange(kPart2Pdu + "\x1A"), "\r\n+CMS ERROR: 500\r\n");
    EXPECT_TRUE(phone.simulator.DeliveredTexts().empty());
    // A new run starts with ATE0: the count of parts starts again.
    t.Exchange(kEchoOff);
    t.Exchange(CmgsFor(kHiPdu));
    EXPECT_EQ(t.Exchange(kHiPdu + "\x1A"), "\r\n+CMGS: 2\r\n\r\nOK\r\n");
    t.Exchange(CmgsFor(kHiPdu));
    EXPECT_EQ(t.Exchange(kHiPdu + "\x1A"), "\r\n+CMS ERROR: 500\r\n");
}

// What a client wrote is in the record as soon as it is asked for, also
// while the phone is still busy with an earlier command, and the phone
// still answers all of it, in order.
TEST(PhoneSimulator, RecordHoldsEveryByteWrittenWhileThePhoneIsBusy)
{
    sim::Options options;
    options.latencyMs = 300;
    Phone phone(options);
    Terminal& t = *phone.terminal;
    t.Send("AT\r");
    t.Send("AT+CGMI\r");
    EXPECT_EQ(phone.simulator.Received(), "AT\rAT+CGMI\r");
    EXPECT_EQ(t.ReadFor(1500ms), "AT\r\r\nOK\r\nAT+CGMI\r\r\nRivazivov\r\n\r\nOK\r\n");
}

TEST(PhoneSimulator, MakesTheLinkAndRemovesIt)
{
    std::string link = ::testing::TempDir() + "phone-sim-link-" + std::to_string(::getpid());
    sim::Options options;
    options.linkPath = link;
    {
        Phone phone(options);
        ASSERT_TRUE(phone.started);
        EXPECT_EQ(phone.simulator.PortPath(), link);
        EXPECT_EQ(phone.terminal->Exchange("AT\r"), "AT\r\r\nOK\r\n");
    }
    EXPECT_NE(::access(link.c_str(), F_OK), 0);
}

// A phone in each state refuses a send where a real one does: the SIM at
// AT+CMGS, the network and the missing centre at the PDU.
TEST(PhoneSimulator, RefusesASendInEachStateThatForbidsIt)
{
    const std::string noCentrePdu = kHiPdu; // SCA "00": the SIM's own centre
    const std::string withCentrePdu = "07919761989901F0" + kHiPdu.substr(2);
    const struct {
        const char* name;
        sim::PhoneState state;
        std::string pdu;
        const char* cmgsReply; // the prompt, or the refusal
        const char* pduReply;  // after the prompt
    } cases[] = {
        {"SimPin", {"SIM PIN"}, noCentrePdu, "\r\n+CMS ERROR: 311\r\n", ""},
        {"SimPuk", {"SIM PUK"}, noCentrePdu, "\r\n+CMS ERROR: 316\r\n", ""},
        {"NoSim", {""}, noCentrePdu, "\r\n+CMS ERROR: 310\r\n", ""},
        {"Searching", {"READY", 2}, noCentrePdu, "\r\n> ", "\r\n+CMS ERROR: 331\r\n"},
        {"Roaming", {"READY", 5}, noCentrePdu, "\r\n> ", "\r\n+CMGS: 1\r\n\r\nOK\r\n"},
        // LTE: SMS goes out registered for SMS only or without CSFB, not in an emergency-only state.
        {"SmsOnly", {"READY", 6}, noCentrePdu, "\r\n> ", "\r\n+CMGS: 1\r\n\r\nOK\r\n"},
        {"RoamingCsfbNotPreferred", {"READY", 10}, noCentrePdu, "\r\n> ", "\r\n+CMGS: 1\r\n\r\nOK\r\n"},
        {"EmergencyOnly", {"READY", 8}, noCentrePdu, "\r\n> ", "\r\n+CMS ERROR: 331\r\n"},
        {"NoCentre", {"READY", 1, 21, ""}, noCentrePdu, "\r\n> ", "\r\n+CMS ERROR: 330\r\n"},
        {"NoCentreButThePduHasOne", {"READY", 1, 21, ""}, withCentrePdu, "\r\n> ", "\r\n+CMGS: 1\r\n\r\nOK\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options options;
        options.state = c.state;
        Phone phone(options);
        ASSERT_TRUE(phone.started);
        Terminal& t = *phone.terminal;
        EXPECT_EQ(t.Exchange(kEchoOff), "ATE0\r\r\nOK\r\n");
        EXPECT_EQ(t.Exchange(CmgsFor(kHiPdu)), c.cmgsReply); // the same TPDU either way
        if (*c.pduReply) {
            EXPECT_EQ(t.Exchange(c.pdu + "\x1A"), c.pduReply);
        }
    }
}

// The status questions answered in the forms real modems use, the ones the
// port survey must read: registration lines with the cell in each modem's
// spacing, a +CPIN: line with no OK after it (the next command's reply
// follows it directly), a centre in UCS2 hex from a phone an earlier
// program left in that character set.
TEST(PhoneSimulator, AnswersTheStatusQuestionsInRealModemsForms)
{
    using sim::RegistrationForm;
    const auto state = [](int registration, RegistrationForm form) {
        sim::PhoneState s;
        s.registration = registration;
        s.registrationForm = form;
        return s;
    };
    sim::PhoneState withoutOk;
    withoutOk.sim = "SIM PIN";
    withoutOk.simWithoutFinal = true;
    sim::PhoneState inUcs2;
    inUcs2.charset = "UCS2";
    const struct {
        const char* name;
        sim::PhoneState state;
        const char* commands;
        const char* reply;
        // clang-format off
    } cases[] = {
        {"plain", state(6, RegistrationForm::Plain), "AT+CREG?\r", "\r\n+CREG: 0,6\r\n\r\nOK\r\n"},
        {"quoted", state(5, RegistrationForm::Quoted), "AT+CREG?\r", "\r\n+CREG: 2,5,\"CE00\",\"01CEAD8F\"\r\n\r\nOK\r\n"},
        {"bare", state(1, RegistrationForm::Bare), "AT+CREG?\r", "\r\n+CREG: 2,1,8BE3,2BAF\r\n\r\nOK\r\n"},
        {"spaced", state(10, RegistrationForm::Spaced), "AT+CREG?\r", "\r\n+CREG: 2,10,  0 5, 2715\r\n\r\nOK\r\n"},
        {"padded", state(1, RegistrationForm::Padded), "AT+CREG?\r", "\r\n+CREG:002,001,\"18d8\",\"ffff\"\r\n\r\nOK\r\n"},
        {"LTE", state(7, RegistrationForm::Lte), "AT+CREG?\r", "\r\n+CREG: 2,7,\"8B37\",\"0A265185\",7\r\n\r\nOK\r\n"},
        {"SIM line alone", withoutOk, "AT+CPIN?\rAT+CGMI\r", "\r\n+CPIN: SIM PIN\r\n\r\nRivazivov\r\n\r\nOK\r\n"},
        {"centre in UCS2", inUcs2, "AT+CSCA?\r",
         "\r\n+CSCA: \"002B00370039003100360038003900390039003100300030\",145\r\n\r\nOK\r\n"},
        {"ATZ back to IRA", inUcs2, "ATZ;+CSCA?\r", "ATZ;+CSCA?\r\r\n+CSCA: \"+79168999100\",145\r\n\r\nOK\r\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options options;
        options.state = c.state;
        Phone phone(options);
        ASSERT_TRUE(phone.started);
        Terminal& t = *phone.terminal;
        if (std::string(c.commands).rfind("ATZ", 0) != 0) {
            EXPECT_EQ(t.Exchange(kEchoOff), "ATE0\r\r\nOK\r\n");
        }
        EXPECT_EQ(t.Exchange(c.commands), c.reply);
    }
}

// AT+CPIN: the right PIN readies the SIM; the last wrong one locks it, and
// only the PUK with a new PIN opens it again.
TEST(PhoneSimulator, CountsWrongPinsAndLocksTheSimOnTheLast)
{
    sim::Options options;
    options.state.sim = "SIM PIN";
    options.state.pinAttempts = 2;
    Phone phone(options);
    ASSERT_TRUE(phone.started);
    Terminal& t = *phone.terminal;
    const struct {
        const char* command;
        const char* reply;
    } steps[] = {
        {"ATE0\r", "ATE0\r\r\nOK\r\n"},
        {"AT+CPIN=\"0000\"\r", "\r\n+CME ERROR: 16\r\n"},
        {"AT+CPIN?\r", "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n"},
        {"AT+CPIN=\"0000\"\r", "\r\n+CME ERROR: 16\r\n"},
        {"AT+CPIN?\r", "\r\n+CPIN: SIM PUK\r\n\r\nOK\r\n"},
        {"AT+CPIN=\"1234\"\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT+CPIN=\"11111111\",\"4321\"\r", "\r\n+CME ERROR: 16\r\n"},
        {"AT+CPIN=\"12345678\",\"4321\"\r", "\r\nOK\r\n"},
        {"AT+CPIN?\r", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
    };
    for (const auto& step : steps)
        EXPECT_EQ(t.Exchange(step.command), step.reply) << step.command;

    sim::Options right;
    right.state.sim = "SIM PIN";
    Phone second(right);
    ASSERT_TRUE(second.started);
    EXPECT_EQ(second.terminal->Exchange("ATE0;+CPIN=\"1234\"\r"), "ATE0;+CPIN=\"1234\"\r\r\nOK\r\n");
    EXPECT_EQ(second.terminal->Exchange("AT+CPIN?\r"), "\r\n+CPIN: READY\r\n\r\nOK\r\n");
}

// A line of several commands on each kind of phone: the chained line's
// reply, then a command of its own, which every kind answers.
TEST(PhoneSimulator, TakesALineOfSeveralCommandsAsItsKindDoes)
{
    const struct {
        sim::ChainedLine chained;
        const char* reply; // to "ATE0+CMGF?", echo on
        const char* next;  // to "AT+CMGF?" after it
    } kinds[] = {
        {sim::ChainedLine::Carried, "ATE0+CMGF?\r\r\n+CMGF: 0\r\n\r\nOK\r\n", "\r\n+CMGF: 0\r\n\r\nOK\r\n"},
        {sim::ChainedLine::Error, "ATE0+CMGF?\r\r\nERROR\r\n", "AT+CMGF?\r\r\n+CMGF: 0\r\n\r\nOK\r\n"},
        {sim::ChainedLine::FirstOnly, "ATE0+CMGF?\r\r\nOK\r\n", "\r\n+CMGF: 0\r\n\r\nOK\r\n"},
        {sim::ChainedLine::Ignored, "ATE0+CMGF?\r", "AT+CMGF?\r\r\n+CMGF: 0\r\n\r\nOK\r\n"},
    };
    for (const auto& kind : kinds) {
        sim::Options options;
        options.chained = kind.chained;
        Phone phone(options);
        Terminal& t = *phone.terminal;
        t.Send("ATE0+CMGF?\r");
        EXPECT_EQ(t.ReadFor(300ms), kind.reply) << static_cast<int>(kind.chained);
        EXPECT_EQ(t.Exchange("AT+CMGF?\r"), kind.next) << static_cast<int>(kind.chained);
    }
}

TEST(PhoneSimulator, GivesThePromptInItsForm)
{
    const struct {
        sim::PromptForm form;
        const char* prompt;
    } forms[] = {{sim::PromptForm::Spaced, "\r\n> "},
                 {sim::PromptForm::Bare, "\r\n>\r\n"},
                 {sim::PromptForm::AfterBlankLine, "\r\n\r\n> "}};
    for (const auto& form : forms) {
        sim::Options options;
        options.prompt = form.form;
        Phone phone(options);
        Terminal& t = *phone.terminal;
        t.Exchange(kEchoOff);
        t.Send(CmgsFor(kHiPdu));
        EXPECT_EQ(t.ReadFor(300ms), form.prompt);
        t.Send(kHiPdu + "\x1a");
        EXPECT_EQ(t.ReadReply(), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    }
}

TEST(PhoneSimulator, SimBusyAfterPowerUpThenReady)
{
    sim::Options options;
    options.simBusyMs = 400;
    Phone phone(options);
    Terminal& t = *phone.terminal;
    EXPECT_EQ(t.Exchange(kEchoOff), "ATE0\r\r\nOK\r\n"); // no SIM needed
    EXPECT_EQ(t.Exchange("AT+CPIN?\r"), "\r\n+CME ERROR: 14\r\n");
    EXPECT_EQ(t.Exchange(kPduMode), "\r\n+CME ERROR: 14\r\n");
    std::string reply;
    for (auto end = Clock::now() + 3s; Clock::now() < end && reply != "\r\n+CPIN: READY\r\n\r\nOK\r\n";)
        reply = t.Exchange("AT+CPIN?\r");
    EXPECT_EQ(reply, "\r\n+CPIN: READY\r\n\r\nOK\r\n");
}

// Start-up lines once, in their order; status lines in turn, each whole and
// never inside a reply.
TEST(PhoneSimulator, SaysStartUpAndStatusLinesBetweenReplies)
{
    sim::Options options;
    options.startupLines = {{150, "SMS Ready"}, {0, "RDY"}};
    options.statusEveryMs = 20;
    options.statusLines = {"^RSSI:17", "^MODE:5,4"};
    options.latencyMs = 100;
    Phone phone(options);
    Terminal& t = *phone.terminal;
    t.Send(kEchoOff);
    std::string heard = t.ReadFor(400ms);
    EXPECT_LT(heard.find("\r\nRDY\r\n"), heard.find("\r\nSMS Ready\r\n"));
    EXPECT_NE(heard.find("SMS Ready"), std::string::npos);
    EXPECT_NE(heard.find("ATE0\r\r\n"), std::string::npos);
    EXPECT_NE(heard.find("\r\nOK\r\n"), std::string::npos);
    // Whatever is not a reply is whole status lines.
    for (const char* known : {"ATE0\r", "\r\nOK\r\n", "\r\nRDY\r\n", "\r\nSMS Ready\r\n"})
        heard.erase(heard.find(known), std::string(known).size());
    for (const char* status : {"\r\n^RSSI:17\r\n", "\r\n^MODE:5,4\r\n"})
        for (size_t at; (at = heard.find(status)) != std::string::npos;)
            heard.erase(at, std::string(status).size());
    EXPECT_EQ(heard, "");
}

TEST(PhoneSimulator, StatusLinesNobodyReadsStopNearAKibibyte)
{
    sim::Options options;
    options.statusEveryMs = 1; // 7 KiB in the 600 ms below, were they all said
    options.statusLines = {"^RSSI:17"};
    Phone phone(options);
    Terminal& t = *phone.terminal;
    t.Send("AT\r"); // the phone answers at once: it is not stuck writing lines nobody reads
    std::this_thread::sleep_for(600ms);
    const std::string heard = t.ReadFor(100ms);
    EXPECT_LT(heard.size(), 4096u); // the kernel's count of unread bytes runs a little behind
    EXPECT_NE(heard.find("AT\r\r\nOK\r\n"), std::string::npos);
}

TEST(PhoneSimulator, ProfilesAreOptionsThatLaterOptionsChange)
{
    for (const sim::Profile& profile : sim::Profiles()) {
        EXPECT_NO_THROW(sim::ProfileOptions(profile.name)) << profile.name;
        EXPECT_STRNE(profile.source, "") << profile.name;
    }
    EXPECT_THROW(sim::ProfileOptions("nokia-3310"), std::invalid_argument);
    EXPECT_EQ(sim::ProfileOptions("qualcomm-m6280").simBusyMs, 3000);
    EXPECT_EQ(sim::ProfileOptions("huawei-k3715").reports.refusedDs, std::vector<int>{1});
    sim::Settings settings;
    std::string bad;
    ASSERT_TRUE(sim::ParseArguments({"--profile", "qualcomm-m6280", "--sim-busy", "0", "--profile", "siemens-mc35"},
                                    settings, bad));
    EXPECT_EQ(settings.options.simBusyMs, 0);
    EXPECT_EQ(settings.options.chained, sim::ChainedLine::FirstOnly);
    EXPECT_FALSE(sim::ParseArguments({"--chained", "sometimes"}, settings, bad));
    EXPECT_EQ(bad, "--chained");
}

} // namespace
