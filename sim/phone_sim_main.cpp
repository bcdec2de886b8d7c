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

namespace {

const char kUsage[] =
    "usage: rivazivov-phone-sim [options]\n"
    "  --link PATH              also reach the port through a symlink at PATH\n"
    "  --latency MS             pause before every reply\n"
    "  --first-latency MS       more pause before the first reply only (a phone just powered up)\n"
    "  --fault STEP:KIND[:ARG][@PART]   misbehave at a step (repeatable; the first match applies)\n"
    "        STEP: ate0 cmgf cscs cmgs pdu cpin any\n"
    "        KIND: silence, error, cms[:CODE], cme[:CODE], verbose[:TEXT], split[:MS],\n"
    "              unsolicited[:TEXT], late[:MS], hangup, flood[:BYTES], zero,\n"
    "              reply:TEXT (carried out, answered TEXT; \\r \\n allowed), trailing[:TEXT],\n"
    "              keepecho, cutoff (carried out, the reply up to its final result, then\n"
    "              hang-up once it is read: \"pdu:cutoff\" says +CMGS: n and hangs up)\n"
    "        PART: only the PART-th AT+CMGS / PDU of a run (a run starts at ATE0)\n"
    "  --sim STATE              the SIM as AT+CPIN? reports it: READY (default), \"SIM PIN\",\n"
    "                           \"SIM PUK\"...; none: no SIM (+CME ERROR: 10)\n"
    "  --registration STAT      the AT+CREG? stat: 0 idle, 1 home (default), 2 searching,\n"
    "                           3 denied, 4 unknown, 5 roaming, 6/7 SMS only, 8 emergency\n"
    "                           only, 9/10 CSFB not preferred\n"
    "  --signal RSSI            the AT+CSQ rssi: 0..31, 99 unknown (default 21)\n"
    "  --centre NUMBER          the service centre AT+CSCA? reports; none: not set\n"
    "  --pin PIN                the PIN AT+CPIN=<pin> must give (default 1234)\n"
    "  --pin-attempts N         wrong PINs before the SIM wants its PUK (default 3)\n"
    "  --puk PUK                the PUK AT+CPIN=<puk>,<new pin> must give (default 12345678)\n"
    "A phone refuses a send as a real one does: AT+CMGS gets +CMS ERROR: 311 while the\n"
    "SIM wants its PIN (316 its PUK, 310 no SIM, 313 SIM failure); a PDU gets\n"
    "+CMS ERROR: 331 when not registered where SMS goes out (1, 5, 6, 7, 9, 10), 330\n"
    "when neither the PDU nor the SIM has a service centre.\n"
    "  --report OUTCOME         the status reports of a message sent with TP-SRR, routed as\n"
    "                           the client's AT+CNMI ds says (1: +CDS, 2: +CDSI for AT+CMGR):\n"
    "                           delivered (default), failed[:TP-ST] (hex, default 41),\n"
    "                           trying[:TP-ST] (hex, default 21, then delivered), never\n"
    "  --report-late MS         the reports come MS after +CMGS, the phone answering meanwhile\n"
    "  --report-fault FAULT     other (another message's report first), early (before\n"
    "                           \"+CMGS: n\"), cut (the PDU stops halfway), malformed (not hex)\n"
    "  --refuse-ds LIST         AT+CNMI with one of these ds values (\"1\" or \"1,2\"): ERROR\n"
    "  --acknowledged           AT+CSMS? says service 1: each +CDS wants AT+CNMA\n"
    "  --record FILE            append every byte received to FILE\n"
    "  --stale TEXT             bytes waiting on the line before anyone opens it (\\r \\n allowed)\n"
    "  --in-text-entry          start waiting for a message body, as an interrupted AT+CMGS leaves a phone\n"
    "  --quiet                  no event lines\n"
    "  --until-stdin-eof        stop when standard input closes\n"
    "Prints the port (the pty slave) as the first line of standard output, then one\n"
    "line per event on standard error. Stops on SIGINT or SIGTERM.\n"
    "Serves one client: when it closes the port, the phone keeps its state and the\n"
    "line what is on it for whoever opens it next. A fresh phone: a fresh rivazivov-phone-sim.\n";

struct Settings {
    sim::Options options;
    std::string stale; // said unasked before anyone opens the port
    bool quiet = false;
    bool untilStdinEof = false;
};

bool ParseInt(const std::string& text, int& value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::atoi(text.c_str());
    return true;
}

// "\r", "\n" and "\\" in a reply typed on the command line.
std::string Unescaped(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
    }
    return out;
}

