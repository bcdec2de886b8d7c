// Runs of the command that want the same phone at once take turns: each
// waits for those that came first, says so once with the holder's process
// id, and sends in its turn. A holder that dies (even by SIGKILL) frees the
// port; a waiting run ends on a signal or at its --wait bound; a port that
// another program holds ends the run at once; a queue file that cannot be
// used is said once, and the runs still wait for the port without it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/port_lock.h"
#include "platform/port_queue.h"
#include "platform/serial_ports.h"
#include "sim/phone_simulator.h"
#include "tests/support/background_run.h"
#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using sim::FaultKind;
using sim::Step;

std::vector<std::string> SendArgs(const sim::PhoneSimulator& phone, const std::string& text,
                                  std::vector<std::string> options = {})
{
    for (const std::string& arg : {phone.PortPath(), kNumber, text})
        options.push_back(arg);
    return options;
}

std::unique_ptr<sim::PhoneSimulator> PhoneWith(std::vector<sim::Fault> faults)
{
    return StartedPhone(std::move(faults));
}

sim::Fault Once(sim::Fault fault)
{
    fault.times = 1;
    return fault;
}

// A phone that answers neither the first run's ATE0 nor the line that
// recovers a phone from text entry: that run holds the port until it is
// ended (its 60 s reply time-out), however slowly the others start.
sim::Fault HolderUnanswered()
{
    sim::Fault fault = At(Step::Ate0, FaultKind::Silence);
    fault.times = 2;
    return fault;
}

// The first run holds the phone (its first command unanswered); each later
// one is started once the one before it has said that it waits, naming the
// holder. Among the waiting, one is interrupted by SIGINT and one killed;
// then the holder is ended by SIGTERM and the phone refuses the next one's
// message: the others still send, in the order they came.
TEST(PortQueue, BurstSendsEveryMessageInArrivalOrder)
{
    auto phone = PhoneWith({HolderUnanswered(), Once(At(Step::Pdu, FaultKind::CmsError, 330))});
    constexpr int kRuns = 7;
    constexpr int kHolder = 0, kRefused = 1, kInterrupted = 3, kKilled = 5;
    std::vector<std::unique_ptr<BackgroundRun>> runs;
    int holder = 0;
    for (int i = 0; i < kRuns; ++i) {
        const char* exe = i == kHolder ? RIVAZIVOV_EXE : RIVAZIVOV_QUICK_EXE;
        runs.push_back(std::make_unique<BackgroundRun>(exe, SendArgs(*phone, "m" + std::to_string(i))));
        if (i == kHolder) {
            ASSERT_TRUE(runs[0]->Logged(kSending));
            holder = runs[0]->Pid();
        } else {
            ASSERT_TRUE(runs.back()->Logged(QueueWaitLine(holder))) << i;
        }
    }
    runs[kInterrupted]->Signal(SIGINT);
    runs[kKilled]->Signal(SIGKILL);
    EXPECT_EQ(runs[kInterrupted]->Result().exitCode, kExitSignalBase + SIGINT);
    EXPECT_EQ(runs[kInterrupted]->Log(),
              AnsiLines({kStart, QueueWaitLine(holder), InterruptedLine("сигналом SIGINT")}));
    EXPECT_EQ(runs[kKilled]->Result().signal, SIGKILL);
    runs[kHolder]->Signal(SIGTERM);
    EXPECT_EQ(runs[kHolder]->Result().exitCode, kExitSignalBase + SIGTERM);
    EXPECT_EQ(runs[kRefused]->Result().exitCode, kExitRefused);
    std::vector<std::string> sent;
    for (int i = kRefused + 1; i < kRuns; ++i) {
        if (i == kInterrupted || i == kKilled)
            continue;
        EXPECT_EQ(runs[i]->Result().exitCode, kSent) << i;
        EXPECT_EQ(runs[i]->Log(), AnsiLines({kStart, QueueWaitLine(holder), kOpened, kSending, kSmsSent})) << i;
        sent.push_back("m" + std::to_string(i));
    }
    EXPECT_EQ(phone->DeliveredTexts(), sent);
}

