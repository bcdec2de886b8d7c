// CComPort against the phone simulator on a pseudo-terminal: opening, the
// receive thread, the reply wait and each outcome of the submission
// dialogue. What each step does with each fault of the phone is the fault
// matrix's, which runs the whole command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log/log.h"
#include "modem/chat.h"
#include "modem/com_port.h"
#include "pdu/message.h"
#include "platform/port_lock.h"
#include "sim/phone_simulator.h"
#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Ansi;
using testing_support::At;
using testing_support::DialogueWrites;
using testing_support::Joined;
using testing_support::kEchoOff;
using testing_support::kHungUp;
using testing_support::kNoReply;
using testing_support::kNotASerialLine;
using testing_support::kNumber;
using testing_support::kOpened;
using testing_support::kOpenFailed;
using testing_support::kRecovery;
using testing_support::kSending;
using testing_support::kSmsSent;
using testing_support::kUnknownCmsError;
using testing_support::LogTexts;
using testing_support::PhoneSaid;
using testing_support::ReceivedBy;
using testing_support::StartedPhone;
using testing_support::TempDir;

constexpr auto kShortReplyTimeout = 1s;

class ComPortTest : public ::testing::Test {
protected:
    ComPortTest() { m_log.OpenIn(m_folder.Path().c_str()); }

    sim::PhoneSimulator& StartPhone(std::vector<sim::Fault> faults = {})
    {
        m_phone = StartedPhone(std::move(faults));
        return *m_phone;
    }

    std::unique_ptr<CComPort> MakePort(std::chrono::milliseconds replyTimeout = kShortReplyTimeout)
    {
        auto port = std::make_unique<CComPort>(replyTimeout);
        port->m_log.m_hFile = m_log.m_hFile;
        return port;
    }

    std::vector<std::string> Log() const { return LogTexts(m_folder.Path()); }

    size_t LogCount(const std::string& utf8Line) const
    {
        const auto lines = Log();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), Ansi(utf8Line)));
    }

    TempDir m_folder;
    CLog m_log;
    std::unique_ptr<sim::PhoneSimulator> m_phone;
};

struct DialogueCase {
    const char* name;
    sim::Fault fault;
    bool ucs2;
    SendResult result;
    size_t writes;          // how many of the dialogue's writes reach the phone
    std::string after = {}; // and what follows them: ESC after a failure between AT+CMGS and the PDU
};

class Dialogue : public ComPortTest, public ::testing::WithParamInterface<DialogueCase> {};

TEST_P(Dialogue, EndsWithOneLineAndWritesNothingAfterAFailure)
{
    const DialogueCase& c = GetParam();
    sim::PhoneSimulator& phone = StartPhone({c.fault});
    const std::string text = c.ucs2 ? Ansi("Привет") : "Hello";
    {
        auto port = MakePort();
        ASSERT_TRUE(port->Open(phone.PortPath().c_str()));
        EXPECT_EQ(port->SendSms("00", kNumber.c_str(), text.c_str(), c.ucs2), c.result);
    }
    const auto writes = DialogueWrites(kNumber, text, c.ucs2);
    const std::string expected = Joined(writes, c.writes) + c.after;
    EXPECT_EQ(ReceivedBy(phone, expected), expected);
    const auto log = Log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], Ansi(kOpened));
    EXPECT_EQ(log[1], Ansi(kSending));
    const bool sent = c.result == SendResult::Sent;
    // After the phone's own error result no line says it did not answer.
    const bool answered = c.result == SendResult::Refused;
    EXPECT_EQ(log.back(), Ansi(sent ? kSmsSent : answered ? kUnknownCmsError : kNoReply));
    if (sent) {
        EXPECT_EQ(log.size(), 3u);
    }
}

using sim::FaultKind;
using sim::Step;

INSTANTIATE_TEST_SUITE_P(Faults, Dialogue,
                         // clang-format off
    ::testing::Values(
        DialogueCase{"Plain7Bit", {}, false, SendResult::Sent, 4},
        DialogueCase{"PlainUcs2", {}, true, SendResult::Sent, 5},
        DialogueCase{"CmsErrorToPdu", At(Step::Pdu, FaultKind::CmsError, 500), false, SendResult::Refused, 4},
        DialogueCase{"NoPrompt", At(Step::Cmgs, FaultKind::Silence), false, SendResult::NoAnswer, 3, "\x1b"}),
    [](const ::testing::TestParamInfo<DialogueCase>& info) { return std::string(info.param.name); });

TEST_F(ComPortTest, HangUpIsLoggedOnceAndEndsTheWaitAtOnce)
{
    sim::PhoneSimulator& phone = StartPhone({At(Step::Cmgf, FaultKind::HangUp)});
    auto port = MakePort(30s);
    ASSERT_TRUE(port->Open(phone.PortPath().c_str()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->SendSms("00", kNumber.c_str(), "Hello", 0), SendResult::NoAnswer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the wait must not run to its time-out";
    EXPECT_FALSE(port->Write("AT\r")) << "the failed port is closed";
    port.reset();

    const auto log = Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2], Ansi(kHungUp));
    EXPECT_EQ(log[3], Ansi(kNoReply));
    EXPECT_EQ(phone.Received(), Joined(DialogueWrites(kNumber, "Hello", false), 2));
}
// clang-format on

