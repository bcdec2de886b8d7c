// A GSM phone's command interpreter (ITU-T V.250 framing, 3GPP TS 27.007 /
// 27.005 commands in PDU mode), answering the way common modems do, with the
// faults of the options applied to the replies they name. What it answers
// to each command is the table kCommands; a PDU after AT+CMGS is checked by
// the independent decoder (pdu_decode.h) before it is accepted.
#include "sim/at_phone.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

namespace sim {

// ---------------------------------------------------------------- helpers

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr char kEscape = 0x1B;
constexpr char kBackspace = 0x08;
constexpr size_t kMaxLine = 1024;  // longer command lines are cut, as a modem's buffer would
constexpr size_t kMaxPdu = 1024;   // hex digits; more cannot be a valid submit anyway
constexpr int kBadPdu = 304;       // +CMS ERROR: invalid PDU mode parameter
constexpr int kInvalidIndex = 321; // +CMS ERROR: invalid memory index
// +CMS ERROR codes of TS 27.005 3.2.5 a submission meets.
constexpr int kCmsNoSim = 310;
constexpr int kCmsSimPin = 311;
constexpr int kCmsSimFailure = 313;
constexpr int kCmsSimPuk = 316;
constexpr int kCmsNoCentre = 330;
constexpr int kCmsNoNetwork = 331;
constexpr int kOperationNotAllowed = 3; // +CME ERROR: operation not allowed
constexpr int kWrongPassword = 16;      // +CME ERROR: incorrect password
constexpr int kNoSim = 10;         // +CME ERROR: SIM not inserted
constexpr int kSimPin = 11;        // +CME ERROR: SIM PIN required
constexpr int kSimPuk = 12;        // +CME ERROR: SIM PUK required
constexpr int kSimFailure = 13;    // +CME ERROR: SIM failure
constexpr int kDefaultCmsCode = 500;
constexpr int kDefaultCmeCode = 100;
constexpr int kDefaultSplitMs = 300;
constexpr int kDefaultLateMs = 500;
constexpr int kDefaultFloodBytes = 10000;

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string Printable(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

std::string Unquote(std::string_view text)
{
    std::string s(text);
    while (!s.empty() && s.front() == ' ')
        s.erase(0, 1);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    return s;
}

// The first parameter of a parameter list (commas inside quotes kept).
std::string FirstParameter(std::string_view args)
{
    bool quoted = false;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        if (args[i] == '"')
            quoted = !quoted;
        else if (args[i] == ',' && !quoted)
            break;
    }
    return Unquote(args.substr(0, i));
}

bool ParseNumber(std::string_view text, int& value)
{
    std::string s = Unquote(text);
    if (s.empty() || s.size() > 6 || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    value = std::stoi(s);
    return true;
}

std::vector<std::string> SplitLines(const char* text)
{
    std::vector<std::string> lines;
    if (!text || !*text)
        return lines;
    std::string s(text);
    size_t start = 0;
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(s.substr(start, nl - start));
    lines.push_back(s.substr(start));
    return lines;
}

const char* StepName(Step step)
{
    switch (step) {
    case Step::Ate0: return "ATE0";
    case Step::Cmgf: return "AT+CMGF";
    case Step::Cscs: return "AT+CSCS";
    case Step::Cmgs: return "AT+CMGS";
    case Step::Pdu: return "PDU";
    case Step::Any: return "command";
    }
    return "?";
}

const char* FaultName(FaultKind kind)
{
    switch (kind) {
    case FaultKind::None: return "none";
    case FaultKind::Silence: return "silence";
    case FaultKind::Error: return "ERROR";
    case FaultKind::CmsError: return "+CMS ERROR";
    case FaultKind::CmeError: return "+CME ERROR";
    case FaultKind::VerboseError: return "verbose +CMS ERROR";
    case FaultKind::SplitReply: return "split reply";
    case FaultKind::Unsolicited: return "unsolicited line";
    case FaultKind::LateReply: return "late reply";
    case FaultKind::HangUp: return "hang-up";
    case FaultKind::Flood: return "flood";
    case FaultKind::ZeroByte: return "zero byte";
    case FaultKind::Reply: return "reply";
    case FaultKind::Trailing: return "trailing line";
    case FaultKind::KeepEcho: return "echo kept";
    case FaultKind::CutOff: return "hang-up before the final result";
    }
    return "?";
}

// Faults that take the place of the answer: the command is not carried out.
bool ReplacesAnswer(FaultKind kind)
{
    switch (kind) {
    case FaultKind::Silence:
    case FaultKind::Error:
    case FaultKind::CmsError:
    case FaultKind::CmeError:
    case FaultKind::VerboseError:
    case FaultKind::HangUp: return true;
    default: return false;
    }
}

// Noise that holds none of "OK", "ERROR" or ">": the reply after it must be
// what completes the client's wait.
std::string Garbage(int count)
{
    std::string out;
    out.reserve(count);
    uint32_t state = 0x2545F491u;
    while (static_cast<int>(out.size()) < count) {
        state = state * 1664525u + 1013904223u;
        char c = static_cast<char>(state >> 24);
        if (std::string_view("OKER>").find(c) == std::string_view::npos)
            out += c;
    }
    return out;
}

Action Write(std::string bytes) { return {Action::Kind::Write, std::move(bytes), 0}; }
Action Pause(int ms) { return {Action::Kind::Pause, {}, ms}; }
Action AwaitRead() { return {Action::Kind::AwaitRead, {}, 0}; }
Action HangUp() { return {Action::Kind::HangUp, {}, 0}; }

// ---------------------------------------------------------------- commands

// What a command does, as the phone's answer to it: a handler carries out
// one form of a command, adds its information lines and says how it ends.
using Lines = std::vector<std::string>;
using Handler = Result (*)(Modem& modem, const AtCommand& command, Lines& info);

Result Ok() { return {}; }

Result Error() { return {Result::Outcome::Error, 0}; }

Result Cms(int code) { return {Result::Outcome::CmsError, code}; }

Result Cme(int code) { return {Result::Outcome::CmeError, code}; }

// OK, after an information line.
Result Ok(Lines& info, std::string line)
{
    info.push_back(std::move(line));
    return Ok();
}

// The +CME ERROR code a SIM that is not ready gives to what needs it; 0 when
// it is ready.
int SimErrorCode(const PhoneState& state)
{
    if (state.sim == "READY")
        return 0;
    if (state.sim.empty())
        return kNoSim;
    if (state.sim == "SIM PIN")
        return kSimPin;
    if (state.sim == "SIM PUK")
        return kSimPuk;
    return kSimFailure;
}

// Text in the character set chosen with AT+CSCS: UCS2 and HEX as hex digits.
std::string InCharset(const std::string& text, const std::string& charset)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (charset == "UCS2")
            out += "00";
        if (charset == "UCS2" || charset == "HEX") {
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A V.250 flag (E, V): no digit is 0.
Result Flag(const std::string& digits, bool& flag)
{
    if (digits != "" && digits != "0" && digits != "1")
        return Error();
    flag = digits == "1";
    return Ok();
}

Result Echo(Modem& m, const AtCommand& c, Lines&) { return Flag(c.args, m.settings.echo); }

Result Verbose(Modem& m, const AtCommand& c, Lines&) { return Flag(c.args, m.settings.verbose); }

Result Reset(Modem& m, const AtCommand&, Lines&)
{
    m.settings = {};
    return Ok();
}

// S-registers: ATS3? reads three digits, ATS7=30 sets.
Result ReadRegister(Modem& m, const AtCommand& c, Lines& info)
{
    static const std::map<int, int> kDefaults = {{3, 13}, {4, 10}, {5, 8}};
    const int reg = std::stoi(c.args);
    const auto& set = m.settings.registers;
    const int value = set.count(reg) ? set.at(reg) : (kDefaults.count(reg) ? kDefaults.at(reg) : 0);
    char text[8];
    std::snprintf(text, sizeof text, "%03d", value);
    return Ok(info, text);
}

Result SetRegister(Modem& m, const AtCommand& c, Lines&)
{
    const size_t eq = c.args.find('=');
    int value = 0;
    if (eq + 1 < c.args.size())
        ParseNumber(c.args.substr(eq + 1), value);
    m.settings.registers[std::stoi(c.args.substr(0, eq))] = value;
    return Ok();
}

Result ReadCmee(Modem& m, const AtCommand&, Lines& info)
{
    return Ok(info, "+CMEE: " + std::to_string(m.settings.cmee));
}

Result SetCmee(Modem& m, const AtCommand& c, Lines&)
{
    int value = 0;
    if (!ParseNumber(FirstParameter(c.args), value) || value > 2)
        return Error();
    m.settings.cmee = value;
    return Ok();
}

Result ResetCmee(Modem& m, const AtCommand&, Lines&)
{
    m.settings.cmee = 0;
    return Ok();
}

Result ReadSim(Modem& m, const AtCommand&, Lines& info)
{
    if (m.state.sim.empty())
        return Cme(kNoSim);
    info.push_back("+CPIN: " + m.state.sim);
    return m.state.simWithoutFinal ? Result{Result::Outcome::None, 0} : Ok();
}

Result ReadRegistration(Modem& m, const AtCommand&, Lines& info)
{
    return Ok(info, "+CREG: 0," + std::to_string(m.state.registration));
}

Result ReadSignal(Modem& m, const AtCommand&, Lines& info)
{
    return Ok(info, "+CSQ: " + std::to_string(m.state.signal) + ",99");
}

Result ReadCentre(Modem& m, const AtCommand&, Lines& info)
{
    if (const int code = SimErrorCode(m.state))
        return Cme(code);
    const std::string type = m.serviceCentre.empty() ? "129" : "145";
    return Ok(info, "+CSCA: \"" + InCharset(m.serviceCentre, m.settings.charset) + "\"," + type);
}

Result SetCentre(Modem& m, const AtCommand& c, Lines&)
{
    m.serviceCentre = FirstParameter(c.args);
    return Ok();
}

Result PduModeOnly(Modem&, const AtCommand& c, Lines&) { return FirstParameter(c.args) == "0" ? Ok() : Error(); }

Result ReadCharset(Modem& m, const AtCommand&, Lines& info)
{
    return Ok(info, "+CSCS: \"" + m.settings.charset + "\"");
}

Result SetCharset(Modem& m, const AtCommand& c, Lines&)
{
    static const char* const kCharsets[] = {"GSM", "IRA", "UCS2", "HEX", "PCCP437", "8859-1"};
    const std::string charset = Upper(FirstParameter(c.args));
    if (std::find(std::begin(kCharsets), std::end(kCharsets), charset) == std::end(kCharsets))
        return Error();
    m.settings.charset = charset;
    return Ok();
}

// The +CMS ERROR a SIM that is not ready gives to AT+CMGS; 0 when ready.
int SimCmsCode(const PhoneState& state)
{
    switch (SimErrorCode(state)) {
    case 0: return 0;
    case kNoSim: return kCmsNoSim;
    case kSimPin: return kCmsSimPin;
    case kSimPuk: return kCmsSimPuk;
    default: return kCmsSimFailure;
    }
}

// AT+CPIN=<pin>, or AT+CPIN=<puk>,<new pin> for a SIM that wants its PUK.
// The last wrong PIN locks the SIM: it then wants the PUK.
Result EnterPin(Modem& m, const AtCommand& c, Lines&)
{
    PhoneState& state = m.state;
    const std::string code = FirstParameter(c.args);
    const size_t comma = c.args.find(',');
    if (state.sim == "SIM PIN") {
        if (code == state.pin) {
            state.sim = "READY";
            return Ok();
        }
        if (--state.pinAttempts <= 0)
            state.sim = "SIM PUK";
        return Cme(kWrongPassword);
    }
    if (state.sim == "SIM PUK" && comma != std::string::npos) {
        if (code != state.puk)
            return Cme(kWrongPassword);
        state.pin = FirstParameter(std::string_view(c.args).substr(comma + 1));
        state.pinAttempts = 3;
        state.sim = "READY";
        return Ok();
    }
    return Cme(kOperationNotAllowed);
}

// AT+CMGS=<TPDU octets>: the prompt, then the PDU up to Ctrl-Z; a SIM that
// is not ready refuses it first.
Result StartTextEntry(Modem& m, const AtCommand& c, Lines&)
{
    if (const int code = SimCmsCode(m.state))
        return Cms(code);
    if (!ParseNumber(FirstParameter(c.args), m.pduLength) || m.pduLength < 1)
        return Error();
    return {Result::Outcome::Prompt, 0};
}

// AT+CMGR=<index>: a status report routed with ds=2, as "+CMGR: <stat>,,<length>" and its PDU.
Result ReadStored(Modem& m, const AtCommand& c, Lines& info)
{
    int index = 0;
    const auto stored = ParseNumber(FirstParameter(c.args), index) ? m.storedReports.find(index) : m.storedReports.end();
    if (stored == m.storedReports.end())
        return Cms(kInvalidIndex);
    const int scaOctets = 1 + std::stoi(stored->second.substr(0, 2), nullptr, 16);
    info.push_back("+CMGR: 0,," + std::to_string(static_cast<int>(stored->second.size() / 2) - scaOctets));
    return Ok(info, stored->second);
}

Result DeleteStored(Modem& m, const AtCommand& c, Lines&)
{
    int index = 0;
    if (!ParseNumber(FirstParameter(c.args), index))
        return Error();
    m.storedReports.erase(index);
    return Ok();
}

Result ReadService(Modem& m, const AtCommand&, Lines& info)
{
    return Ok(info, "+CSMS: " + std::to_string(m.messageService) + ",1,1,1");
}

// The routing's ds value, the fourth of AT+CNMI's.
int RoutingDs(const std::string& cnmi)
{
    size_t at = 0;
    for (int comma = 0; comma < 3 && at != std::string::npos; ++comma)
        at = cnmi.find(',', at) == std::string::npos ? std::string::npos : cnmi.find(',', at) + 1;
    int ds = 0;
    return at != std::string::npos && ParseNumber(FirstParameter(std::string_view(cnmi).substr(at)), ds) ? ds : 0;
}

Result ReadCnmi(Modem& m, const AtCommand&, Lines& info) { return Ok(info, "+CNMI: " + m.settings.cnmi); }

Result SetCnmi(Modem& m, const AtCommand& c, Lines&)
{
    const int ds = RoutingDs(c.args);
    if (std::find(m.refusedDs.begin(), m.refusedDs.end(), ds) != m.refusedDs.end())
        return Error();
    m.settings.cnmi = c.args;
    return Ok();
}

// One form of a command: a fixed answer (information lines, '\n' between
// them; "" is OK alone), a handler, or ERROR.
struct Answer {
    constexpr Answer() = default;
    constexpr Answer(const char* lines) : text(lines) {}
    constexpr Answer(Handler does) : handler(does) {}
    const char* text = nullptr;
    Handler handler = nullptr;
};

constexpr Answer kOk{""};
constexpr Answer kError{};
constexpr const char* kCharsetList = "+CSCS: (\"GSM\",\"IRA\",\"UCS2\",\"HEX\",\"PCCP437\",\"8859-1\")";
constexpr const char* kCnmiRanges = "+CNMI: (0-3),(0-3),(0,2),(0-2),(0,1)";

// A command as the parser names it ("E", "&F", "S", "+CMGF"), and its answer
// in each form: basic commands have the action form only (ATE0, ATI), but
// for S (ATS3?, ATS7=30). A command not in the table, or a form left ERROR,
// is answered ERROR.
struct CommandRow {
    const char* name;
    Answer action = kError; // ATX, AT+X
    Answer read = kError;   // AT+X?
    Answer test = kError;   // AT+X=?
    Answer set = kError;    // AT+X=...
};

// clang-format off
const CommandRow kCommands[] = {
    // name    AT+X / ATX     AT+X?             AT+X=?                      AT+X=...
    // V.250: set-up and identification
    {"E",      Echo},                                                       // echo off (E0) or on (E1)
    {"V",      Verbose},                                                    // numeric results (V0)
    {"Z",      Reset},
    {"&F",     Reset},
    {"I",      "Rivazivov SIM-1 phone simulator"},
    {"S",      kError,        ReadRegister,     kError,                     SetRegister},
    {"+CGMI",  "Rivazivov",   kError,           kOk,                        kError},
    {"+CGMM",  "SIM-1",       kError,           kOk,                        kError},
    {"+CMEE",  ResetCmee,     ReadCmee,         "+CMEE: (0-2)",             SetCmee},
    // The phone's state, as the options set it
    {"+CPIN",  kError,        ReadSim,          kOk,                        EnterPin},
    {"+CREG",  kError,        ReadRegistration, "+CREG: (0-2)",             kOk},
    {"+CSQ",   ReadSignal,    kError,           "+CSQ: (0-31,99),(0-7,99)", kError},
    {"+CSCA",  kError,        ReadCentre,       kOk,                        SetCentre},
    // Messages, in PDU mode only
    {"+CMGF",  kError,        "+CMGF: 0",       "+CMGF: (0)",               PduModeOnly},
    {"+CSCS",  kError,        ReadCharset,      kCharsetList,               SetCharset},
    {"+CMGS",  kError,        kError,           kOk,                        StartTextEntry},
    {"+CMGR",  kError,        kError,           kOk,                        ReadStored},
    {"+CMGD",  kError,        kError,           kOk,                        DeleteStored},
    {"+CSMS",  kError,        ReadService,      "+CSMS: (0,1)",             kError},
    {"+CNMA",  kOk,           kError,           kOk,                        kOk},
    {"+CNMI",  kError,        ReadCnmi,         kCnmiRanges,                SetCnmi},
    // Only for the peer comparison in the benchmark: what gammu asks
    // before it sends, besides the above
    {"+CGMR",  "1.0",         kError,           kOk,                        kError},
    {"+CFUN",  kError,        "+CFUN: 1",       "+CFUN: (0,1,4),(0,1)",     kOk},
};
// clang-format on

const CommandRow* RowOf(const std::string& name)
{
    for (const auto& row : kCommands)
        if (name == row.name)
            return &row;
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- Journal

void Journal::AddReceived(std::string_view bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.append(bytes);
}

void Journal::AddAccepted(const DecodedSubmit& submit)
{
    std::vector<std::string> events;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_submits.push_back(submit);
        if (!submit.concatenated) {
            m_delivered.push_back(submit.text);
            events.push_back("delivered to " + submit.number + ": " + Printable(submit.text));
        } else {
            PartsKey key{submit.number, submit.concatReference, submit.concatTotal};
            auto& parts = m_parts[key];
            parts[submit.concatSequence] = submit.text;
            events.push_back("part " + std::to_string(submit.concatSequence) + " of " +
                             std::to_string(submit.concatTotal) + " (reference " +
                             std::to_string(submit.concatReference) + "), " + std::to_string(parts.size()) +
                             " in so far");
            if (static_cast<int>(parts.size()) == submit.concatTotal) {
                std::string whole;
                for (const auto& part : parts)
                    whole += part.second;
                m_delivered.push_back(whole);
                m_parts.erase(key);
                events.push_back("delivered to " + submit.number + ": " + Printable(whole));
            }
        }
    }
    for (const auto& line : events)
        Event(line);
}

void Journal::SetHungUp()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hungUp = true;
}

void Journal::Event(const std::string& line) const
{
    if (m_onEvent)
        m_onEvent(line);
}

std::string Journal::Received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<DecodedSubmit> Journal::Submits() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_submits;
}

std::vector<std::string> Journal::DeliveredTexts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delivered;
}

