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

// A form of an answer that tells the PIN's tries left: its prefix, how
// many fields it has (0: any), the field that must hold a code (-1: none)
// and that code, and the field of the count.
struct TriesForm {
    const char* prefix;
    unsigned char fields;
    signed char codeAt;
    const char* code;
    unsigned char countAt;
};

// clang-format off
const TriesForm kTriesForms[] = {
    // TS 27.007 8.65: "+CPINR: <code>,<retries>[,<default retries>]", the
    // code quoted or not; a modem may list every code: SIM PIN's counts.
    {"+CPINR:", 0, 0, "SIM PIN", 1},
    // Huawei: "^CPIN: <code>,[<times>],<puk_times>,<pin_times>,<puk2_times>,
    // <pin2_times>"; some firmware gives only "^CPIN: SIM PIN,<times>".
    {"^CPIN:", 6, -1, nullptr, 3},
    {"^CPIN:", 2, 0, "SIM PIN", 1},
    // Quectel: "+QPINC: <facility>,<PIN counter>,<PUK counter>", one line
    // per facility, "SC" the SIM's PIN.
    {"+QPINC:", 3, 0, "SC", 1},
    // Cinterion: "^SPIC: <counter>", Telit: "#PCT: <n>": the tries of the
    // password asked for now, the PIN while the SIM wants it.
    {"^SPIC:", 1, -1, nullptr, 0},
    {"#PCT:", 1, -1, nullptr, 0},
    // SIMCom "+SPIC: <pin1>,<puk1>,<pin2>,<puk2>" (SIM800: <pin1>,<pin2>,
    // <puk1>,<puk2>), u-blox "+UPINCNT: <PIN>,<PIN2>,<PUK>,<PUK2>", Intel
    // "+XPINCNT: <PIN1>,<PIN2>,<PUK1>,<PUK2>", Ericsson "*EPIN: <PIN1>,
    // <PUK1>,<PIN2>,<PUK2>", ZTE "+ZPINPUK: <PIN>,<PUK>": the PIN's first.
    {"+SPIC:", 4, -1, nullptr, 0},
    {"+UPINCNT:", 4, -1, nullptr, 0},
    {"+XPINCNT:", 4, -1, nullptr, 0},
    {"*EPIN:", 4, -1, nullptr, 0},
    {"+ZPINPUK:", 2, -1, nullptr, 0},
};
// clang-format on

// The count a line of any of these forms gives: only the question's own
// forms are looked for, so a line answers the question it was asked for.
std::optional<std::string> ReadTries(std::string_view line, std::string_view prefix)
{
    for (const TriesForm& form : kTriesForms) {
        if (prefix != form.prefix)
            continue;
        const auto fields = AnswerFields(line, form.prefix);
        if (!fields || (form.fields != 0 && fields->size() != form.fields))
            continue;
        if (form.codeAt >= 0 && !IsCode((*fields)[form.codeAt], form.code))
            continue;
        if (auto count = TriesCount(*fields, form.countAt))
            return count;
    }
    return std::nullopt;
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

std::optional<std::string> ReadCcid(std::string_view line, std::string_view)
{
    for (const char* marker : {"+CCID:", "+QCCID:", "+ICCID:", "^ICCID:", "+CICCID:", "#CCID:"})
        if (const auto fields = AnswerFields(line, marker))
            return fields->size() == 1 ? IccidDigits((*fields)[0]) : std::nullopt;
    return IccidDigits(line); // the bare digits
}

// "+CRSM: <sw1>,<sw2>,<response>": 144,0 is success; the response is
// EF ICCID's ten bytes in hex, each byte's two digits swapped.
std::optional<std::string> ReadCrsmIccid(std::string_view line, std::string_view)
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

// clang-format off
const SimQuestion kPinTriesQuestions[] = {
    {"AT+CPINR=\"SIM PIN\"", ReadTries, "+CPINR:"},
    {"AT^CPIN?", ReadTries, "^CPIN:"},
    {"AT+QPINC?", ReadTries, "+QPINC:"},
    {"AT^SPIC", ReadTries, "^SPIC:"},
    {"AT+SPIC", ReadTries, "+SPIC:"},
    {"AT+UPINCNT", ReadTries, "+UPINCNT:"},
    {"AT+ZPINPUK=?", ReadTries, "+ZPINPUK:"},
    {"AT#PCT", ReadTries, "#PCT:"},
    {"AT+XPINCNT", ReadTries, "+XPINCNT:"},
    {"AT*EPIN?", ReadTries, "*EPIN:"},
};
const SimQuestion kIccidQuestions[] = {
    {"AT+CCID", ReadCcid, ""},
    {"AT+CRSM=176,12258,0,0,10", ReadCrsmIccid, "+CRSM:"},
};
// clang-format on

} // namespace

ChatStep QuestionStep(const SimQuestion& question)
{
    return ChatStep{.bytes = std::string(question.command) + "\r", .onError = OnError::Answers};
}

std::span<const SimQuestion> PinTriesQuestions() { return kPinTriesQuestions; }

std::span<const SimQuestion> IccidQuestions() { return kIccidQuestions; }

std::optional<std::string> AnswerIn(const SimQuestion& question, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        if (auto answer = question.read(line, question.prefix))
            return answer;
    return std::nullopt;
}
