// fork, setsid, fork again: the grandchild is no child of the caller (no
// zombie to reap, no wait) and, leading no session, never gets a terminal.
// Between fork and exec only async-signal-safe calls: the caller may have
// threads. The signal mask the caller's watch set is cleared for the exec.
#include "platform/detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

std::string OwnExecutablePath()
{
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

void CloseInherited()
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
        return;
#endif
    rlimit limit{};
    const long last =
        getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<long>(limit.rlim_cur) : 65536;
    for (long fd = 3; fd < last; ++fd)
        close(static_cast<int>(fd));
}

[[noreturn]] void BecomeDetached(const char* exe, char* const* argv)
{
    if (setsid() < 0)
        _exit(127);
    const pid_t grandchild = fork();
    if (grandchild != 0)
        _exit(grandchild < 0 ? 127 : 0);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    CloseInherited();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        ::signal(signal, SIG_DFL);
    execv(exe, argv);
    _exit(127);
}

} // namespace

bool StartDetachedSelf(const std::vector<std::string>& args, PlatformFailure& failure)
{
    const std::string exe = OwnExecutablePath();
    if (exe.empty())
        return Fail(failure, LastSystemFailure());
    // Built before the fork: the child may not allocate.
    std::vector<std::string> words{exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return Fail(failure, LastSystemFailure());
    if (child == 0)
        BecomeDetached(exe.c_str(), argv.data());
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Fail(failure, PlatformFailure::System(ECHILD));
    return true;
}