bool Journal::HungUp() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hungUp;
}

// ---------------------------------------------------------------- parsing

namespace {

size_t SkipDigits(std::string_view s, size_t i)
{
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}

// Splits the text after "AT" into commands (V.250 5.2). False on a syntax error.
bool ParseCommands(std::string_view body, std::vector<AtCommand>& out)
{
    using Op = AtCommand::Op;
    size_t i = 0;
    while (i < body.size()) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(body[i])));
        if (c == ' ' || c == ';') {
            ++i;
            continue;
        }
        AtCommand command;
        if (std::string_view("+^$%*").find(c) != std::string_view::npos) {
            size_t end = i + 1;
            while (end < body.size() && (std::isalnum(static_cast<unsigned char>(body[end])) || body[end] == '_'))
                ++end;
            command.name = Upper(body.substr(i, end - i));
            i = end;
            if (body.substr(i, 2) == "=?") {
                command.op = Op::Test;
                i += 2;
            } else if (body.substr(i, 1) == "?") {
                command.op = Op::Read;
                ++i;
            } else if (body.substr(i, 1) == "=") {
                command.op = Op::Set;
                size_t end = ++i;
                bool quoted = false;
                for (; end < body.size() && (quoted || body[end] != ';'); ++end)
                    if (body[end] == '"')
                        quoted = !quoted;
                command.args = std::string(body.substr(i, end - i));
                i = end;
            }
        } else if (c == '&') {
            if (i + 1 >= body.size())
                return false;
            command.name = Upper(body.substr(i, 2));
            size_t end = SkipDigits(body, i + 2);
            command.args = std::string(body.substr(i + 2, end - i - 2));
            i = end;
        } else if (c == 'S') {
            size_t end = SkipDigits(body, i + 1);
            if (end == i + 1 || end - i > 4)
                return false;
            command.name = "S";
            command.args = std::string(body.substr(i + 1, end - i - 1));
            i = end;
            if (body.substr(i, 1) == "?") {
                command.op = Op::Read;
                ++i;
            } else if (body.substr(i, 1) == "=") {
                size_t valueEnd = SkipDigits(body, i + 1);
                command.op = Op::Set;
                command.args += "=" + std::string(body.substr(i + 1, valueEnd - i - 1));
                i = valueEnd;
            } else
                return false;
        } else if (c == 'D') {
            command.name = "D";
            command.args = std::string(body.substr(i + 1));
            i = body.size();
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            command.name = std::string(1, c);
            size_t end = SkipDigits(body, i + 1);
            command.args = std::string(body.substr(i + 1, end - i - 1));
            i = end;
        } else {
            return false;
        }
        out.push_back(std::move(command));
    }
    return true;
}

