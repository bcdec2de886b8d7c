#include "tests/support/run_command.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/codepage.h"
#include "tests/support/wine.h"

extern char** environ;

namespace testing_support {
namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "rivazivov-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_path, ignored);
}

namespace {

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Pumps stdin/stdout/stderr of the child until both outputs close or the
// deadline passes. Returns false on time-out.
bool Pump(int& in, int& out, int& err, const std::string& stdinText, CommandResult& result,
          std::chrono::steady_clock::time_point deadline)
{
    size_t written = 0;
    if (stdinText.empty()) {
        close(in);
        in = -1;
    }
    char buffer[4096];
    while (out >= 0 || err >= 0) {
        pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return false;
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out : err;
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? result.standardOutput : result.standardError).append(buffer, n);
            else if (n == 0 || errno != EAGAIN) {
                close(fd);
                fd = -1;
            }
        }
        if (in >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(in, stdinText.data() + written, stdinText.size() - written);
            if (n > 0)
                written += n;
            if (n < 0 || written == stdinText.size()) {
                close(in);
                in = -1;
            }
        }
    }
    return true;
}

void CloseIfOpen(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Writes into the pipe until it holds no more, then leaves its open file
// blocking again.
void FillPipe(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, '.');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    fcntl(fd, F_SETFL, flags);
}

} // namespace

CommandResult RunCommand(const std::string& exe, const std::vector<std::string>& args, const std::string& workdir,
                         std::chrono::milliseconds timeout, const std::string& stdinText,
                         const std::vector<std::string>& extraEnv, StandardOutput output,
                         const std::function<void(int pid)>& alongside)
{
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    signal(SIGPIPE, SIG_IGN);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    if (output == StandardOutput::Closed)
        posix_spawn_file_actions_addclose(&actions, 1);
    else
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    int unread = -1;
    if (output == StandardOutput::Full) {
        FillPipe(outPipe[1]);
        unread = std::exchange(outPipe[0], -1);
    }
    if (output != StandardOutput::Captured)
        CloseIfOpen(outPipe[0]); // nobody reads it
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    if (!workdir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());

    std::vector<std::string> argStore{exe};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // A later entry replaces an earlier one of the same name.
    std::vector<std::string> envStore;
    const auto setEntry = [&envStore](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (auto& kept : envStore)
            if (kept.compare(0, name.size(), name) == 0) {
                kept = entry;
                return;
            }
        envStore.push_back(entry);
    };
    for (char** e = environ; *e; ++e)
        setEntry(*e);
    for (const auto& entry : extraEnv)
        setEntry(entry);
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The test process ignores SIGPIPE (a child may end before reading its
    // input); the child gets the default back, as from a shell.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    CommandResult result;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    const auto closeOurEnds = [&] {
        CloseIfOpen(inPipe[1]);
        CloseIfOpen(outPipe[0]);
        CloseIfOpen(errPipe[0]);
    };
    if (rc != 0) {
        closeOurEnds();
        throw std::runtime_error("cannot start " + exe);
    }
    if (outPipe[0] >= 0)
        SetNonBlocking(outPipe[0]);
    SetNonBlocking(errPipe[0]);
    SetNonBlocking(inPipe[1]);
    std::thread beside;
    if (alongside)
        beside = std::thread(alongside, static_cast<int>(pid));
    result.timedOut = !Pump(inPipe[1], outPipe[0], errPipe[0], stdinText, result, start + timeout);
    if (result.timedOut)
        kill(pid, SIGKILL);
    if (beside.joinable())
        beside.join();
    closeOurEnds();
    CloseIfOpen(unread);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

int ProgramHoldingOnly(int fd, int uid)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        for (int other = 3; other < 1024; ++other)
            if (other != fd && other != ready[1])
                close(other);
        if (uid >= 0 && (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0))
            _exit(1);
        (void)!write(ready[1], "", 1);
        close(ready[1]);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte;
    const bool started = pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return started ? pid : -1;
}

std::string CopyExecutable(const std::string& exe, const std::string& folder)
{
    const fs::path target = fs::path(folder) / fs::path(exe).filename();
    fs::copy_file(exe, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_exec, fs::perm_options::add);
    return target.string();
}

namespace {

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

Command CommandUnderTest(const std::string& builtExe, const std::string& folder)
{
    if (wine::Selected())
        return wine::CommandFor(builtExe, folder);
    const std::string otherBuild = Environment("RIVAZIVOV_TEST_EXE");
    const std::string exe = CopyExecutable(otherBuild.empty() ? builtExe : otherBuild, folder);
    std::vector<std::string> runner = Words(Environment("RIVAZIVOV_TEST_RUNNER"));
    Command command;
    if (runner.empty()) {
        command.program = exe;
        return command;
    }
    command.program = runner.front();
    command.leadingArgs.assign(runner.begin() + 1, runner.end());
    command.leadingArgs.push_back(exe);
    return command;
}

std::string PortName(const std::string& ptyPath) { return wine::Selected() ? wine::ComPortFor(ptyPath) : ptyPath; }

std::string PathName(const std::string& hostPath) { return wine::Selected() ? wine::WindowsPath(hostPath) : hostPath; }

std::chrono::milliseconds StartUpAllowance()
{
    return wine::Selected() ? std::chrono::seconds(10) : std::chrono::milliseconds(0);
}

std::optional<std::string> Recoded(const std::string& text, const std::string& from, const std::string& to)
{
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out(text.size() * 4, '\0');
    char* in = const_cast<char*>(text.data());
    char* next = out.data();
    size_t inLeft = text.size(), outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &next, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        return std::nullopt;
    out.resize(next - out.data());
    return out;
}

namespace {

// A Windows console's output as UTF-8, or marked as not in its codeset.
std::string ConsoleAsUtf8(const std::string& bytes, const std::string& codeset)
{
    return Recoded(bytes, codeset, "UTF-8").value_or("(not " + codeset + ") " + bytes);
}

} // namespace

CommandResult RunCommand(const Command& command, const std::vector<std::string>& args, const std::string& workdir,
                         std::chrono::milliseconds timeout, const std::string& stdinText,
                         const std::vector<std::string>& extraEnv)
{
    std::vector<std::string> all = command.leadingArgs;
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> environment = extraEnv;
    environment.insert(environment.end(), command.environment.begin(), command.environment.end());
    CommandResult result = RunCommand(command.program, all, workdir, timeout, stdinText, environment);
    if (!command.consoleCodeset.empty())
        result.standardOutput = ConsoleAsUtf8(result.standardOutput, command.consoleCodeset);
    return result;
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    return names;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> LogTexts(const std::string& folder)
{
    std::vector<std::string> texts;
    for (const auto& name : FilesIn(folder)) {
        if (fs::path(name).extension() != ".txt")
            continue;
        std::istringstream lines(ReadFile((fs::path(folder) / name).string()));
        for (std::string line; std::getline(lines, line);)
            texts.push_back(line.size() >= 9 ? line.substr(9) : line);
    }
    return texts;
}

std::string Ansi(const std::string& utf8) { return Utf8ToCp1251(utf8); }

} // namespace testing_support
