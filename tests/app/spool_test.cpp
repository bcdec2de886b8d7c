// --spool end to end: the call returns at once with the message on disk,
// a sender it started drains the port's spool in order, sets aside what it
// cannot trust, retries what may pass later and gives up what cannot; a
// sender killed at any step leaves every message to be sent, and never
// sends again a part the phone confirmed.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/spool.h"
#include "tests/support/dialogue.h"
#include "tests/support/exclusive_mode.h"
#include "tests/support/run_command.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using sim::FaultKind;
using sim::Step;
namespace fs = std::filesystem;

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = 20s)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The names in the spool ending in suffix, sorted.
std::vector<std::string> Named(const std::string& spool, const std::string& suffix)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(spool, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool LogHoldsStart(const std::string& folder, const std::string& utf8)
{
    for (const std::string& line : LogTexts(folder))
        if (line.rfind(Ansi(utf8), 0) == 0)
            return true;
    return false;
}

// A phone, a folder with the command under test (the Windows build under
// Wine too) and its spool.
struct Spool {
    explicit Spool(std::vector<sim::Fault> faults = {}) : phone(StartedPhone(std::move(faults))) {}
    explicit Spool(sim::Options options) : phone(StartedPhone(std::move(options))) {}
    std::unique_ptr<sim::PhoneSimulator> phone;
    TempDir folder;
    Command command = CommandUnderTest(RIVAZIVOV_QUICK_EXE, folder.Path());
    std::string spool = folder.Path() + "/spool";
    std::string port = PortName(phone->PortPath());
    std::string key = SpoolPortKey(port);

    std::vector<std::string> Environment() const
    {
        return {"LC_ALL=C.UTF-8", "RIVAZIVOV_SPOOL_DIR=" + PathName(spool)};
    }
    CommandResult Run(std::vector<std::string> args) const
    {
        return RunCommand(command, args, folder.Path(), 60s, "", Environment());
    }
    // The Linux build, signalled by alongside while it runs.
    CommandResult RunSignalled(std::vector<std::string> args, const std::function<void(int)>& alongside) const
    {
        args.insert(args.begin(), command.leadingArgs.begin(), command.leadingArgs.end());
        return RunCommand(command.program, args, folder.Path(), 60s, "", Environment(), StandardOutput::Captured,
                          alongside);
    }
    CommandResult Queue(const std::string& text, std::vector<std::string> options = {}) const
    {
        options.insert(options.begin(), "--spool");
        options.insert(options.end(), {port, kNumber, text});
        return Run(options);
    }
    bool Drained(size_t delivered) const
    {
        return WaitUntil([&] { return phone->DeliveredTexts().size() >= delivered && Named(spool, ".sms").empty(); });
    }
    // The file of the one waiting message.
    std::string Waiting() const
    {
        const std::vector<std::string> names = Named(spool, ".sms");
        return names.size() == 1 ? ReadFile(spool + "/" + names[0]) : std::string();
    }
};

// Holds the port's sender lock as a running sender would: a spooling call
// then starts none, and the test starts its own.
class HeldLock {
public:
    explicit HeldLock(const Spool& spool)
    {
        mkdir(spool.spool.c_str(), 0775);
        m_fd = open((spool.spool + "/" + spool.key + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (m_fd < 0 || fcntl(m_fd, F_OFD_SETLK, &whole) != 0)
            throw std::runtime_error("the sender's lock could not be taken");
    }
    ~HeldLock() { Release(); }
    void Release()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

TEST(Spool, TheCallReturnsAtOnceAndTheSenderSendsEveryMessageInOrder)
{
    sim::Fault slow = At(Step::Pdu, FaultKind::LateReply);
    slow.delayMs = 200;
    Spool spool({slow});
    std::vector<std::string> texts;
    for (int i = 1; i <= 5; ++i) {
        texts.push_back("Alert " + std::to_string(i));
        const CommandResult result = spool.Queue(texts.back());
        ASSERT_EQ(result.exitCode, kSent) << result.standardOutput;
        EXPECT_FALSE(result.timedOut);
    }
    ASSERT_TRUE(spool.Drained(texts.size()));
    EXPECT_EQ(spool.phone->DeliveredTexts(), texts);
    EXPECT_TRUE(LogHoldsStart(spool.folder.Path(), "СМС поставлена в очередь на отправку: "));
    EXPECT_TRUE(Named(spool.spool, ".failed").empty());
}

TEST(Spool, ABadCallIsRefusedAndNothingIsSpooled)
{
    Spool spool;
    EXPECT_EQ(spool.Run({"--spool", spool.port, "89210000000", "Hi"}).exitCode, kExitBadCall);
    EXPECT_TRUE(Named(spool.spool, ".sms").empty());
}

TEST(Spool, ASpoolThatCannotBeWrittenSaysWhereAndWhy)
{
    Spool spool;
    std::ofstream(spool.folder.Path() + "/file") << "x";
    const std::string folder = spool.folder.Path() + "/file/spool";
    const CommandResult result = RunCommand(spool.command, {"--spool", spool.port, kNumber, "Hi"}, spool.folder.Path(),
                                            30s, "", {"LC_ALL=C.UTF-8", "RIVAZIVOV_SPOOL_DIR=" + PathName(folder)});
    EXPECT_EQ(result.exitCode, kExitNotSpooled);
    EXPECT_TRUE(
        LogHoldsStart(spool.folder.Path(), "Не удалось поставить СМС в очередь: папка " + PathName(folder) + ": "));
}

// 200 calls at once, in waves of as many as the machine starts side by
// side: every call spools, the senders they start sort out which of them
// drains the spool, and every message goes exactly once.
TEST(Spool, TwoHundredCallsAtOnceAreEachSentOnce)
{
    constexpr int kCalls = 200;
    constexpr int kAtOnce = 25;
    Spool spool;
    std::vector<std::string> texts;
    for (int i = 0; i < kCalls; ++i)
        texts.push_back("Alert " + std::to_string(i));
    std::vector<int> codes(kCalls, -1);
    for (int first = 0; first < kCalls; first += kAtOnce) {
        std::vector<std::thread> callers;
        for (int i = first; i < std::min(kCalls, first + kAtOnce); ++i)
            callers.emplace_back([&, i] { codes[i] = spool.Queue(texts[i]).exitCode; });
        for (std::thread& caller : callers)
            caller.join();
    }
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kSent), kCalls);
    ASSERT_TRUE(WaitUntil([&] { return spool.Drained(kCalls); }, 120s));
    std::vector<std::string> delivered = spool.phone->DeliveredTexts();
    EXPECT_EQ(spool.phone->Submits().size(), static_cast<size_t>(kCalls));
    std::sort(delivered.begin(), delivered.end());
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(delivered, texts);
}

// A disk that fills up while the message is written (here a file size
// limit: the same failed write): exit 10 with the reason, and nothing, not
// even the temporary file, left in the spool.
TEST(Spool, AFullDiskLeavesNothingBehind)
{
    Spool spool;
    fs::create_directory(spool.spool);
    std::vector<std::string> args{"-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\" \"$@\"", spool.command.program};
    args.insert(args.end(), spool.command.leadingArgs.begin(), spool.command.leadingArgs.end());
    args.insert(args.end(), {"--spool", spool.port, kNumber, std::string(600, 'x')});
    const CommandResult result = RunCommand("/bin/sh", args, spool.folder.Path(), 30s, "", spool.Environment());
    EXPECT_EQ(result.exitCode, kExitNotSpooled) << result.standardOutput;
    EXPECT_TRUE(LogHoldsStart(spool.folder.Path(),
                              "Не удалось поставить СМС в очередь: папка " + PathName(spool.spool) + ": "));
    EXPECT_TRUE(fs::is_empty(spool.spool));
}

// Planted under names that sort before the real message: each is set aside
// with its reason, none is followed or waited on, and the real one goes.
TEST(Spool, PlantedFilesAreSetAsideAndNeverHoldTheRest)
{
    Spool spool;
    fs::create_directory(spool.spool);
    const std::string stem = spool.spool + "/" + spool.key + ".20000101-000000-000000-";
    const std::string victim = spool.folder.Path() + "/victim";
    std::ofstream(victim) << "untouched\n";
    fs::create_symlink(victim, stem + "1.sms");
    ASSERT_EQ(mkfifo((stem + "2.sms").c_str(), 0666), 0);
    fs::create_directory(stem + "3.sms");
    std::ofstream(stem + "4.sms") << std::string(300 * 1024, 'x');
    std::ofstream(stem + "5.sms") << "rivazivov-spool 1\nport zz\n";
    fs::create_hard_link(victim, stem + "6.sms");
    ASSERT_EQ(spool.Queue("Real").exitCode, kSent);
    ASSERT_TRUE(spool.Drained(1));
    EXPECT_EQ(spool.phone->DeliveredTexts(), std::vector<std::string>{"Real"});
    EXPECT_EQ(Named(spool.spool, ".bad").size(), 6u);
    EXPECT_EQ(ReadFile(victim), "untouched\n");
    EXPECT_TRUE(LogHoldsStart(spool.folder.Path(), "Файл очереди " + spool.key + ".20000101-000000-000000-5.sms"));
}

TEST(Spool, ATemporaryRefusalIsTriedAgainAfterAPause)
{
    sim::Fault busy = At(Step::Pdu, FaultKind::CmsError, 332);
    busy.times = 1;
    Spool spool({busy});
    ASSERT_EQ(spool.Queue("Later").exitCode, kSent);
    ASSERT_TRUE(spool.Drained(1));
    EXPECT_EQ(spool.phone->DeliveredTexts(), std::vector<std::string>{"Later"});
    EXPECT_TRUE(LogHoldsStart(spool.folder.Path(), "СМС ")); // queued
    bool paused = false;
    for (const std::string& line : LogTexts(spool.folder.Path()))
        paused = paused || line.find(Ansi("Следующая попытка через 5 с")) != std::string::npos;
    EXPECT_TRUE(paused);
}

// A permanent refusal is given up, listed, and sent again on request; a
// failed message can be removed.
TEST(Spool, APermanentRefusalIsSetAsideUntilRetried)
{
    sim::Fault refused = At(Step::Pdu, FaultKind::CmsError, 500);
    refused.times = 2;
    Spool spool({refused});
    ASSERT_EQ(spool.Queue("First").exitCode, kSent);
    ASSERT_TRUE(WaitUntil([&] { return Named(spool.spool, ".failed").size() == 1; }));
    ASSERT_EQ(spool.Queue("Second").exitCode, kSent);
    ASSERT_TRUE(WaitUntil([&] { return Named(spool.spool, ".failed").size() == 2; }));
    const std::vector<std::string> failed = Named(spool.spool, ".failed");
    const auto idOf = [&](const std::string& name) {
        return name.substr(spool.key.size() + 1, name.size() - spool.key.size() - 1 - 7);
    };
    const CommandResult listed = spool.Run({"spool"});
    EXPECT_EQ(listed.exitCode, kSent);
    EXPECT_NE(listed.standardOutput.find(idOf(failed[0]) + "  не отослана"), std::string::npos)
        << listed.standardOutput;
    EXPECT_EQ(spool.Run({"spool", "--remove", idOf(failed[1])}).exitCode, kSent);
    EXPECT_EQ(spool.Run({"spool", "--retry", idOf(failed[0])}).exitCode, kSent);
    ASSERT_TRUE(spool.Drained(1));
    EXPECT_EQ(spool.phone->DeliveredTexts(), std::vector<std::string>{"First"});
    EXPECT_TRUE(Named(spool.spool, ".failed").empty());
    EXPECT_EQ(spool.Run({"spool", "--retry", "nosuch"}).exitCode, kExitBadCall);
}

// The ids of the waiting messages, oldest first.
std::vector<std::string> WaitingIds(const Spool& spool)
{
    std::vector<std::string> ids;
    for (const std::string& name : Named(spool.spool, ".sms"))
        ids.push_back(name.substr(spool.key.size() + 1, name.size() - spool.key.size() - 1 - 4));
    return ids;
}

// The index of the first log line that starts with utf8; -1: none.
long LogLineAt(const std::string& folder, const std::string& utf8)
{
    const std::vector<std::string> log = LogTexts(folder);
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].rfind(Ansi(utf8), 0) == 0)
            return static_cast<long>(i);
    return -1;
}

