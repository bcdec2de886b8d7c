#include "modem/reply_parsers.h"

#include <cctype>
#include <cstdlib>
#include <vector>

namespace {

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The text after the prefix ("+CREG:"), matched without regard to case;
// nothing when the line does not start with it.
std::optional<std::string_view> Body(std::string_view line, std::string_view prefix)
{
    line = Trimmed(line);
    if (line.size() < prefix.size())
        return std::nullopt;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(line[i])) != prefix[i])
            return std::nullopt;
    return Trimmed(line.substr(prefix.size()));
}

// The parameters, split at commas outside quotes, each trimmed.
std::vector<std::string> Parameters(std::string_view text)
{
    std::vector<std::string> out(1);
    bool quoted = false;
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted)
            out.emplace_back();
        else
            out.back() += c;
    }
    for (std::string& parameter : out)
        parameter = std::string(Trimmed(parameter));
    return out;
}

bool Quoted(std::string_view text) { return text.size() >= 2 && text.front() == '"' && text.back() == '"'; }

int Number(std::string_view text) { return FieldNumber(text); }

// A LAC or CI as sent, its quotes and inner spaces taken off ("  0 5").
std::string AreaCode(const std::string& text)
{
    std::string out;
    for (const char c : Unquoted(text))
        if (c != ' ')
            out += c;
    return out;
}

// Whether the second parameter of a four-or-more-parameter line is <stat>
// (the read command's "<n>,<stat>,<lac>,<ci>") rather than a LAC (the
// unsolicited "<stat>,<lac>,<ci>,<AcT>"): a LAC is quoted or four hex
// digits, a <stat> one to three decimal digits.
bool SecondIsStat(const std::string& second) { return !Quoted(second) && second.size() <= 3 && Number(second) >= 0; }

std::string FromUcs2Hex(const std::string& raw)
{
    const bool hex = !raw.empty() && raw.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
    if (!hex || raw.size() % 4 != 0 || raw.substr(0, 2) != "00")
        return raw;
    std::string text;
    for (size_t i = 0; i < raw.size(); i += 4)
        text += static_cast<char>(std::strtol(raw.substr(i, 4).c_str(), nullptr, 16));
    return text;
}

} // namespace

std::string Unquoted(std::string_view text)
{
    return std::string(Quoted(text) ? text.substr(1, text.size() - 2) : text);
}

int FieldNumber(std::string_view text)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
    return std::atoi(std::string(text).c_str());
}

std::optional<std::vector<std::string>> ParseFields(std::string_view line, std::string_view prefix)
{
    const auto body = Body(line, prefix);
    if (!body)
        return std::nullopt;
    return Parameters(*body);
}

std::optional<std::string> ParseText(std::string_view line, std::string_view prefix)
{
    const auto body = Body(line, prefix);
    if (!body)
        return std::nullopt;
    return Unquoted(*body);
}

std::string JoinedFields(const std::vector<std::string>& fields)
{
    std::string text;
    for (const std::string& field : fields)
        text += (text.empty() ? "" : ",") + field;
    return text;
}

std::optional<SimState> ParseSimState(std::string_view line)
{
    const auto body = Body(line, "+CPIN:");
    if (!body || body->empty())
        return std::nullopt;
    SimState state;
    for (const char c : *body)
        state.code += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    state.code = Unquoted(state.code);
    state.ready = state.code == "READY";
    return state;
}

std::optional<Registration> ParseRegistration(std::string_view line)
{
    const auto body = Body(line, "+CREG:");
    if (!body || body->empty())
        return std::nullopt;
    const std::vector<std::string> p = Parameters(*body);
    Registration registration;
    size_t stat = 0; // where <stat> is
    if (p.size() == 2 || (p.size() >= 4 && SecondIsStat(p[1]))) {
        registration.mode = Number(p[0]);
        stat = 1;
    }
    registration.stat = Number(p[stat]);
    if (registration.stat < 0)
        return std::nullopt;
    if (p.size() >= stat + 3) {
        registration.lac = AreaCode(p[stat + 1]);
        registration.ci = AreaCode(p[stat + 2]);
    }
    return registration;
}

bool IsRegisteredForSms(int stat)
{
    return stat == 1 || stat == 5 || stat == 6 || stat == 7 || stat == 9 || stat == 10;
}

std::optional<SignalQuality> ParseSignalQuality(std::string_view line)
{
    const auto body = Body(line, "+CSQ:");
    if (!body)
        return std::nullopt;
    const std::vector<std::string> p = Parameters(*body);
    SignalQuality quality;
    quality.rssi = Number(p[0]);
    if (quality.rssi < 0)
        return std::nullopt;
    quality.ber = p.size() >= 2 && Number(p[1]) >= 0 ? Number(p[1]) : 99;
    return quality;
}

std::optional<ServiceCentre> ParseServiceCentre(std::string_view line)
{
    const auto body = Body(line, "+CSCA:");
    if (!body)
        return std::nullopt;
    const std::vector<std::string> p = Parameters(*body);
    ServiceCentre centre;
    centre.number = FromUcs2Hex(Unquoted(p[0]));
    if (p.size() >= 2)
        centre.type = Number(p[1]);
    return centre;
}

std::optional<SubmitReference> ParseSubmitReference(std::string_view line)
{
    const auto body = Body(line, "+CMGS:");
    if (!body)
        return std::nullopt;
    SubmitReference submitted;
    const int reference = Number(Parameters(*body)[0]);
    if (reference <= 255)
        submitted.reference = reference;
    return submitted;
}

std::optional<StoredReport> ParseStoredReport(std::string_view line)
{
    const auto body = Body(line, "+CDSI:");
    if (!body)
        return std::nullopt;
    const std::vector<std::string> p = Parameters(*body);
    if (p.size() < 2 || Number(p[1]) < 0)
        return std::nullopt;
    return StoredReport{Unquoted(p[0]), Number(p[1])};
}

std::optional<MessageService> ParseMessageService(std::string_view line)
{
    const auto fields = ParseFields(line, "+CSMS:");
    if (!fields)
        return std::nullopt;
    return MessageService{Number((*fields)[0])};
}

std::optional<IndicationRouting> ParseIndicationRouting(std::string_view line)
{
    const auto fields = ParseFields(line, "+CNMI:");
    if (!fields || fields->size() < 4)
        return std::nullopt;
    IndicationRouting routing;
    for (const std::string& field : *fields)
        routing.values.push_back(Unquoted(field));
    return routing;
}