// A holder killed by SIGKILL leaves its lock file, its exclusive mode and
// its place in the queue behind; the waiting run finds all three stale.
TEST(PortQueue, HolderKilledFreesThePort)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the killed run's exclusive mode stays on the line: only root may open it then";
    if (SearchPortHolders({}).blindSpot != HolderBlindSpot::None)
        GTEST_SKIP() << "some process's open files are out of this root's view: no exclusive mode is stale here";
    auto phone = PhoneWith({HolderUnanswered()});
    BackgroundRun holder(RIVAZIVOV_EXE, SendArgs(*phone, "first"));
    ASSERT_TRUE(holder.Logged(kSending));
    BackgroundRun waiting(RIVAZIVOV_QUICK_EXE, SendArgs(*phone, "second"));
    ASSERT_TRUE(waiting.Logged(QueueWaitLine(holder.Pid())));
    holder.Signal(SIGKILL);
    EXPECT_EQ(holder.Result().signal, SIGKILL);
    const CommandResult result = waiting.Result();
    EXPECT_EQ(result.exitCode, kSent);
    EXPECT_EQ(waiting.Log(), AnsiLines({kStart, QueueWaitLine(holder.Pid()), kOpened, kSending, kSmsSent}));
    EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{"second"});
}

// While one run holds the phone: a waiting run ends on SIGTERM or SIGQUIT
// with its line and 128 + n; --wait 0 ends at once with exit 3 naming the
// holder; a short --wait ends with exit 3 when it has passed. The holder,
// ended in turn, leaves the phone usable for the next.
TEST(PortQueue, WaitingRunsEndAsTold)
{
    auto phone = PhoneWith({HolderUnanswered()});
    BackgroundRun holder(RIVAZIVOV_EXE, SendArgs(*phone, "held"));
    ASSERT_TRUE(holder.Logged(kSending));
    const int pid = holder.Pid();
    const std::string port = phone->PortPath();

    for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGQUIT, "SIGQUIT"}}) {
        BackgroundRun signalled(RIVAZIVOV_QUICK_EXE, SendArgs(*phone, "signalled"));
        ASSERT_TRUE(signalled.Logged(QueueWaitLine(pid))) << name;
        signalled.Signal(signal);
        EXPECT_EQ(signalled.Result().exitCode, kExitSignalBase + signal) << name;
        EXPECT_EQ(signalled.Log(),
                  AnsiLines({kStart, QueueWaitLine(pid), InterruptedLine(std::string("сигналом ") + name)}));
    }

    BackgroundRun impatient(RIVAZIVOV_QUICK_EXE, SendArgs(*phone, "impatient", {"--wait", "0"}));
    EXPECT_EQ(impatient.Result().exitCode, kExitPortUnusable);
    EXPECT_EQ(impatient.Log(),
              AnsiLines({kStart, OpenFailed(port, "порт занят другой программой (PID " + std::to_string(pid) + ")"),
                         kCannotStart}));

    BackgroundRun bounded(RIVAZIVOV_QUICK_EXE, SendArgs(*phone, "bounded", {"--wait=1"}));
    EXPECT_EQ(bounded.Result().exitCode, kExitPortUnusable);
    EXPECT_EQ(bounded.Log(), AnsiLines({kStart, QueueWaitLine(pid),
                                        OpenFailed(port, "порт занят другой программой (PID " + std::to_string(pid) +
                                                             "): очередь не подошла за 1 с"),
                                        kCannotStart}));

    holder.Signal(SIGTERM);
    EXPECT_EQ(holder.Result().exitCode, kExitSignalBase + SIGTERM);
    BackgroundRun next(RIVAZIVOV_QUICK_EXE, SendArgs(*phone, "next"));
    EXPECT_EQ(next.Result().exitCode, kSent);
    EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{"next"});
}