sim::Options LateReports(int lateMs, std::vector<int> statuses = {0x00})
{
    sim::Options options;
    options.reports.statuses = std::move(statuses);
    options.reports.lateMs = lateMs;
    return options;
}

// Reports come seconds after their sends: the next messages go meanwhile,
// each report is matched to its message as it comes, and one that never
// comes is given up at its wait.
TEST(Spool, ReportsAreAwaitedWhileTheNextMessagesGo)
{
    Spool spool(LateReports(2000));
    HeldLock lock(spool);
    for (const char* text : {"One", "Two", "Three"})
        ASSERT_EQ(spool.Queue(text, {"--report=60"}).exitCode, kSent);
    const std::vector<std::string> ids = WaitingIds(spool);
    ASSERT_EQ(ids.size(), 3u);
    lock.Release();
    EXPECT_EQ(spool.Run({"spool", "--send", spool.port}).exitCode, kSent);
    EXPECT_EQ(spool.phone->DeliveredTexts(), (std::vector<std::string>{"One", "Two", "Three"}));
    const std::string& folder = spool.folder.Path();
    for (const std::string& id : ids)
        EXPECT_GE(LogLineAt(folder, "СМС " + id + " доставлена получателю в "), 0) << id;
    EXPECT_LT(LogLineAt(folder, "СМС " + ids[2] + " из очереди отослана, ожидается отчёт о доставке"),
              LogLineAt(folder, "СМС " + ids[0] + " доставлена получателю в "));
    EXPECT_TRUE(Named(spool.spool, ".sms").empty());
}

