// The rivazivov-phone-sim command's arguments, each option one branch of one loop;
// a profile's options are read in its place.
#include "sim/sim_arguments.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/profiles.h"

namespace sim {

namespace {

// Turns the words of a command line into Settings and writes the usage text. ParseArguments walks
// the words with one index; a flag that takes a value pulls the next word and, unless it is kept
// as text, hands it to one of the small parsers here, which answer false for text they don't
// accept. A profile's words are spliced into the list being walked, so they pass through the same
// branches as typed ones. ProfileOptions runs that same walk over fresh Settings, and Usage adds a
// line for each profile to the fixed text below. Settings are written while the walk goes on, so
// they count only when it returned true.
const char kUsageHead[] =
    "usage: rivazivov-phone-sim [options]\n"
    "  --link PATH              also reach the port through a symlink at PATH\n"
    "  --latency MS             pause before every reply\n"
    "  --first-latency MS       more pause before the first reply only (a phone just powered up)\n"
    "  --fault STEP:KIND[:ARG][@PART]   misbehave at a step (repeatable; the first match applies)\n"
    "        STEP: ate0 cmgf cscs cmgs pdu cmgr cmgd cpin any\n"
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
    "                           \"+CMGS: n\"), cut (the PDU stops halfway), malformed (not hex),\n"
    "                           recipient (first a failed one with this reference for another recipient)\n"
    "  --others-stored N        N reports of other messages first, routed the same way (ds 2: stored)\n"
    "  --refuse-ds LIST         AT+CNMI with one of these ds values (\"1\" or \"1,2\"): ERROR\n"
    "  --acknowledged           AT+CSMS? says service 1: each +CDS wants AT+CNMA\n"
    "  --cnmi VALUES            the routing AT+CNMI? reports before anyone sets it (default 0,0,0,0,0)\n"
    "  --pin-guards-routing     while the SIM wants its PIN, AT+CSMS and AT+CNMI get +CME ERROR: 11\n"
    "  --record FILE            append every byte received to FILE\n"
    "  --stale TEXT             bytes waiting on the line before anyone opens it (\\r \\n allowed)\n"
    "  --in-text-entry          start waiting for a message body, as an interrupted AT+CMGS leaves a phone\n"
    "  --chained HOW            a line of several commands (ATE0+CMGF?): carried (default), error,\n"
    "                           first (only the first carried out and answered), ignore (no answer)\n"
    "  --prompt FORM            the AT+CMGS prompt: spaced (\"\\r\\n> \", default), bare (\"\\r\\n>\\r\\n\"),\n"
    "                           blank-line (\"\\r\\n\\r\\n> \")\n"
    "  --cpin-without-ok        the +CPIN: line alone, no OK after it\n"
    "  --startup MS:TEXT        say the line TEXT MS after power-up, the simulator's start (repeatable)\n"
    "  --status-every MS        say the next of the --status-line lines every MS, in turn\n"
    "  --status-line TEXT       a status line for --status-every (repeatable)\n"
    "  --sim-busy MS            for MS after power-up the SIM's commands get +CME ERROR: 14\n"
    "  --profile NAME           a real modem's ways (below), as the options it stands for; options\n"
    "                           after it change them\n"
    "  --quiet                  no event lines\n"
    "  --until-stdin-eof        stop when standard input closes\n"
    "Prints the port (the pty slave) as the first line of standard output, then one\n"
    "line per event on standard error. Stops on SIGINT or SIGTERM.\n"
    "Serves one client: when it closes the port, the phone keeps its state and the\n"
    "line what is on it for whoever opens it next. A fresh phone: a fresh rivazivov-phone-sim.\n"
    "Profiles (--profile NAME), each from a real modem's manual or a peer's record:\n";

// Takes plain decimal digits only: an empty text, a sign, a space or a unit is refused, so the
// result is never negative. On false, value keeps what it held, which ParseFault relies on for the
// part number.
bool ParseInt(const std::string& text, int& value)
{
    // Nine digits at most keeps the number within a 32-bit int, as 999999999 fits and ten digits
    // might not; atoi has no defined result for a number out of range. Leading zeros count towards
    // the nine.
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
        // A backslash that ends the text has nothing to escape and is kept as it is; the length
        // test also keeps the read of the next character inside the text.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // Stepping over the escaped character keeps it from being looked at again: two backslashes
        // and an n give one backslash and an n, not a line feed.
        const char next = text[++i];
        // Any character but r and n stands for itself, which covers the doubled backslash.
        out += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
    }
    return out;
}

// STEP:KIND[:ARG][@PART]
bool ParseFault(const std::string& faultText, Fault& fault)
{
    // clang-format off
    static const std::map<std::string, Step> kSteps = {
        {"ate0", Step::Ate0}, {"cmgf", Step::Cmgf}, {"cscs", Step::Cscs}, {"cmgr", Step::Cmgr}, {"cmgd", Step::Cmgd},
        {"cmgs", Step::Cmgs}, {"pdu", Step::Pdu},   {"cpin", Step::Cpin}, {"any", Step::Any}};
    // A kind that takes an ARG needs a case in the switch below besides its entry here; without
    // one, the default there refuses the argument.
    static const std::map<std::string, FaultKind> kKinds = {
        {"silence", FaultKind::Silence},   {"error", FaultKind::Error},
        {"cms", FaultKind::CmsError},      {"cme", FaultKind::CmeError},
        {"verbose", FaultKind::VerboseError}, {"split", FaultKind::SplitReply},
        {"unsolicited", FaultKind::Unsolicited}, {"late", FaultKind::LateReply},
        {"hangup", FaultKind::HangUp},     {"flood", FaultKind::Flood},
        {"zero", FaultKind::ZeroByte},     {"reply", FaultKind::Reply},
        {"trailing", FaultKind::Trailing}, {"keepecho", FaultKind::KeepEcho},
        {"cutoff", FaultKind::CutOff}};
    std::string rest = faultText;
    size_t at = rest.rfind('@');
    // The last @ marks a part only when nothing but digits follows it. "pdu:error@2" gives part 2
    // and leaves "pdu:error"; in "pdu:reply:a@b" ParseInt fails, the part stays at its default and
    // the text keeps its @b. A TEXT that ends in @ and up to nine digits therefore has them read
    // as the part.
    if (at != std::string::npos && ParseInt(rest.substr(at + 1), fault.part)) rest.erase(at);
    size_t colon = rest.find(':');
    if (colon == std::string::npos) return false;
    // Only the first two colons separate; later ones belong to the argument. "pdu:reply:+CMGS: 7"
    // gives step pdu, kind reply and argument "+CMGS: 7".
    size_t colon2 = rest.find(':', colon + 1);
    std::string step = rest.substr(0, colon);
    // The length leaves out both colons: in "cmgs:cms:500" they stand at 4 and 8, so 8 - 4 - 1 = 3
    // characters, "cms". Without a second colon the kind runs to the end.
    std::string kind = rest.substr(colon + 1, colon2 == std::string::npos ? std::string::npos : colon2 - colon - 1);
    std::string arg = colon2 == std::string::npos ? std::string() : rest.substr(colon2 + 1);
    // Both names are looked up before either is used, since at() throws for a key the map lacks.
    if (!kSteps.count(step) || !kKinds.count(kind)) return false;
    fault.step = kSteps.at(step);
    fault.kind = kKinds.at(kind);
    // A missing argument and an empty one ("pdu:cms:") are alike: the code, delay, count or text
    // stays as Fault sets it by default.
    if (arg.empty()) return true;
    switch (fault.kind) {
    case FaultKind::CmsError:
    case FaultKind::CmeError: return ParseInt(arg, fault.code);
    case FaultKind::SplitReply:
    case FaultKind::LateReply: return ParseInt(arg, fault.delayMs);
    case FaultKind::Flood: return ParseInt(arg, fault.count);
    // These texts are kept as typed; escapes are decoded for reply only.
    case FaultKind::VerboseError:
    case FaultKind::Trailing:
    case FaultKind::Unsolicited: fault.text = arg; return true;
    case FaultKind::Reply: fault.text = Unescaped(arg); return true;
    // The other kinds take no argument, so "pdu:silence:5" is refused rather than read as
    // "pdu:silence".
    default: return false;
    }
    // clang-format on
}

// One or two hex digits, so the status is one octet, 0 to 255: "41" gives 65. The check comes
// first because stoi would throw on text without digits and would accept a sign or trailing
// characters.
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
    // The status used when none is given. It matters for failed and trying only; a status after
    // the colon overwrites it.
    int status = kind == "failed" ? 0x41 : 0x21;
    // A colon promises a status, so "failed:" with nothing after it is refused.
    if (colon != std::string::npos && !ParseHexStatus(text.substr(colon + 1), status))
        return false;
    // The list is the sequence of reports: StatusReports::For makes one for each entry, in order.
    // So trying yields two, the interim status and then 0x00, and never yields none. The kinds
    // without a status insist that no colon was there: "delivered:00" passes the hex check but
    // matches no branch and is refused.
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

// There is one fault, not a list, so a later --report-fault replaces an earlier one. An unknown
// word leaves it unchanged.
bool ParseReportFault(const std::string& text, ReportBehaviour::Fault& fault)
{
    using F = ReportBehaviour::Fault;
    static const std::map<std::string, F> kFaults = {{"other", F::OtherReference},
                                                     {"early", F::BeforeReference},
                                                     {"cut", F::Cut},
                                                     {"malformed", F::Malformed},
                                                     {"recipient", F::OtherRecipient}};
    const auto found = kFaults.find(text);
    if (found == kFaults.end())
        return false;
    fault = found->second;
    return true;
}

// The list is emptied first, so a repeated --refuse-ds replaces the earlier values instead of
// adding to them. After a failure it holds the items before the bad one.
bool ParseDsList(const std::string& text, std::vector<int>& list)
{
    list.clear();
    size_t start = 0;
    // The <= lets the loop visit an empty item at the very end. For "1," the second pass starts at
    // 2, the text's size, takes an empty item and ParseInt refuses it; an empty text fails the
    // same way on the first pass.
    while (start <= text.size()) {
        // The last item has no comma after it, so npos is cut down to the text's size. "1,2" gives
        // items at 0 and 2, then start becomes 4, past the size of 3, and the loop ends.
        const size_t comma = std::min(text.find(',', start), text.size());
        int ds = 0;
        if (!ParseInt(text.substr(start, comma - start), ds))
            return false;
        list.push_back(ds);
        start = comma + 1;
    }
    return !list.empty();
}

// carried, error, first, ignore
bool ParseChained(const std::string& text, ChainedLine& chained)
{
    static const std::map<std::string, ChainedLine> kForms = {{"carried", ChainedLine::Carried},
                                                              {"error", ChainedLine::Error},
                                                              {"first", ChainedLine::FirstOnly},
                                                              {"ignore", ChainedLine::Ignored}};
    // The word must match exactly, case included; otherwise chained keeps its value.
    const auto found = kForms.find(text);
    if (found == kForms.end())
        return false;
    chained = found->second;
    return true;
}

// spaced, bare, blank-line
bool ParsePrompt(const std::string& text, PromptForm& prompt)
{
    static const std::map<std::string, PromptForm> kForms = {
        {"spaced", PromptForm::Spaced}, {"bare", PromptForm::Bare}, {"blank-line", PromptForm::AfterBlankLine}};
    const auto found = kForms.find(text);
    if (found == kForms.end())
        return false;
    prompt = found->second;
    return true;
}

// MS:TEXT
bool ParseTimedLine(const std::string& text, TimedLine& line)
{
    // The first colon separates, so the line may hold colons itself: "500:+CREG: 1" gives 500 ms
    // and "+CREG: 1". An empty line after the colon is accepted, and escapes are not decoded.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || !ParseInt(text.substr(0, colon), line.atMs))
        return false;
    line.text = text.substr(colon + 1);
    return true;
}

} // namespace