// The dialogue step a command line belongs to, for choosing its fault.
Step StepOf(const std::vector<AtCommand>& commands)
{
    using Op = AtCommand::Op;
    for (const auto& command : commands) {
        if (command.name == "E" && (command.args.empty() || command.args == "0"))
            return Step::Ate0;
        if (command.op != Op::Set)
            continue;
        if (command.name == "+CMGF")
            return Step::Cmgf;
        if (command.name == "+CSCS")
            return Step::Cscs;
        if (command.name == "+CMGS")
            return Step::Cmgs;
    }
    return Step::Any;
}

} // namespace

// ---------------------------------------------------------------- AtPhone

namespace {

// Carries out one command by its row of the table.
Result Execute(Modem& modem, const AtCommand& command, Lines& info)
{
    const CommandRow* row = RowOf(command.name);
    if (!row)
        return Error();
    const Answer* answer = nullptr;
    switch (command.op) {
    case AtCommand::Op::Action: answer = &row->action; break;
    case AtCommand::Op::Read: answer = &row->read; break;
    case AtCommand::Op::Test: answer = &row->test; break;
    case AtCommand::Op::Set: answer = &row->set; break;
    }
    if (answer->handler)
        return answer->handler(modem, command, info);
    if (!answer->text)
        return Error();
    for (auto& line : SplitLines(answer->text))
        info.push_back(line);
    return Ok();
}

} // namespace