// A phone that answers the first ATE0 only after the first patience looks
// like one left in text entry: the run writes ESC and the recovery line,
// and the late answer to the first ATE0 must not pass for the answer to
// the recovery (every later step would then take its predecessor's OK).
// The slow phone tests have every reply late.
TEST_F(ComPortTest, LateFirstAnswerIsNotTakenForTheNextOne)
{
    sim::Fault late = At(Step::Ate0, FaultKind::LateReply);
    late.delayMs = 2400; // past the 2 s patience
    late.times = 1;
    sim::PhoneSimulator& phone = StartPhone({late});
    auto port = MakePort(6s);
    ASSERT_TRUE(port->Open(phone.PortPath().c_str()));
    EXPECT_EQ(port->SendSms("00", kNumber.c_str(), "Hello", 0), SendResult::Sent);
    port.reset();
    const auto writes = DialogueWrites(kNumber, "Hello", false);
    EXPECT_EQ(phone.Received(), writes[0] + kRecovery + Joined(writes, writes.size()));
    EXPECT_EQ(phone.DeliveredTexts(), std::vector<std::string>{"Hello"});
}

// Whoever sends is told of every part the phone takes, as its "+CMGS: <mr>"
// comes, with that reference: a long message's parts in order.
TEST_F(ComPortTest, EveryPartTakenIsToldWithItsReference)
{
    sim::PhoneSimulator& phone = StartPhone();
    auto port = MakePort();
    std::vector<std::pair<int, int>> taken;
    port->m_sendOptions.partTaken = [&taken](int part, int reference) { taken.emplace_back(part, reference); };
    ASSERT_TRUE(port->Open(phone.PortPath().c_str()));
    EXPECT_EQ(port->SendSms("00", kNumber.c_str(), std::string(400, 'a').c_str(), 0), SendResult::Sent);
    port.reset();
    EXPECT_EQ(taken, (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {3, 3}}));
}

// A phone left in text entry that refuses the first command once the
// recovery has brought it back: the error is what it said, not silence.
TEST_F(ComPortTest, RefusedRecoveryIsReportedAsTheError)
{
    sim::Options options;
    options.textEntryAtStart = true;
    options.faults = {At(Step::Ate0, FaultKind::Error)};
    m_phone = StartedPhone(options);
    auto port = MakePort();
    ASSERT_TRUE(port->Open(m_phone->PortPath().c_str()));
    EXPECT_EQ(port->SendSms("00", kNumber.c_str(), "Hello", 0), SendResult::Refused);
    port.reset();
    EXPECT_EQ(Log(), (std::vector<std::string>{Ansi(kOpened), Ansi(kSending), Ansi(PhoneSaid("ERROR"))}));
    EXPECT_EQ(m_phone->Received(), kEchoOff + kRecovery + kEchoOff);
}

// "+CMGS: n" says the phone has taken the message: a hang-up before its OK
// does not make it unsent (sending again would deliver it twice). The
// failed read is logged as it happens, then the message as sent.
TEST_F(ComPortTest, HangUpAfterTheReferenceLeavesTheMessageSent)
{
    sim::PhoneSimulator& phone = StartPhone({At(Step::Pdu, FaultKind::CutOff)});
    auto port = MakePort(30s);
    ASSERT_TRUE(port->Open(phone.PortPath().c_str()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->SendSms("00", kNumber.c_str(), "Hello", 0), SendResult::Sent);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the wait must not run to its time-out";
    port.reset();
    EXPECT_EQ(Log(), (std::vector<std::string>{Ansi(kOpened), Ansi(kSending), Ansi(kHungUp), Ansi(kSmsSent)}));
    const auto writes = DialogueWrites(kNumber, "Hello", false);
    EXPECT_EQ(phone.Received(), Joined(writes, writes.size()));
    EXPECT_EQ(phone.DeliveredTexts(), std::vector<std::string>{"Hello"});
}

TEST_F(ComPortTest, SilentPhoneTimesOut)
{
    sim::PhoneSimulator& phone = StartPhone({At(Step::Ate0, FaultKind::Silence)});
    auto port = MakePort(300ms);
    ASSERT_TRUE(port->Open(phone.PortPath().c_str()));
    ASSERT_TRUE(port->Write(kEchoOff));
    EXPECT_EQ(port->WaitForResponse({}, kReplyPatience).end, WaitOutcome::End::Silent);
}

TEST_F(ComPortTest, CloseEndsTheReceiveThreadPromptly)
{
    sim::PhoneSimulator& phone = StartPhone({At(Step::Any, FaultKind::Silence)});
    auto port = MakePort();
    ASSERT_TRUE(port->Open(phone.PortPath().c_str()));
    ASSERT_TRUE(port->Write(kEchoOff));
    const auto start = std::chrono::steady_clock::now();
    port.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(ComPortTest, PortIsExclusiveUntilClosed)
{
    sim::PhoneSimulator& phone = StartPhone();
    auto first = MakePort();
    ASSERT_TRUE(first->Open(phone.PortPath().c_str()));
    auto second = MakePort();
    EXPECT_FALSE(second->Open(phone.PortPath().c_str()));
    const auto log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].rfind(Ansi(kOpenFailed + phone.PortPath() + " Error="), 0), 0u) << log[1];
    first.reset();
    auto third = MakePort();
    EXPECT_TRUE(third->Open(phone.PortPath().c_str()));
}