TEST(Spool, AReportThatNeverComesIsGivenUpAtItsWait)
{
    Spool spool(LateReports(0, {}));
    HeldLock lock(spool);
    ASSERT_EQ(spool.Queue("Unknown", {"--report=1"}).exitCode, kSent);
    const std::vector<std::string> ids = WaitingIds(spool);
    lock.Release();
    EXPECT_EQ(spool.Run({"spool", "--send", spool.port}).exitCode, kSent);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_GE(LogLineAt(spool.folder.Path(), "Отчёт о доставке СМС " + ids[0] + " не получен за 1 с"), 0);
    EXPECT_EQ(spool.phone->Submits().size(), 1u);
}

// Reports stored on the phone (ds 2): another program's stay as found,
// this message's is deleted once read.
TEST(Spool, OnlyItsOwnStoredReportIsDeleted)
{
    sim::Options options = LateReports(0);
    options.reports.refusedDs = {1};
    options.reports.othersStored = 3; // indexes 1-3 another program's, 4 ours
    Spool spool(options);
    HeldLock lock(spool);
    ASSERT_EQ(spool.Queue("Stored", {"--report=10"}).exitCode, kSent);
    const std::vector<std::string> ids = WaitingIds(spool);
    lock.Release();
    EXPECT_EQ(spool.Run({"spool", "--send", spool.port}).exitCode, kSent);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_GE(LogLineAt(spool.folder.Path(), "СМС " + ids[0] + " доставлена получателю в "), 0);
    const std::string received = spool.phone->Received();
    for (const char* other : {"AT+CMGD=1\r", "AT+CMGD=2\r", "AT+CMGD=3\r"})
        EXPECT_EQ(received.find(other), std::string::npos) << other;
    EXPECT_NE(received.find("AT+CMGD=4\r"), std::string::npos);
}

