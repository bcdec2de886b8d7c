// The command table: what the phone answers to each command in each of
// its forms, and the handlers behind the answers that depend on its state.
#include "sim/at_commands.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace sim {

namespace {

// +CMS ERROR codes of TS 27.005 3.2.5 a submission or a stored message meets.
constexpr int kCmsNoSim = 310;
constexpr int kCmsSimPin = 311;
constexpr int kCmsSimFailure = 313;
constexpr int kCmsSimPuk = 316;
constexpr int kInvalidIndex = 321;
constexpr int kCmsNoCentre = 330;
constexpr int kCmsNoNetwork = 331;
// +CME ERROR codes of TS 27.007 9.2.
constexpr int kOperationNotAllowed = 3;
constexpr int kNoSim = 10;
constexpr int kSimPin = 11;
constexpr int kSimPuk = 12;
constexpr int kSimFailure = 13;
constexpr int kSimBusy = 14;
constexpr int kWrongPassword = 16;

// The lines of a fixed answer, '\n' between them; "" has none.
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

// What a command does, as the phone's answer to it: a handler carries out
// one form of a command, adds its information lines and says how it ends.
using Handler = Result (*)(Modem& modem, const AtCommand& command, Lines& info);

// OK, after an information line.
Result OkAfter(Lines& info, std::string line)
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
    return OkAfter(info, text);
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
    return OkAfter(info, "+CMEE: " + std::to_string(m.settings.cmee));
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

// AT+CREG? as real modems answer it, as ModemManager's tests record them
// (src/tests/test-modem-helpers.c): the text before the stat, the stat's
// digits, and the cell after it.
struct RegistrationLine {
    RegistrationForm form;
    const char* head;
    int statDigits;
    const char* cell;
};

// clang-format off
const RegistrationLine kRegistrationLines[] = {
    {RegistrationForm::Plain,  "+CREG: 0,",  1, ""},
    {RegistrationForm::Quoted, "+CREG: 2,",  1, ",\"CE00\",\"01CEAD8F\""},     // Sony Ericsson K850i
    {RegistrationForm::Bare,   "+CREG: 2,",  1, ",8BE3,2BAF"},                 // Huawei E160G
    {RegistrationForm::Spaced, "+CREG: 2,",  1, ",  0 5, 2715"},               // Qualcomm Gobi 1000
    {RegistrationForm::Padded, "+CREG:002,", 3, ",\"18d8\",\"ffff\""},         // Iridium
    {RegistrationForm::Lte,    "+CREG: 2,",  1, ",\"8B37\",\"0A265185\",7"},   // u-blox TOBY-L2
};
// clang-format on

Result ReadRegistration(Modem& m, const AtCommand&, Lines& info)
{
    const auto& line = *std::find_if(std::begin(kRegistrationLines), std::end(kRegistrationLines),
                                     [&](const RegistrationLine& l) { return l.form == m.state.registrationForm; });
    char stat[16];
    std::snprintf(stat, sizeof stat, "%0*d", line.statDigits, m.state.registration);
    return OkAfter(info, line.head + std::string(stat) + line.cell);
}

// Home, roaming, and the LTE registrations that still carry SMS: SMS
// only (6, 7) and CSFB not preferred (9, 10), TS 27.007 7.2.
bool RegisteredForSms(int stat)
{
    static const int kSmsStates[] = {1, 5, 6, 7, 9, 10};
    return std::find(std::begin(kSmsStates), std::end(kSmsStates), stat) != std::end(kSmsStates);
}

Result ReadSignal(Modem& m, const AtCommand&, Lines& info)
{
    return OkAfter(info, "+CSQ: " + std::to_string(m.state.signal) + ",99");
}

Result ReadCentre(Modem& m, const AtCommand&, Lines& info)
{
    if (const int code = SimErrorCode(m.state))
        return Cme(code);
    const std::string type = m.serviceCentre.empty() ? "129" : "145";
    return OkAfter(info, "+CSCA: \"" + InCharset(m.serviceCentre, m.settings.charset) + "\"," + type);
}

Result SetCentre(Modem& m, const AtCommand& c, Lines&)
{
    m.serviceCentre = FirstParameter(c.args);
    return Ok();
}

Result PduModeOnly(Modem&, const AtCommand& c, Lines&) { return FirstParameter(c.args) == "0" ? Ok() : Error(); }

Result ReadCharset(Modem& m, const AtCommand&, Lines& info)
{
    return OkAfter(info, "+CSCS: \"" + m.settings.charset + "\"");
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

// AT+CPINR="SIM PIN": "+CPINR: SIM PIN,<tries>,3" (TS 27.007 8.65); the
// garbage form's count reads as none.
Result ReadPinTries(Modem& m, const AtCommand& c, Lines& info)
{
    const PinTriesForm form = m.state.pinTriesForm;
    if ((form != PinTriesForm::Standard && form != PinTriesForm::Garbage) || FirstParameter(c.args) != "SIM PIN")
        return Error();
    const std::string tries = form == PinTriesForm::Garbage ? "many" : std::to_string(m.state.pinAttempts);
    return OkAfter(info, "+CPINR: SIM PIN," + tries + ",3");
}

// Huawei's AT^CPIN?: "^CPIN: <code>,<times>,<puk_times>,<pin_times>,<puk2_times>,<pin2_times>".
Result ReadHuaweiPin(Modem& m, const AtCommand&, Lines& info)
{
    if (m.state.pinTriesForm != PinTriesForm::Huawei || m.state.sim.empty())
        return Error();
    const std::string tries = std::to_string(m.state.pinAttempts);
    return OkAfter(info, "^CPIN: " + m.state.sim + "," + tries + ",10," + tries + ",10,3");
}

Result ReadIccid(Modem& m, const AtCommand&, Lines& info)
{
    if (m.state.iccid.empty())
        return Error();
    return OkAfter(info, "+CCID: " + m.state.iccid);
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
    const auto stored =
        ParseNumber(FirstParameter(c.args), index) ? m.storedReports.find(index) : m.storedReports.end();
    if (stored == m.storedReports.end())
        return Cms(kInvalidIndex);
    const int scaOctets = 1 + std::stoi(stored->second.substr(0, 2), nullptr, 16);
    info.push_back("+CMGR: 0,," + std::to_string(static_cast<int>(stored->second.size() / 2) - scaOctets));
    return OkAfter(info, stored->second);
}

Result DeleteStored(Modem& m, const AtCommand& c, Lines&)
{
    int index = 0;
    if (!ParseNumber(FirstParameter(c.args), index))
        return Error();
    m.storedReports.erase(index);
    return Ok();
}

// The routing kept on a SIM that wants its PIN: +CME ERROR: 11 until it is given.
int RoutingRefusal(const PhoneState& state) { return state.pinGuardsRouting && state.sim == "SIM PIN" ? kSimPin : 0; }

Result ReadService(Modem& m, const AtCommand&, Lines& info)
{
    if (const int code = RoutingRefusal(m.state))
        return Cme(code);
    return OkAfter(info, "+CSMS: " + std::to_string(m.messageService) + ",1,1,1");
}

Result ReadCnmi(Modem& m, const AtCommand&, Lines& info)
{
    if (const int code = RoutingRefusal(m.state))
        return Cme(code);
    return OkAfter(info, "+CNMI: " + m.settings.cnmi);
}

Result SetCnmi(Modem& m, const AtCommand& c, Lines&)
{
    if (const int code = RoutingRefusal(m.state))
        return Cme(code);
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
    {"+CPINR", kError,        kError,           kOk,                        ReadPinTries},
    {"^CPIN",  kError,        ReadHuaweiPin,    kOk,                        kError},
    {"+CCID",  ReadIccid,     kError,           kOk,                        kError},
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

// The commands that read or write the SIM, which a SIM still being read
// after power-up answers "+CME ERROR: 14" (python-gsmmodem's fake modems
// give it to AT+CSCA?; SIMCom and u-blox modems to the SMS commands too).
bool NeedsSim(const std::string& name)
{
    static const char* const kSimCommands[] = {"+CPIN", "+CSCA", "+CMGF", "+CMGS", "+CMGR",
                                               "+CMGD", "+CNMI", "+CSMS", "+CPMS"};
    return std::find(std::begin(kSimCommands), std::end(kSimCommands), name) != std::end(kSimCommands);
}

} // namespace

Result Execute(Modem& modem, const AtCommand& command, Lines& info)
{
    const CommandRow* row = RowOf(command.name);
    if (!row)
        return Error();
    if (modem.simBusy && NeedsSim(command.name))
        return Cme(kSimBusy);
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

Result Execute(Modem& modem, const std::vector<AtCommand>& commands, Lines& info)
{
    Result result;
    for (const auto& command : commands) {
        result = Execute(modem, command, info);
        if (result.outcome != Result::Outcome::Ok)
            break;
    }
    return result;
}

// What a network-side refusal of a well-formed PDU is: not registered
// where SMS goes out, or no centre in the PDU and none on the SIM; 0: none.
int NetworkRefusal(const Modem& modem, const DecodedSubmit& submit)
{
    if (!RegisteredForSms(modem.state.registration))
        return kCmsNoNetwork;
    if (submit.serviceCentre.empty() && modem.serviceCentre.empty())
        return kCmsNoCentre;
    return 0;
}

int RoutingDs(const std::string& cnmi)
{
    size_t at = 0;
    for (int comma = 0; comma < 3 && at != std::string::npos; ++comma)
        at = cnmi.find(',', at) == std::string::npos ? std::string::npos : cnmi.find(',', at) + 1;
    int ds = 0;
    return at != std::string::npos && ParseNumber(FirstParameter(std::string_view(cnmi).substr(at)), ds) ? ds : 0;
}

} // namespace sim