// STEP:KIND[:ARG][@PART]
bool ParseFault(const std::string& faultText, sim::Fault& fault)
{
    // clang-format off
    static const std::map<std::string, sim::Step> kSteps = {
        {"ate0", sim::Step::Ate0}, {"cmgf", sim::Step::Cmgf}, {"cscs", sim::Step::Cscs},
        {"cmgs", sim::Step::Cmgs}, {"pdu", sim::Step::Pdu}, {"cpin", sim::Step::Cpin},   {"any", sim::Step::Any}};
    static const std::map<std::string, sim::FaultKind> kKinds = {
        {"silence", sim::FaultKind::Silence},   {"error", sim::FaultKind::Error},
        {"cms", sim::FaultKind::CmsError},      {"cme", sim::FaultKind::CmeError},
        {"verbose", sim::FaultKind::VerboseError}, {"split", sim::FaultKind::SplitReply},
        {"unsolicited", sim::FaultKind::Unsolicited}, {"late", sim::FaultKind::LateReply},
        {"hangup", sim::FaultKind::HangUp},     {"flood", sim::FaultKind::Flood},
        {"zero", sim::FaultKind::ZeroByte},     {"reply", sim::FaultKind::Reply},
        {"trailing", sim::FaultKind::Trailing}, {"keepecho", sim::FaultKind::KeepEcho},
        {"cutoff", sim::FaultKind::CutOff}};
    std::string rest = faultText;
    size_t at = rest.rfind('@');
    if (at != std::string::npos && ParseInt(rest.substr(at + 1), fault.part)) rest.erase(at);
    size_t colon = rest.find(':');
    if (colon == std::string::npos) return false;
    size_t colon2 = rest.find(':', colon + 1);
    std::string step = rest.substr(0, colon);
    std::string kind = rest.substr(colon + 1, colon2 == std::string::npos ? std::string::npos : colon2 - colon - 1);
    std::string arg = colon2 == std::string::npos ? std::string() : rest.substr(colon2 + 1);
    if (!kSteps.count(step) || !kKinds.count(kind)) return false;
    fault.step = kSteps.at(step);
    fault.kind = kKinds.at(kind);
    if (arg.empty()) return true;
    switch (fault.kind) {
    case sim::FaultKind::CmsError:
    case sim::FaultKind::CmeError: return ParseInt(arg, fault.code);
    case sim::FaultKind::SplitReply:
    case sim::FaultKind::LateReply: return ParseInt(arg, fault.delayMs);
    case sim::FaultKind::Flood: return ParseInt(arg, fault.count);
    case sim::FaultKind::VerboseError:
    case sim::FaultKind::Trailing:
    case sim::FaultKind::Unsolicited: fault.text = arg; return true;
    case sim::FaultKind::Reply: fault.text = Unescaped(arg); return true;
    default: return false;
    }
    // clang-format on
}

bool ParseHexStatus(const std::string& text, int& status)
{
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    status = std::stoi(text, nullptr, 16);
    return true;
}