// Another program with the line open in exclusive mode: no queue of ours
// holds it, so the run ends at once, whatever its --wait.
TEST(PortQueue, PortHeldByAnotherProgramEndsTheRunAtOnce)
{
    auto phone = PhoneWith({});
    const int line = open(phone->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(line, 0);
    ASSERT_EQ(ioctl(line, TIOCEXCL), 0);
    const pid_t program = ProgramHoldingOnly(line);
    ASSERT_GT(program, 0);
    BackgroundRun run(RIVAZIVOV_QUICK_EXE, SendArgs(*phone, "Hi"));
    const CommandResult result = run.Result();
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    ioctl(line, TIOCNXCL);
    close(line);
    EXPECT_EQ(result.exitCode, kExitPortUnusable);
    const auto log = run.Log();
    // Start, the failed open, the line that the run cannot go on, who holds
    // the port, where to look.
    ASSERT_EQ(log.size(), 5u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[1].rfind(Ansi(OpenFailed(phone->PortPath(), "")), 0), 0u) << log[1];
    EXPECT_EQ(log[3].rfind(Ansi("Порт занят"), 0), 0u) << log[3];
    EXPECT_EQ(log[4], Ansi(kPortsHint));
    EXPECT_EQ(phone->Received(), "");
}

// What may stand where the queue file belongs in a shared folder: none of
// it is opened or followed; the run says once why it goes without a queue,
// and sends as it would without one. A queue file the run makes itself is
// the port's group's alone, whatever the umask.
TEST(PortQueue, QueueFileThatCannotBeUsedIsSaidOnce)
{
    namespace fs = std::filesystem;
    struct Planted {
        const char* name;
        void (*plant)(const fs::path& where, const fs::path& folder);
        const char* why; // empty: the queue works
    };
    const Planted kPlanted[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}, ""},
        {"fifo", [](const fs::path& where, const fs::path&) { ASSERT_EQ(mkfifo(where.c_str(), 0666), 0); },
         kNotAQueueFile.c_str()},
        {"folder", [](const fs::path& where, const fs::path&) { fs::create_directory(where); }, "Is a directory"},
        {"link",
         [](const fs::path& where, const fs::path& folder) {
             std::ofstream(folder / "target") << "keep";
             fs::create_symlink(folder / "target", where);
         },
         kNotAQueueFile.c_str()},
    };
    for (const Planted& planted : kPlanted) {
        TempDir folder;
        auto phone = PhoneWith({});
        const fs::path queue =
            fs::path(folder.Path()) / ("rivazivov-" + PortLockName(phone->SlavePath()).substr(5) + ".queue");
        planted.plant(queue, folder.Path());
        const mode_t mask = umask(077);
        BackgroundRun run(RIVAZIVOV_QUICK_EXE, SendArgs(*phone, "Hi"),
                          {std::string(kQueueFolderVariable) + "=" + folder.Path()});
        EXPECT_EQ(run.Result().exitCode, kSent) << planted.name;
        umask(mask);
        EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{"Hi"}) << planted.name;
        std::vector<std::string> log{kStart, kOpened, kSending, kSmsSent};
        if (*planted.why)
            log.insert(log.begin() + 1, QueueTroubleLine(planted.why, queue.string()));
        EXPECT_EQ(run.Log(), AnsiLines(log)) << planted.name;
        if (planted.name == std::string("nothing")) {
            struct stat made {
            }, device{};
            ASSERT_EQ(lstat(queue.c_str(), &made), 0);
            ASSERT_EQ(stat(phone->SlavePath().c_str(), &device), 0);
            EXPECT_TRUE(S_ISREG(made.st_mode));
            EXPECT_EQ(made.st_mode & 0777, 0660u);
            if (geteuid() == 0) {
                EXPECT_EQ(made.st_gid, device.st_gid);
            }
        }
        if (planted.name == std::string("link")) {
            EXPECT_EQ(ReadFile((fs::path(folder.Path()) / "target").string()), "keep");
        }
    }
}

