// measured_run [--keep-input] PROGRAM [ARGS...]: runs the program with
// standard input and output on /dev/null (--keep-input: its standard input
// this one's, for a program that reads its text there) and prints one line
// about it: its exit code, the wall time from fork to reaping, and its own
// CPU time and peak resident memory from wait4().
//
// Linked statically and kept free of the C++ library on purpose: the peak
// resident memory that wait4() reports for a child includes what the
// process had mapped before it called exec (the forked copy of its parent),
// so the parent must be smaller than the program measured. A child of a
// Python interpreter would report the interpreter's 10-16 MiB.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

long long Microseconds(const timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; }

long long NowMicroseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

} // namespace

int main(int argc, char** argv)
{
    const bool keepInput = argc > 1 && std::strcmp(argv[1], "--keep-input") == 0;
    if (keepInput) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fputs("usage: measured_run [--keep-input] PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull < 0) {
        std::perror("measured_run: /dev/null");
        return 2;
    }
    const long long start = NowMicroseconds();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("measured_run: fork");
        return 2;
    }
    if (child == 0) {
        if (!keepInput)
            dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        close(devNull);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("measured_run: wait4");
            return 2;
        }
    }
    const long long wall = NowMicroseconds() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("exit=%d wall_us=%lld user_us=%lld sys_us=%lld maxrss_kib=%ld\n", code, wall,
                Microseconds(usage.ru_utime), Microseconds(usage.ru_stime), usage.ru_maxrss);
    return 0;
}