// Flags that aren't given leave the caller's settings as they were. When a flag comes twice the
// last value stands, except that --fault, --startup and --status-line add to their lists; a
// --fault typed after a profile thus lands behind the profile's own faults.
bool ParseArguments(const std::vector<std::string>& arguments, Settings& settings, std::string& badArgument)
{
    // A copy, because a profile's options are inserted into it while it is read.
    std::vector<std::string> args = arguments;
    // An index, with the size read anew on each pass, survives that insertion; iterators would
    // not.
    for (size_t i = 0; i < args.size(); ++i) {
        // Copied rather than referenced: an insertion may move the strings, and the name is still
        // needed at the end for badArgument.
        const std::string flag = args[i];
        // Takes the next word whatever it looks like, so "--stale --quiet" makes "--quiet" the
        // text. Moving i on keeps the loop from reading the value as a flag. At the end of the
        // list it returns false and leaves out untouched.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        std::string text;
        // Declared inside the loop so that each --fault starts from Fault's defaults, not from the
        // one before.
        Fault fault;
        bool ok = true;
        // Reading goes on after this, so a wrong argument further along still makes the call fail.
        if (flag == "--help" || flag == "-h") {
            settings.help = true;
        } else if (flag == "--profile") {
            // Its options take its place, so that those after it change them.
            const Profile* profile = value(text) ? FindProfile(text) : nullptr;
            ok = profile != nullptr;
            // By now i stands on the profile's name, so its options go in right behind it. With
            // "--profile X --quiet" i is 1; two words of X land at 2 and 3, and --quiet moves to
            // 4. A profile may name another in its arguments, which is expanded the same way, but
            // the chain must not lead back to itself or the list would grow without end.
            if (ok)
                args.insert(args.begin() + static_cast<long>(i) + 1, profile->arguments.begin(),
                            profile->arguments.end());
        } else if (flag == "--chained") {
            ok = value(text) && ParseChained(text, settings.options.chained);
        } else if (flag == "--prompt") {
            ok = value(text) && ParsePrompt(text, settings.options.prompt);
        } else if (flag == "--cpin-without-ok") {
            settings.options.state.simWithoutFinal = true;
        } else if (flag == "--startup") {
            TimedLine line;
            ok = value(text) && ParseTimedLine(text, line);
            // Added before ok is looked at; a line that failed to parse ends the call with false
            // just below.
            settings.options.startupLines.push_back(line);
        } else if (flag == "--status-every") {
            ok = value(text) && ParseInt(text, settings.options.statusEveryMs);
        } else if (flag == "--status-line") {
            ok = value(text);
            settings.options.statusLines.push_back(text);
        } else if (flag == "--sim-busy") {
            ok = value(text) && ParseInt(text, settings.options.simBusyMs);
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
            // The word none is stored as an empty string, so an empty value given on the command
            // line means the same.
            settings.options.state.sim = text == "none" ? std::string() : text;
        } else if (flag == "--registration") {
            ok = value(text) && ParseInt(text, settings.options.state.registration);
        } else if (flag == "--signal") {
            ok = value(text) && ParseInt(text, settings.options.state.signal);
        } else if (flag == "--centre") {
            ok = value(text);
            settings.options.state.serviceCentre = text == "none" ? std::string() : text;
        } else if (flag == "--pin") {
            // Kept as text, not as a number, so that a PIN such as 0012 keeps its zeros.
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
        } else if (flag == "--others-stored") {
            ok = value(text) && ParseInt(text, settings.options.reports.othersStored);
        } else if (flag == "--cnmi") {
            ok = value(settings.options.state.cnmi);
        } else if (flag == "--pin-guards-routing") {
            settings.options.state.pinGuardsRouting = true;
        } else if (flag == "--acknowledged") {
            settings.options.reports.acknowledged = true;
        } else if (flag == "--fault") {
            ok = value(text) && ParseFault(text, fault);
            settings.options.faults.push_back(fault);
        } else {
            // Also reached by a stray word that is no option at all, since nothing is positional
            // here.
            ok = false;
        }
        if (!ok) {
            // Names the flag, not the value that was wrong: "--signal abc" gives "--signal". If
            // the flag came out of a profile, that inner flag is named, not --profile.
            badArgument = flag;
            return false;
        }
    }
    return true;
}

// Only the options part comes back: what a profile would set in Settings itself, such as the stale
// text or quiet, is dropped here. The exception is also thrown when one of the profile's own
// options is refused.
Options ProfileOptions(const std::string& name)
{
    Settings settings;
    std::string bad;
    if (!ParseArguments({"--profile", name}, settings, bad))
        throw std::invalid_argument("no phone profile named " + name);
    return settings.options;
}

std::string Usage()
{
    // Name and behaviour make the line; a profile added to Profiles() shows up here without a
    // change to the text above.
    std::string usage = kUsageHead;
    for (const Profile& profile : Profiles())
        usage += std::string("  ") + profile.name + ": " + profile.behaviour + "\n";
    return usage;
}

} // namespace sim