AtPhone::AtPhone(const Options& options, Journal& journal)
    : m_faults(options.faults), m_reports(options.reports), m_faultUses(options.faults.size(), 0),
      m_latencyMs(options.latencyMs), m_firstLatencyMs(options.firstLatencyMs), m_journal(journal),
      m_pduEntry(options.textEntryAtStart)
{
    m_modem.refusedDs = options.reports.refusedDs;
    m_modem.messageService = options.reports.acknowledged ? 1 : 0;
    m_modem.state = options.state;
    m_modem.serviceCentre = options.state.serviceCentre;
}

Script AtPhone::Feed(std::string_view bytes)
{
    Script script;
    for (char c : bytes) {
        if (m_hungUp)
            break;
        if (m_pduEntry) {
            if (c == kCtrlZ)
                OnPdu(script);
            else if (c == kEscape)
                OnCancel(script);
            else if (m_pdu.size() < kMaxPdu)
                m_pdu += c;
            continue;
        }
        if (c == '\r') {
            OnLine(m_line, script);
            m_line.clear();
        } else if (c == kBackspace) {
            if (!m_line.empty())
                m_line.pop_back();
        } else if (c != '\n' && m_line.size() < kMaxLine) {
            m_line += c;
        }
    }
    return script;
}

const Fault* AtPhone::FaultFor(Step step)
{
    bool partStep = step == Step::Cmgs || step == Step::Pdu;
    for (size_t i = 0; i < m_faults.size(); ++i) {
        const Fault& fault = m_faults[i];
        if (fault.kind == FaultKind::None)
            continue;
        if (fault.step != step && fault.step != Step::Any)
            continue;
        if (fault.part != 0 && (!partStep || fault.part != m_part))
            continue;
        if (fault.times != 0 && m_faultUses[i] >= fault.times)
            continue;
        ++m_faultUses[i];
        return &fault;
    }
    return nullptr;
}