// A phone that cannot route reports to the line: nothing is awaited, the
// message counts as sent with its delivery unknown.
TEST(Spool, APhoneWithoutReportsHoldsNothing)
{
    sim::Options options = LateReports(0);
    options.reports.refusedDs = {1, 2};
    Spool spool(options);
    HeldLock lock(spool);
    ASSERT_EQ(spool.Queue("Unreported", {"--report=600"}).exitCode, kSent);
    lock.Release();
    const CommandResult sent = spool.Run({"spool", "--send", spool.port});
    EXPECT_EQ(sent.exitCode, kSent);
    EXPECT_FALSE(sent.timedOut);
    EXPECT_GE(LogLineAt(spool.folder.Path(), "Отчёты о доставке на этом телефоне недоступны"), 0);
    EXPECT_EQ(spool.phone->DeliveredTexts(), std::vector<std::string>{"Unreported"});
    EXPECT_TRUE(Named(spool.spool, ".sms").empty());
}

// A sender killed while it awaits a report: the message went, and a fresh
// sender sends it no more.
TEST(Spool, ASenderKilledInTheReportWaitSendsNothingAgain)
{
    Spool spool(LateReports(60000));
    HeldLock lock(spool);
    ASSERT_EQ(spool.Queue("Once", {"--report"}).exitCode, kSent);
    const std::vector<std::string> ids = WaitingIds(spool);
    ASSERT_EQ(ids.size(), 1u);
    lock.Release();
    const std::string awaiting = "СМС " + ids[0] + " из очереди отослана, ожидается отчёт о доставке";
    const CommandResult killed = spool.RunSignalled({"spool", "--send", spool.port}, [&](int pid) {
        WaitUntil([&] { return LogLineAt(spool.folder.Path(), awaiting) >= 0; });
        kill(pid, SIGKILL);
    });
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_EQ(spool.Run({"spool", "--send", spool.port}).exitCode, kSent);
    EXPECT_EQ(spool.phone->Submits().size(), 1u);
    EXPECT_EQ(spool.phone->DeliveredTexts(), std::vector<std::string>{"Once"});
}

