#include "modem/sim_questions.h"

#include <cctype>

#include "modem/reply_parsers.h"

namespace {

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The fields after the prefix ("+CPINR:", in capitals) of a line that
// opens with it, each without its quotes; nothing for another line.
std::optional<std::vector<std::string>> AnswerFields(std::string_view line, std::string_view prefix)
{
    auto fields = ParseFields(line, prefix);
    if (fields)
        for (std::string& field : *fields)
            field = Unquoted(field);
    return fields;
}

// A count of tries: one or two decimal digits and nothing else.
std::optional<std::string> TriesCount(const std::vector<std::string>& fields, size_t at)
{
    if (at >= fields.size())
        return std::nullopt;
    const std::string& field = fields[at];
    if (field.empty() || field.size() > 2)
        return std::nullopt;
    for (const char c : field)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    return std::string(field);
}

bool IsCode(std::string_view field, std::string_view code)
{
    if (field.size() != code.size())
        return false;
    for (size_t i = 0; i < code.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(field[i])) != code[i])
            return false;
    return true;
}

// "+CPINR: <code>,<retries>[,<default retries>]", the code quoted or not;
// a modem may list every code: only SIM PIN's line counts.
std::optional<std::string> ReadCpinr(std::string_view line)
{
    const auto fields = AnswerFields(line, "+CPINR:");
    if (!fields || !IsCode((*fields)[0], "SIM PIN"))
        return std::nullopt;
    return TriesCount(*fields, 1);
}

// "^CPIN: <code>,[<times>],<puk_times>,<pin_times>,<puk2_times>,<pin2_times>":
// <times> counts the code asked for now (empty when READY), <pin_times>
// the PIN's; some firmware gives only "^CPIN: SIM PIN,<times>".
std::optional<std::string> ReadHuaweiCpin(std::string_view line)
{
    const auto fields = AnswerFields(line, "^CPIN:");
    if (!fields)
        return std::nullopt;
    if (fields->size() >= 4)
        return TriesCount(*fields, 3);
    return IsCode((*fields)[0], "SIM PIN") ? TriesCount(*fields, 1) : std::nullopt;
}

// "+QPINC: <facility>,<PIN counter>,<PUK counter>", one line per facility:
// "SC" is the SIM's PIN, "P2" its PIN2.
std::optional<std::string> ReadQpinc(std::string_view line)
{
    const auto fields = AnswerFields(line, "+QPINC:");
    if (!fields || !IsCode((*fields)[0], "SC"))
        return std::nullopt;
    return TriesCount(*fields, 1);
}

// "^SPIC: <counter>": the tries left of the password the SIM asks for now
// (its PIN, while it wants the PIN).
std::optional<std::string> ReadCinterionSpic(std::string_view line)
{
    const auto fields = AnswerFields(line, "^SPIC:");
    return fields && fields->size() == 1 ? TriesCount(*fields, 0) : std::nullopt;
}

// "+SPIC: <pin1>,<puk1>,<pin2>,<puk2>" (SIM800 gives "<pin1>,<pin2>,
// <puk1>,<puk2>"): the PIN's count first either way.
std::optional<std::string> ReadSimcomSpic(std::string_view line)
{
    const auto fields = AnswerFields(line, "+SPIC:");
    return fields && fields->size() == 4 ? TriesCount(*fields, 0) : std::nullopt;
}

// "+UPINCNT: <PIN attempts>,<PIN2 attempts>,<PUK attempts>,<PUK2 attempts>".
std::optional<std::string> ReadUpincnt(std::string_view line)
{
    const auto fields = AnswerFields(line, "+UPINCNT:");
    return fields && fields->size() == 4 ? TriesCount(*fields, 0) : std::nullopt;
}

// "+ZPINPUK: <PIN tries>,<PUK tries>", the answer to the test command.
std::optional<std::string> ReadZtePinPuk(std::string_view line)
{
    const auto fields = AnswerFields(line, "+ZPINPUK:");
    return fields && fields->size() == 2 ? TriesCount(*fields, 0) : std::nullopt;
}