// A queue that cannot be used still has the run wait its turn: while an
// earlier run holds the phone, the next one says why it goes without a
// queue, waits within its --wait, and sends once the holder has ended.
TEST(PortQueue, WithoutAQueueTheRunStillWaitsItsTurn)
{
    TempDir folder;
    auto phone = PhoneWith({HolderUnanswered()});
    const std::string queue = folder.Path() + "/rivazivov-" + PortLockName(phone->SlavePath()).substr(5) + ".queue";
    ASSERT_EQ(mkfifo(queue.c_str(), 0666), 0);
    const std::vector<std::string> env{std::string(kQueueFolderVariable) + "=" + folder.Path()};
    BackgroundRun holder(RIVAZIVOV_EXE, SendArgs(*phone, "held"), env);
    ASSERT_TRUE(holder.Logged(kSending));
    // The same program as the holder: another one's hold is not waited for.
    BackgroundRun waiting(RIVAZIVOV_EXE, SendArgs(*phone, "next", {"--wait", "30"}), env);
    ASSERT_TRUE(waiting.Logged(QueueTroubleLine(kNotAQueueFile, queue)));
    holder.Signal(SIGTERM);
    EXPECT_EQ(holder.Result().exitCode, kExitSignalBase + SIGTERM);
    EXPECT_EQ(waiting.Result().exitCode, kSent);
    EXPECT_EQ(waiting.Log(), AnsiLines({kStart, QueueTroubleLine(kNotAQueueFile, queue), kOpened, kSending, kSmsSent}));
    EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{"next"});
}

// Without a queue a run cannot tell who holds the port it finds taken at
// its open (another run may have taken it between the look and the open):
// it tries again within its --wait, says so once when the wait runs out,
// and sends once the holder lets go.
TEST(PortQueue, WithoutAQueueAPortFoundHeldIsTriedAgainWithinTheWait)
{
    TempDir folder;
    auto phone = PhoneWith({});
    const std::string queue = folder.Path() + "/rivazivov-" + PortLockName(phone->SlavePath()).substr(5) + ".queue";
    ASSERT_EQ(mkfifo(queue.c_str(), 0666), 0);
    const std::vector<std::string> env{std::string(kQueueFolderVariable) + "=" + folder.Path()};
    // The lock every run takes, held by a program that is no run.
    const int line = open(phone->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(line, 0);
    ASSERT_EQ(flock(line, LOCK_EX | LOCK_NB), 0);
    const pid_t holder = ProgramHoldingOnly(line);
    close(line);
    ASSERT_GT(holder, 0);

    BackgroundRun bounded(RIVAZIVOV_QUICK_EXE, SendArgs(*phone, "bounded", {"--wait=1"}), env);
    const CommandResult ended = bounded.Result();
    EXPECT_EQ(ended.exitCode, kExitPortUnusable);
    EXPECT_GE(ended.wall, std::chrono::seconds(1)) << "tried again for its --wait";
    const auto log = bounded.Log();
    ASSERT_GE(log.size(), 4u) << ::testing::PrintToString(log);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 2),
              AnsiLines({kStart, QueueTroubleLine(kNotAQueueFile, queue)}));
    EXPECT_EQ(log[2].rfind(Ansi(OpenFailed(phone->PortPath(), "")), 0), 0u) << log[2];
    EXPECT_EQ(log[3], Ansi(kCannotStart)) << "the busy port said once";

    BackgroundRun waiting(RIVAZIVOV_QUICK_EXE, SendArgs(*phone, "next", {"--wait", "30"}), env);
    ASSERT_TRUE(waiting.Logged(QueueTroubleLine(kNotAQueueFile, queue)));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(waiting.Result().exitCode, kSent);
    EXPECT_EQ(waiting.Log(), AnsiLines({kStart, QueueTroubleLine(kNotAQueueFile, queue), kOpened, kSending, kSmsSent}));
    EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{"next"});
}

} // namespace