// delivered, failed[:ST], trying[:ST], never
bool ParseReportOutcome(const std::string& text, std::vector<int>& statuses)
{
    const size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    int status = kind == "failed" ? 0x41 : 0x21;
    if (colon != std::string::npos && !ParseHexStatus(text.substr(colon + 1), status))
        return false;
    if (kind == "delivered" && colon == std::string::npos)
        statuses = {0x00};
    else if (kind == "never" && colon == std::string::npos)
        statuses = {};
    else if (kind == "failed")
        statuses = {status};
    else if (kind == "trying")
        statuses = {status, 0x00};
    else
        return false;
    return true;
}

bool ParseReportFault(const std::string& text, sim::ReportBehaviour::Fault& fault)
{
    using F = sim::ReportBehaviour::Fault;
    static const std::map<std::string, F> kFaults = {
        {"other", F::OtherReference}, {"early", F::BeforeReference}, {"cut", F::Cut}, {"malformed", F::Malformed}};
    const auto found = kFaults.find(text);
    if (found == kFaults.end())
        return false;
    fault = found->second;
    return true;
}

bool ParseDsList(const std::string& text, std::vector<int>& list)
{
    list.clear();
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        int ds = 0;
        if (!ParseInt(text.substr(start, comma - start), ds))
            return false;
        list.push_back(ds);
        start = comma + 1;
    }
    return !list.empty();
}

// 0: go on; otherwise the exit code.
int ParseArguments(int argc, char** argv, Settings& settings)
{
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        sim::Fault fault;
        bool ok = true;
        if (flag == "--help" || flag == "-h") {
            std::fputs(kUsage, stdout);
            return -1;
        } else if (flag == "--quiet") {
            settings.quiet = true;
        } else if (flag == "--until-stdin-eof") {
            settings.untilStdinEof = true;
        } else if (flag == "--link") {
            ok = value(settings.options.linkPath);
        } else if (flag == "--stale") {
            ok = value(text);
            settings.stale = Unescaped(text);
        } else if (flag == "--in-text-entry") {
            settings.options.textEntryAtStart = true;
        } else if (flag == "--record") {
            ok = value(settings.options.recordPath);
        } else if (flag == "--latency") {
            ok = value(text) && ParseInt(text, settings.options.latencyMs);
        } else if (flag == "--first-latency") {
            ok = value(text) && ParseInt(text, settings.options.firstLatencyMs);
        } else if (flag == "--sim") {
            ok = value(text);
            settings.options.state.sim = text == "none" ? std::string() : text;
        } else if (flag == "--registration") {
            ok = value(text) && ParseInt(text, settings.options.state.registration);
        } else if (flag == "--signal") {
            ok = value(text) && ParseInt(text, settings.options.state.signal);
        } else if (flag == "--centre") {
            ok = value(text);
            settings.options.state.serviceCentre = text == "none" ? std::string() : text;
        } else if (flag == "--pin") {
            ok = value(settings.options.state.pin);
        } else if (flag == "--pin-attempts") {
            ok = value(text) && ParseInt(text, settings.options.state.pinAttempts);
        } else if (flag == "--puk") {
            ok = value(settings.options.state.puk);
        } else if (flag == "--report") {
            ok = value(text) && ParseReportOutcome(text, settings.options.reports.statuses);
        } else if (flag == "--report-late") {
            ok = value(text) && ParseInt(text, settings.options.reports.lateMs);
        } else if (flag == "--report-fault") {
            ok = value(text) && ParseReportFault(text, settings.options.reports.fault);
        } else if (flag == "--refuse-ds") {
            ok = value(text) && ParseDsList(text, settings.options.reports.refusedDs);
        } else if (flag == "--acknowledged") {
            settings.options.reports.acknowledged = true;
        } else if (flag == "--fault") {
            ok = value(text) && ParseFault(text, fault);
            settings.options.faults.push_back(fault);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "rivazivov-phone-sim: bad argument near \"%s\"\n%s", flag.c_str(), kUsage);
            return 2;
        }
    }
    return 0;
}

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
    Settings settings;
    if (int code = ParseArguments(argc, argv, settings))
        return code < 0 ? 0 : code;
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