// After a reboot nothing works on the spool: "spool --send" starts a
// sender for each port whose spool holds a message.
TEST(Spool, SendWithoutAPortStartsTheSendersOfWhatWasLeft)
{
    Spool spool;
    HeldLock lock(spool);
    ASSERT_EQ(spool.Queue("Left").exitCode, kSent);
    ASSERT_EQ(spool.Queue("Behind").exitCode, kSent);
    lock.Release();
    EXPECT_EQ(spool.Run({"spool", "--send"}).exitCode, kSent);
    ASSERT_TRUE(spool.Drained(2));
    EXPECT_EQ(spool.phone->DeliveredTexts(), (std::vector<std::string>{"Left", "Behind"}));
}

// A modem that is not there (unplugged, re-plugging) is waited for: the
// message goes once its port is back.
TEST(Spool, AMessageWaitsForItsPortToComeBack)
{
    TempDir folder;
    const Command command = CommandUnderTest(RIVAZIVOV_QUICK_EXE, folder.Path());
    const std::string link = folder.Path() + "/modem";
    const std::vector<std::string> env{"LC_ALL=C.UTF-8", "RIVAZIVOV_SPOOL_DIR=" + PathName(folder.Path() + "/spool")};
    ASSERT_EQ(RunCommand(command, {"--spool", PathName(link), kNumber, "Back"}, folder.Path(), 30s, "", env).exitCode,
              kSent);
    ASSERT_TRUE(WaitUntil([&] {
        for (const std::string& line : LogTexts(folder.Path()))
            if (line.find(Ansi("Следующая попытка через")) != std::string::npos)
                return true;
        return false;
    }));
    sim::Options options;
    options.linkPath = link;
    sim::PhoneSimulator phone(options);
    ASSERT_TRUE(phone.Start());
    EXPECT_TRUE(WaitUntil([&] { return phone.DeliveredTexts() == std::vector<std::string>{"Back"}; }));
}