// A probe's port closed while its receive thread is reading a flood: the
// line comes back as another program left it, the port is free for the
// next run at once, and the probe has logged nothing, even with a file.
TEST_F(ComPortTest, ProbeClosedWhileReadingLeavesTheLineAsFoundAndLogsNothing)
{
    sim::Fault flood = At(Step::Any, FaultKind::Flood);
    flood.count = 10000000; // still coming at the close
    sim::PhoneSimulator& phone = StartPhone({flood});
    const int other = open(phone.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    termios found{};
    ASSERT_EQ(tcgetattr(other, &found), 0);
    found.c_lflag |= ICANON | ECHO;
    cfsetospeed(&found, B19200);
    ASSERT_EQ(tcsetattr(other, TCSANOW, &found), 0);
    ASSERT_EQ(tcgetattr(other, &found), 0);

    CComPort probe(kShortReplyTimeout, PortUse::Probe);
    probe.m_log.m_hFile = m_log.m_hFile;
    ASSERT_TRUE(probe.Open(phone.PortPath().c_str()));
    ASSERT_TRUE(probe.Write("AT\r"));
    WaitOutcome outcome;
    for (int look = 0; look < 50 && !outcome.heard; ++look)
        outcome = probe.WaitForResponse({}, 100ms);
    EXPECT_TRUE(outcome.heard);
    EXPECT_EQ(outcome.end, WaitOutcome::End::Silent);
    probe.Close();

    termios after{};
    ASSERT_EQ(tcgetattr(other, &after), 0);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&found));
    int exclusive = 1;
    ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    for (const std::string& folder : PortLockFolders())
        EXPECT_NE(access((folder + "/" + PortLockName(phone.SlavePath())).c_str(), F_OK), 0) << folder;
    close(other);
    EXPECT_TRUE(MakePort()->Open(phone.PortPath().c_str()));
    EXPECT_EQ(Log(), std::vector<std::string>{Ansi(kOpened)}) << "the send's port logs, the probe's not";
}

// A line that hangs up under a probe: the wait ends at once with the
// system's reason kept for the survey's verdict, and nothing logged.
TEST_F(ComPortTest, ProbeKeepsTheReasonOfAHangUpAndLogsNothing)
{
    sim::PhoneSimulator& phone = StartPhone({At(Step::Any, FaultKind::HangUp)});
    CComPort probe(kShortReplyTimeout, PortUse::Probe);
    probe.m_log.m_hFile = m_log.m_hFile;
    ASSERT_TRUE(probe.Open(phone.PortPath().c_str()));
    ASSERT_TRUE(probe.Write("AT\r"));
    EXPECT_EQ(probe.WaitForResponse({}, kReplyPatience).end, WaitOutcome::End::PortFailed);
    EXPECT_EQ(probe.LineError(), EIO);
    probe.Close();
    EXPECT_EQ(Log(), std::vector<std::string>{});
}

size_t OpenDescriptors()
{
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

struct OpenFailureCase {
    const char* name;
    std::string path; // "@" stands for a regular file in the test's folder
    std::string line;
};

class OpenFailure : public ComPortTest, public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(OpenFailure, LogsWhyAndKeepsNoDescriptor)
{
    std::string path = GetParam().path;
    if (path == "@") {
        path = m_folder.Path() + "/plain-file";
        close(open(path.c_str(), O_CREAT | O_WRONLY, 0644));
    }
    const size_t before = OpenDescriptors();
    {
        auto port = MakePort();
        EXPECT_FALSE(port->Open(path.c_str()));
    }
    EXPECT_EQ(OpenDescriptors(), before);
    std::string line = GetParam().line;
    if (const auto at = line.find("%s"); at != std::string::npos)
        line.replace(at, 2, path);
    EXPECT_EQ(Log(), std::vector<std::string>{Ansi(line)});
}

INSTANTIATE_TEST_SUITE_P(
    Devices, OpenFailure,
    // clang-format off
    ::testing::Values(
        OpenFailureCase{"NoSuchDevice", "/dev/ttyNoSuchPort", kOpenFailed + "%s Error=No such file or directory"},
        OpenFailureCase{"NoSuchFolder", "COM4", kOpenFailed + "%s Error=No such file or directory"},
        OpenFailureCase{"DevNull", "/dev/null", kNotASerialLine},
        OpenFailureCase{"RegularFile", "@", kNotASerialLine}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& info) { return std::string(info.param.name); });

} // namespace
  // clang-format on
