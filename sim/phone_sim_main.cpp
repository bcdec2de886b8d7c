// rivazivov-phone-sim (phone-sim in the build tree): a phone on a pseudo-terminal, for trying rivazivov without a
// modem and for the benchmarks. The first line of standard output is the
// port to use; events go to standard error, one line each.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sim/phone_simulator.h"
#include "sim/sim_arguments.h"

namespace {

void PrintEvent(const std::string& line)
{
    std::string out = "phone: " + line + "\n";
    if (::write(STDERR_FILENO, out.data(), out.size()) < 0) {
        // nobody listens to the events any more; the phone goes on
    }
}

// Sleeps until SIGINT/SIGTERM, or the end of standard input when asked.
void WaitForTheEnd(int signals, bool untilStdinEof)
{
    pollfd fds[2] = {{signals, POLLIN, 0}, {untilStdinEof ? STDIN_FILENO : -1, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0)
            continue; // EINTR
        if (fds[0].revents)
            return;
        if (fds[1].revents) {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    sim::Settings settings;
    std::string badArgument;
    if (!sim::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), settings, badArgument)) {
        std::fprintf(stderr, "rivazivov-phone-sim: bad argument near \"%s\"\n%s", badArgument.c_str(),
                     sim::Usage().c_str());
        return 2;
    }
    if (settings.help) {
        std::fputs(sim::Usage().c_str(), stdout);
        return 0;
    }
    if (!settings.quiet)
        settings.options.onEvent = PrintEvent;

    // Blocked before the serving thread exists, so that only the signalfd sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);

    sim::PhoneSimulator phone(settings.options);
    if (signals < 0 || !phone.Start()) {
        std::fprintf(stderr, "rivazivov-phone-sim: cannot open a pseudo-terminal%s: %s\n",
                     settings.options.linkPath.empty() ? "" : " or make the link", std::strerror(errno));
        return 1;
    }
    if (!settings.stale.empty())
        phone.Say(settings.stale);
    std::printf("%s\n", phone.SlavePath().c_str());
    std::fflush(stdout);
    WaitForTheEnd(signals, settings.untilStdinEof);
    phone.Stop();
    return 0;
}