void AtPhone::OnLine(const std::string& rawLine, Script& script)
{
    // Spaces and control characters before the prefix (an ESC that found no
    // text entry to cancel) are ignored, as V.250 ignores all before "AT".
    size_t start = 0;
    while (start < rawLine.size() && static_cast<unsigned char>(rawLine[start]) <= ' ')
        ++start;
    if (start == rawLine.size())
        return; // an empty line is ignored
    std::string line = rawLine.substr(start);
    if (line.size() < 2 || Upper(line.substr(0, 2)) != "AT")
        return; // not a command: ignored, as V.250 says

    std::string echo = m_modem.settings.echo ? rawLine + "\r" : std::string();
    m_journal.Event("command: " + Printable(line));
    std::vector<AtCommand> commands;
    if (!ParseCommands(std::string_view(line).substr(2), commands)) {
        Respond(script, echo, Final({}, Error()), FaultFor(Step::Any), Step::Any);
        return;
    }
    Step step = StepOf(commands);
    for (const auto& command : commands) {
        bool newSession = command.name == "Z" || command.name == "&F" || command.name == "E";
        if (newSession)
            m_part = 0;
        if (command.name == "+CMGS" && command.op == AtCommand::Op::Set)
            ++m_part;
    }
    const Fault* fault = FaultFor(step);
    if (fault && ReplacesAnswer(fault->kind)) {
        Respond(script, echo, {}, fault, step);
        return;
    }
    Lines info;
    Result result;
    for (const auto& command : commands) {
        result = Execute(m_modem, command, info);
        if (result.outcome != Result::Outcome::Ok)
            break;
    }
    if (result.outcome == Result::Outcome::Prompt) {
        m_pduEntry = true;
        m_pdu.clear();
    }
    if (fault && fault->kind == FaultKind::KeepEcho)
        m_modem.settings.echo = true;
    Respond(script, echo, Final(info, result), fault, step);
}

