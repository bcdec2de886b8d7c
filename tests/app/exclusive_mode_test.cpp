// A line that another program holds in exclusive mode (TIOCEXCL) is never
// written to by a root run that cannot see that program: one in a PID
// namespace of its own, one that reads a /proc mounted with hidepid, one
// without CAP_SYS_PTRACE while the holder is another user's. Each ends with
// exit 3 and says why the holder could not be seen; the holder's mode is
// still on the line afterwards. The same run that sees every process finds
// the holder itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

constexpr int kNobody = 65534;

// Mounts a /proc that hides other users' processes in a mount namespace of
// the run's own, then runs the command ($0) with its arguments.
const char kHidePid[] = "mount -t proc -o hidepid=2 proc /proc && exec \"$0\" \"$@\"";

struct UnseenRow {
    const char* name;
    std::vector<std::string> launcher; // the command goes after it, with its arguments
    const char* why;                   // the log's reason; empty: the holder is seen
};

// clang-format off
const UnseenRow kRows[] = {
    {"OwnPidNamespace", {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc"},
     "запуск идёт в своём пространстве PID (контейнер, unshare), процессы системы ему не видны"},
    {"HiddenProcesses", {"/usr/bin/unshare", "--mount", "--propagation", "private", "/usr/bin/setpriv",
                         "--inh-caps=-sys_ptrace", "--bounding-set=-sys_ptrace", "/bin/sh", "-c", kHidePid},
     "/proc смонтирован с hidepid, процессы других пользователей скрыты"},
    {"NoRightToReadDescriptors", {"/usr/bin/setpriv", "--inh-caps=-sys_ptrace", "--bounding-set=-sys_ptrace"},
     "нет права читать открытые файлы процессов других пользователей (нужен root с CAP_SYS_PTRACE)"},
    {"SeesEveryProcess", {}, ""},
};
// clang-format on

bool InExclusiveMode(const std::string& line)
{
    const int fd = open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int exclusive = 0;
    const bool set = fd >= 0 && ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    if (fd >= 0)
        close(fd);
    return set;
}

class UnseenHolder : public ::testing::TestWithParam<UnseenRow> {};

TEST_P(UnseenHolder, KeepsThePortAndItsExclusiveMode)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a run past another's exclusive mode, another user and namespaces need root";
    const UnseenRow& row = GetParam();
    auto phone = StartedPhone();
    const int line = open(phone->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(line, 0);
    ASSERT_EQ(ioctl(line, TIOCEXCL), 0);
    const pid_t holder = ProgramHoldingOnly(line, kNobody);
    close(line);
    ASSERT_GT(holder, 0);

    TempDir folder;
    const std::string exe = CopyExecutable(RIVAZIVOV_QUICK_EXE, folder.Path());
    std::vector<std::string> call = row.launcher;
    for (const std::string& arg : {exe, phone->PortPath(), kNumber, std::string("Hi")})
        call.push_back(arg);
    const CommandResult result = RunCommand(call.front(), std::vector<std::string>(call.begin() + 1, call.end()),
                                            folder.Path(), 30s, "", {"LC_ALL=C.UTF-8"});
    const bool stillExclusive = InExclusiveMode(phone->SlavePath());
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    if (FilesIn(folder.Path()).size() < 2)
        GTEST_SKIP() << "the system does not let the test arrange it: " << result.standardError;

    EXPECT_EQ(result.exitCode, kExitPortUnusable) << result.standardOutput;
    EXPECT_EQ(phone->Received(), "");
    EXPECT_TRUE(stillExclusive) << "the holder's mode was cleared";
    const std::vector<std::string> log = LogTexts(folder.Path());
    if (*row.why == '\0') {
        ASSERT_EQ(log.size(), 5u) << ::testing::PrintToString(log);
        EXPECT_EQ(log[1], Ansi(OpenFailed(phone->PortPath(),
                                          "порт занят другой программой (PID " + std::to_string(holder) + ")")));
        EXPECT_EQ(log[3].rfind(Ansi("Порт занят: "), 0), 0u) << log[3];
        return;
    }
    EXPECT_EQ(log, AnsiLines({kStart, OpenFailed(phone->PortPath(), "Device or resource busy"), kCannotStart,
                              std::string("Порт в монопольном режиме (TIOCEXCL) у программы, которую этот запуск не "
                                          "может увидеть: ") +
                                  row.why + ". Закройте её или укажите другой порт",
                              kPortsHint}));
}

INSTANTIATE_TEST_SUITE_P(Views, UnseenHolder, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<UnseenRow>& info) { return info.param.name; });

} // namespace
