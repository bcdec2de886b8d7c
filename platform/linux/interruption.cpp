// The signals are blocked in every thread (the watch is made before the
// others, which inherit the mask) and read from a signalfd by the watch's
// own thread, so the handler may do anything a thread may.
#include "platform/interruption.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/ansi.h"

namespace {

// SIGQUIT (Ctrl-\ at a terminal) too: its default action would end the
// run where it stands, with a core file of its memory.
constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void CloseWatchDescriptor(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

struct CInterruptionWatch::State {
    std::function<void(int)> onRequest;
    sigset_t watched{};
    sigset_t previous{};
    int signals = -1;
    int stop = -1;
    std::thread thread;

    void Serve()
    {
        pollfd fds[2] = {{stop, POLLIN, 0}, {signals, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                return;
            signalfd_siginfo info{};
            if (fds[1].revents && read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                onRequest(static_cast<int>(info.ssi_signo));
        }
    }

    // Requests that came after the run had ended are dropped with the
    // watch, rather than ending the process once unblocked.
    void DropPending()
    {
        signalfd_siginfo info{};
        while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
    }
};

CInterruptionWatch::CInterruptionWatch(std::function<void(int)> onRequest) : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    s.onRequest = std::move(onRequest);
    sigemptyset(&s.watched);
    for (const int signal : kWatched)
        sigaddset(&s.watched, signal);
    pthread_sigmask(SIG_BLOCK, &s.watched, &s.previous);
    s.signals = signalfd(-1, &s.watched, SFD_CLOEXEC | SFD_NONBLOCK);
    s.stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.signals < 0 || s.stop < 0) {
        // Without the means to watch, the signals keep their usual effect.
        CloseWatchDescriptor(s.signals);
        CloseWatchDescriptor(s.stop);
        pthread_sigmask(SIG_SETMASK, &s.previous, nullptr);
        return;
    }
    s.thread = std::thread([&s] { s.Serve(); });
}

CInterruptionWatch::~CInterruptionWatch()
{
    State& s = *m_state;
    if (!s.thread.joinable())
        return;
    while (eventfd_write(s.stop, 1) != 0 && errno == EINTR) {
    }
    s.thread.join();
    s.DropPending();
    CloseWatchDescriptor(s.signals);
    CloseWatchDescriptor(s.stop);
    pthread_sigmask(SIG_SETMASK, &s.previous, nullptr);
}

CString CInterruptionWatch::Cause(int signal)
{
    switch (signal) {
    case SIGINT: return Ansi("сигналом SIGINT");
    case SIGTERM: return Ansi("сигналом SIGTERM");
    case SIGHUP: return Ansi("сигналом SIGHUP");
    case SIGQUIT: return Ansi("сигналом SIGQUIT");
    default: return Ansi("сигналом ") + CString::Formatted("%d", signal);
    }
}