void AtPhone::OnCancel(Script& script)
{
    m_pduEntry = false;
    m_journal.Event("PDU entry cancelled by ESC");
    Respond(script, {}, Final({}, Ok()), nullptr, Step::Pdu);
}

void AtPhone::OnPdu(Script& script)
{
    m_pduEntry = false;
    std::string echo = m_modem.settings.echo ? m_pdu : std::string();
    const Fault* fault = FaultFor(Step::Pdu);
    if (fault && ReplacesAnswer(fault->kind)) {
        m_journal.Event("PDU: " + Printable(m_pdu));
        Respond(script, echo, {}, fault, Step::Pdu);
        return;
    }
    DecodedSubmit submit = DecodeSubmit(m_pdu);
    std::string refusal = submit.ok ? std::string() : submit.error;
    if (submit.ok && submit.tpduOctets != m_modem.pduLength)
        refusal = "AT+CMGS=" + std::to_string(m_modem.pduLength) + " but the TPDU has " +
                  std::to_string(submit.tpduOctets) + " octets";
    if (!refusal.empty()) {
        m_journal.Event("PDU refused (" + refusal + "): " + Printable(m_pdu));
        Respond(script, echo, Final({}, Cms(kBadPdu)), fault, Step::Pdu);
        return;
    }
    if (const int code = NetworkRefusal(submit)) {
        m_journal.Event("PDU refused (+CMS ERROR: " + std::to_string(code) + "): " + Printable(m_pdu));
        Respond(script, echo, Final({}, Cms(code)), fault, Step::Pdu);
        return;
    }
    int reference = m_nextReference;
    m_nextReference = (m_nextReference + 1) % 256;
    std::string part = submit.concatenated
                           ? ", part " + std::to_string(submit.concatSequence) + "/" +
                                 std::to_string(submit.concatTotal) + " ref " + std::to_string(submit.concatReference)
                           : std::string();
    static const char* const kOtherValidity[] = {"none", "enhanced format", "", "absolute"};
    std::string validity =
        submit.validityFormat == 2 ? RelativeValidityText(submit.validity) : kOtherValidity[submit.validityFormat];
    m_journal.Event("PDU: to " + submit.number + ", " + CodingName(submit.coding) + ", validity " + validity + ", " +
                    std::to_string(submit.tpduOctets) + " octets" + part + ", +CMGS: " + std::to_string(reference) +
                    ": \"" + Printable(submit.text) + "\"");
    m_journal.AddAccepted(submit);
    Reply reply = Final({"+CMGS: " + std::to_string(reference)}, Ok());
    const std::string reports = ReportsFor(submit, reference);
    const bool before = m_reports.fault == ReportBehaviour::Fault::BeforeReference;
    if (before) {
        reply.text = reports + reply.text;
        reply.finalAt += reports.size();
    }
    Respond(script, echo, reply, fault, Step::Pdu);
    if (before || reports.empty())
        return;
    if (m_reports.lateMs > 0)
        script.push_back({Action::Kind::Pause, {}, m_reports.lateMs});
    script.push_back({Action::Kind::Write, reports, 0});
}

