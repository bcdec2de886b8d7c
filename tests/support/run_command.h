// Running the real executables from tests: a private folder per test, the
// command run there with a time bound, and what it left behind.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder under the system's temp folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

struct CommandResult {
    int exitCode = -1; // -1 when killed by a signal or time-out
    int signal = 0;
    bool timedOut = false;
    std::string standardOutput;
    std::string standardError;
    std::chrono::milliseconds wall{0};
};

// Where the command's standard output goes: captured; a pipe whose reader
// has already ended; closed; or a pipe already full that nobody reads while
// the command runs (its open file left blocking, as a shell leaves it).
enum class StandardOutput { Captured, BrokenPipe, Closed, Full };

// Runs exe with args in workdir, standard input from stdinText (closed after
// it), killing it after timeout. Environment: the caller's, plus extraEnv
// ("NAME=value") entries. alongside, when given, runs on a thread of its own
// with the command's process id while the command runs (to signal it), and
// is waited for before the command is reaped.
CommandResult RunCommand(const std::string& exe, const std::vector<std::string>& args, const std::string& workdir,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30),
                         const std::string& stdinText = {}, const std::vector<std::string>& extraEnv = {},
                         StandardOutput output = StandardOutput::Captured,
                         const std::function<void(int pid)>& alongside = {});

// A process of its own that has nothing open but fd (inherited) until it is
// killed: another program holding a line; another user's when uid is given
// (the test runs as root). Returns once it has closed every other
// descriptor (a pty's other end among them, which would make it the phone
// rather than a holder); -1 when it could not be started.
int ProgramHoldingOnly(int fd, int uid = -1);

// Copies an executable into folder (so that its log file lands there);
// returns the copy's path.
std::string CopyExecutable(const std::string& exe, const std::string& folder);

// The command an end-to-end test runs: a program and the arguments that go
// before the test's own; the environment its runner sets, over the test's
// own; the code page its console writes in (iconv's name), read back into
// UTF-8 (empty: the bytes as they are).
struct Command {
    std::string program;
    std::vector<std::string> leadingArgs;
    std::vector<std::string> environment;
    std::string consoleCodeset;
};

// The command under test, copied into folder: the build's own executable,
// or another build of it named by RIVAZIVOV_TEST_EXE (a static build for
// another machine). When RIVAZIVOV_TEST_RUNNER is set it is started through
// that command line, split at spaces, its program given by full path
// ("/usr/bin/env -i /usr/bin/qemu-aarch64-static"). When RIVAZIVOV_TEST_WINE
// is set, the Windows build under Wine (tests/support/wine.h).
Command CommandUnderTest(const std::string& builtExe, const std::string& folder);

// The name the command under test is given for the port at ptyPath, and
// the one its lines say: the path itself, or under Wine a COM port.
std::string PortName(const std::string& ptyPath);

// A folder or file of this machine as the command under test names it.
std::string PathName(const std::string& hostPath);

// What starting the command under test may take beyond a start of the
// Linux build: nothing, or the seconds a Wine server may need to start.
std::chrono::milliseconds StartUpAllowance();

// RunCommand for a Command.
CommandResult RunCommand(const Command& command, const std::vector<std::string>& args, const std::string& workdir,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30),
                         const std::string& stdinText = {}, const std::vector<std::string>& extraEnv = {});

// Names of the regular files in folder.
std::vector<std::string> FilesIn(const std::string& folder);

// Whole content of a file ("" when missing).
std::string ReadFile(const std::string& path);

// The lines of the day's log file in folder (its only *.txt file), without
// the time prefix "hh:mm:ss " and the line feed; bytes as stored (1251).
std::vector<std::string> LogTexts(const std::string& folder);

// UTF-8 literal -> 1251 bytes, for comparing with what the program writes.
std::string Ansi(const std::string& utf8);

// text converted from one codeset to another by iconv; nothing when no
// converter knows them or the text is not in the first.
std::optional<std::string> Recoded(const std::string& text, const std::string& from, const std::string& to);

} // namespace testing_support