// "#PCT: <n>": the tries left of the password the SIM asks for now (its
// PIN, while it wants the PIN).
std::optional<std::string> ReadTelitPct(std::string_view line)
{
    const auto fields = AnswerFields(line, "#PCT:");
    return fields && fields->size() == 1 ? TriesCount(*fields, 0) : std::nullopt;
}

// "+XPINCNT: <PIN1>,<PIN2>,<PUK1>,<PUK2>".
std::optional<std::string> ReadIntelPinCount(std::string_view line)
{
    const auto fields = AnswerFields(line, "+XPINCNT:");
    return fields && fields->size() == 4 ? TriesCount(*fields, 0) : std::nullopt;
}

// "*EPIN: <PIN1>,<PUK1>,<PIN2>,<PUK2>".
std::optional<std::string> ReadEricssonEpin(std::string_view line)
{
    const auto fields = AnswerFields(line, "*EPIN:");
    return fields && fields->size() == 4 ? TriesCount(*fields, 0) : std::nullopt;
}

// An ICCID: 18 to 20 decimal digits (ITU-T E.118), a padding F at the end
// dropped.
std::optional<std::string> IccidDigits(std::string_view text)
{
    std::string digits = Unquoted(Trimmed(text));
    if (!digits.empty() && (digits.back() == 'F' || digits.back() == 'f'))
        digits.pop_back();
    if (digits.size() < 18 || digits.size() > 20)
        return std::nullopt;
    for (const char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    return digits;
}

std::optional<std::string> ReadCcid(std::string_view line)
{
    for (const char* marker : {"+CCID:", "+QCCID:", "+ICCID:", "^ICCID:", "+CICCID:", "#CCID:"})
        if (const auto fields = AnswerFields(line, marker))
            return fields->size() == 1 ? IccidDigits((*fields)[0]) : std::nullopt;
    return IccidDigits(line); // the bare digits
}

// "+CRSM: <sw1>,<sw2>,<response>": 144,0 is success; the response is
// EF ICCID's ten bytes in hex, each byte's two digits swapped.
std::optional<std::string> ReadCrsmIccid(std::string_view line)
{
    const auto fields = AnswerFields(line, "+CRSM:");
    if (!fields || fields->size() != 3 || (*fields)[0] != "144" || (*fields)[1] != "0")
        return std::nullopt;
    const std::string& bytes = (*fields)[2];
    if (bytes.size() != 20)
        return std::nullopt;
    std::string digits;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        digits += bytes[i + 1];
        digits += bytes[i];
    }
    return IccidDigits(digits);
}

// A question's step: a modem that does not know the command answers with an
// error result, an answer like any other.
SimQuestion Asked(const char* command, std::optional<std::string> (*read)(std::string_view))
{
    return {ChatStep{.bytes = std::string(command) + "\r", .onError = OnError::Answers}, read};
}

} // namespace

const std::vector<SimQuestion>& PinTriesQuestions()
{
    static const std::vector<SimQuestion> questions = {
        Asked("AT+CPINR=\"SIM PIN\"", ReadCpinr),
        Asked("AT^CPIN?", ReadHuaweiCpin),
        Asked("AT+QPINC?", ReadQpinc),
        Asked("AT^SPIC", ReadCinterionSpic),
        Asked("AT+SPIC", ReadSimcomSpic),
        Asked("AT+UPINCNT", ReadUpincnt),
        Asked("AT+ZPINPUK=?", ReadZtePinPuk),
        Asked("AT#PCT", ReadTelitPct),
        Asked("AT+XPINCNT", ReadIntelPinCount),
        Asked("AT*EPIN?", ReadEricssonEpin),
    };
    return questions;
}

const std::vector<SimQuestion>& IccidQuestions()
{
    static const std::vector<SimQuestion> questions = {
        Asked("AT+CCID", ReadCcid),
        Asked("AT+CRSM=176,12258,0,0,10", ReadCrsmIccid),
    };
    return questions;
}

std::optional<std::string> AnswerIn(const SimQuestion& question, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        if (auto answer = question.read(line))
            return answer;
    return std::nullopt;
}