// The reports a message gets, as they come on the line; none without
// TP-SRR or with ds 0.
std::string AtPhone::ReportsFor(const DecodedSubmit& submit, int reference)
{
    constexpr int kStatusReportRequest = 0x20;
    const int ds = RoutingDs(m_modem.settings.cnmi);
    if (!(submit.firstOctet & kStatusReportRequest) || (ds != 1 && ds != 2))
        return {};
    using F = ReportBehaviour::Fault;
    std::string text;
    if (m_reports.fault == F::OtherReference)
        text += RoutedReport(StatusReportPdu((reference + 100) % 256, submit.number, 0x00, m_modem.serviceCentre));
    for (const int status : m_reports.statuses) {
        std::string pdu = StatusReportPdu(reference, submit.number, status, m_modem.serviceCentre);
        if (m_reports.fault == F::Cut)
            pdu.resize(pdu.size() / 2);
        if (m_reports.fault == F::Malformed)
            pdu.replace(pdu.size() / 2, 2, "ZZ");
        m_journal.Event("status report: +CMGS " + std::to_string(reference) + ", TP-ST " + std::to_string(status));
        text += RoutedReport(pdu);
    }
    return text;
}

std::string AtPhone::RoutedReport(const std::string& pdu)
{
    if (RoutingDs(m_modem.settings.cnmi) == 2) {
        const int index = m_modem.nextIndex++;
        m_modem.storedReports[index] = pdu;
        return "\r\n+CDSI: \"SM\"," + std::to_string(index) + "\r\n";
    }
    const int scaOctets = 1 + std::stoi(pdu.substr(0, 2), nullptr, 16);
    return "\r\n+CDS: " + std::to_string(static_cast<int>(pdu.size() / 2) - scaOctets) + "\r\n" + pdu + "\r\n";
}