// A message that cannot go before its age limit is given up with why.
TEST(Spool, AMessageIsGivenUpAtItsAgeLimit)
{
    Spool spool({At(Step::Ate0, FaultKind::Silence)});
    ASSERT_EQ(spool.Queue("Never", {"--spool-for", "3"}).exitCode, kSent);
    ASSERT_TRUE(WaitUntil([&] { return Named(spool.spool, ".failed").size() == 1; }));
    EXPECT_TRUE(spool.phone->DeliveredTexts().empty());
    const std::string failed = ReadFile(spool.spool + "/" + Named(spool.spool, ".failed")[0]);
    EXPECT_NE(failed.find("\nfailed "), std::string::npos) << failed;
}

// SIGKILL of the sender at each step, then a fresh sender: the message is
// sent once, or, in the one window nobody can know (the PDU went, no
// answer yet), again with a line that says so; a part the phone confirmed
// is never sent again.
struct CrashCase {
    const char* name;
    sim::Fault fault;
    std::string text;
    std::string killWhen; // the message's file holds this record
    size_t submits;       // PDUs the phone took over both senders
    const char* line;     // a line the second sender writes (UTF-8 start), or null
};

sim::Fault Late(Step step, int part = 0)
{
    sim::Fault fault = At(step, FaultKind::LateReply);
    fault.delayMs = 3000;
    fault.times = 1;
    fault.part = part;
    return fault;
}

sim::Fault TakenWithoutOk()
{
    sim::Fault fault = At(Step::Pdu, FaultKind::Reply, 0, "\r\n+CMGS: 7\r\n");
    fault.times = 1;
    return fault;
}

const std::string kLong(200, 'a');

// clang-format off
const CrashCase kCrashes[] = {
    {"BeforeThePdu",   Late(Step::Cmgs),   "Crash", "",          1, nullptr},
    {"AfterThePrompt", Late(Step::Pdu),    "Crash", "pdu 1\n",   2, "возможно, уже отослана"},
    {"AfterCmgs",      TakenWithoutOk(),   "Crash", "cmgs 1 7\n", 1, nullptr},
    {"BetweenParts",   Late(Step::Cmgs, 2), kLong,  "cmgs 1 ",   2, nullptr},
};
// clang-format on

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

class SenderKilled : public ::testing::TestWithParam<CrashCase> {};

TEST_P(SenderKilled, LosesNothingAndSendsNoConfirmedPartAgain)
{
    const CrashCase& c = GetParam();
    Spool spool({c.fault});
    HeldLock lock(spool);
    // A reply time-out longer than the wait for the record: "+CMGS" is
    // recorded as it comes, not when its step ends.
    ASSERT_EQ(spool.Queue(c.text, {"--timeout", "60"}).exitCode, kSent);
    lock.Release();
    const CommandResult killed = spool.RunSignalled({"spool", "--send", spool.port}, [&](int pid) {
        WaitUntil([&] {
            return c.killWhen.empty() ? spool.phone->Received().find("AT+CMGS=") != std::string::npos
                                      : spool.Waiting().find(c.killWhen) != std::string::npos;
        });
        kill(pid, SIGKILL);
    });
    EXPECT_EQ(killed.signal, SIGKILL);
    ASSERT_EQ(Named(spool.spool, ".sms").size(), 1u);
    ClearExclusiveMode(spool.phone->SlavePath());
    const CommandResult again = spool.Run({"spool", "--send", spool.port});
    EXPECT_EQ(again.exitCode, kSent);
    EXPECT_TRUE(Named(spool.spool, ".sms").empty());
    EXPECT_EQ(spool.phone->DeliveredTexts().back(), c.text);
    EXPECT_EQ(spool.phone->Submits().size(), c.submits);
    if (c.line) {
        bool said = false;
        for (const std::string& line : LogTexts(spool.folder.Path()))
            said = said || line.find(Ansi(c.line)) != std::string::npos;
        EXPECT_TRUE(said);
    }
}

INSTANTIATE_TEST_SUITE_P(AtEachStep, SenderKilled, ::testing::ValuesIn(kCrashes),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return info.param.name; });

} // namespace