// What a network-side refusal of a well-formed PDU is: not registered
// (home or roaming), or no centre in the PDU and none on the SIM; 0: none.
int AtPhone::NetworkRefusal(const DecodedSubmit& submit) const
{
    const int registration = m_modem.state.registration;
    if (registration != 1 && registration != 5)
        return kCmsNoNetwork;
    if (submit.serviceCentre.empty() && m_modem.serviceCentre.empty())
        return kCmsNoCentre;
    return 0;
}

// V.250 framing: verbose results and information text between CR LF pairs;
// numeric results (ATV0) as a digit and CR.
AtPhone::Reply AtPhone::Final(const Lines& info, Result result) const
{
    const bool verbose = m_modem.settings.verbose;
    Reply reply;
    for (const auto& line : info)
        reply.text += verbose ? "\r\n" + line + "\r\n" : line + "\r\n";
    reply.finalAt = reply.text.size();
    switch (result.outcome) {
    case Result::Outcome::Ok: reply.text += verbose ? "\r\nOK\r\n" : "0\r"; break;
    case Result::Outcome::Error: reply.text += verbose ? "\r\nERROR\r\n" : "4\r"; break;
    case Result::Outcome::CmsError: reply.text += "\r\n+CMS ERROR: " + std::to_string(result.code) + "\r\n"; break;
    case Result::Outcome::CmeError: reply.text += "\r\n+CME ERROR: " + std::to_string(result.code) + "\r\n"; break;
    case Result::Outcome::Prompt:
        reply.text += "\r\n> ";
        reply.prompt = true;
        break;
    case Result::Outcome::None: break;
    }
    return reply;
}

void AtPhone::Respond(Script& script, const std::string& echo, const Reply& normal, const Fault* fault, Step step)
{
    FaultKind kind = fault ? fault->kind : FaultKind::None;
    if (fault)
        m_journal.Event(std::string("fault: ") + FaultName(kind) + " at " + StepName(step));
    if (kind == FaultKind::Silence)
        return;
    if (kind == FaultKind::HangUp) {
        m_hungUp = true;
        script.push_back(HangUp());
        return;
    }
    if (!echo.empty())
        script.push_back(Write(echo));
    Reply reply = normal;
    if (kind == FaultKind::Error)
        reply = Final({}, Error());
    if (kind == FaultKind::CmsError)
        reply = Final({}, Cms(fault->code ? fault->code : kDefaultCmsCode));
    if (kind == FaultKind::CmeError)
        reply.text = "\r\n+CME ERROR: " + std::to_string(fault->code ? fault->code : kDefaultCmeCode) + "\r\n";
    if (kind == FaultKind::VerboseError)
        reply.text = "\r\n+CMS ERROR: " + (fault->text.empty() ? std::string("unknown error") : fault->text) + "\r\n";
    if (ReplacesAnswer(kind))
        reply.finalAt = 0;
    const int latencyMs = m_latencyMs + std::exchange(m_firstLatencyMs, 0);
    if (latencyMs > 0)
        script.push_back(Pause(latencyMs));

    switch (kind) {
    case FaultKind::SplitReply: {
        size_t at = fault->count > 0 ? static_cast<size_t>(fault->count)
                                     : reply.finalAt + (reply.prompt ? 2 : (m_modem.settings.verbose ? 3 : 1));
        at = std::clamp<size_t>(at, 1, reply.text.size() - 1);
        script.push_back(Write(reply.text.substr(0, at)));
        script.push_back(Pause(fault->delayMs > 0 ? fault->delayMs : kDefaultSplitMs));
        script.push_back(Write(reply.text.substr(at)));
        return;
    }
    case FaultKind::Unsolicited:
        script.push_back(Write("\r\n" + (fault->text.empty() ? std::string("RING") : fault->text) + "\r\n"));
        if (fault->delayMs > 0)
            script.push_back(Pause(fault->delayMs));
        break;
    case FaultKind::LateReply: script.push_back(Pause(fault->delayMs > 0 ? fault->delayMs : kDefaultLateMs)); break;
    case FaultKind::Flood:
        script.push_back(Write(Garbage(fault->count > 0 ? fault->count : kDefaultFloodBytes)));
        break;
    case FaultKind::ZeroByte: reply.text.insert(reply.finalAt, 1, '\0'); break;
    case FaultKind::Reply: reply.text = fault->text; break;
    case FaultKind::Trailing:
        reply.text += "\r\n" + (fault->text.empty() ? std::string("RING") : fault->text) + "\r\n";
        break;
    case FaultKind::CutOff:
        m_hungUp = true;
        if (reply.finalAt > 0) {
            script.push_back(Write(reply.text.substr(0, reply.finalAt)));
            script.push_back(AwaitRead());
        }
        script.push_back(HangUp());
        return;
    default: break;
    }
    if (!reply.text.empty())
        script.push_back(Write(reply.text));
}

} // namespace sim
