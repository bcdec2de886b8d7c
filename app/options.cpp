#include "app/options.h"

#include <algorithm>
#include <string>

#include "platform/ansi.h"
#include "platform/serial_ports.h"

namespace {

enum class Takes {
    Nothing,    // --name
    Value,      // --name VALUE or --name=VALUE
    MaybeValue, // --name, --name=VALUE, or --name followed by a whole number
};

// Reads the value into the options; false when the value is refused.
// value is null where the option was given without one.
using Apply = bool (*)(const CString* value, RunOptions& options);

struct OptionRow {
    const char* name;
    Takes takes;
    Apply apply;
    const char* valueRule; // what a good value is, for the refusal line
};

// A whole number (seconds, parts), digits only, within [low, high].
bool ReadWholeNumber(const CString* value, long low, long high, long& seconds)
{
    constexpr int kMaxDigits = 9;
    if (!value || value->IsEmpty() || value->GetLength() > kMaxDigits)
        return false;
    long number = 0;
    for (int i = 0; i < value->GetLength(); ++i) {
        const char c = (*value)[i];
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    seconds = number;
    return number >= low && number <= high;
}

// clang-format off
const OptionRow kOptions[] = {
    {"--wait", Takes::Value,
     [](const CString* value, RunOptions& options) {
         long seconds = 0;
         if (!ReadWholeNumber(value, 0, 86400, seconds))
             return false;
         options.queueWait = std::chrono::seconds(seconds);
         return true;
     },
     "целое число секунд от 0 до 86400"},
    {"--timeout", Takes::Value,
     [](const CString* value, RunOptions& options) {
         long seconds = 0;
         if (!ReadWholeNumber(value, 1, 600, seconds))
             return false;
         options.replyTimeout = std::chrono::seconds(seconds);
         return true;
     },
     "целое число секунд от 1 до 600"},
    {"--max-parts", Takes::Value,
     [](const CString* value, RunOptions& options) {
         long parts = 0;
         if (!ReadWholeNumber(value, 1, 255, parts))
             return false;
         options.maxParts = static_cast<int>(parts);
         return true;
     },
     "целое число от 1 до 255"},
    {"--report", Takes::MaybeValue,
     [](const CString* value, RunOptions& options) {
         constexpr long kDefaultSeconds = 120;
         long seconds = kDefaultSeconds;
         if (value && !ReadWholeNumber(value, 1, 86400, seconds))
             return false;
         options.report = std::chrono::seconds(seconds);
         return true;
     },
     "целое число секунд от 1 до 86400"},
    // Checked by the send run with the recipient's number rules.
    {"--smsc", Takes::Value,
     [](const CString* value, RunOptions& options) {
         options.smsc = *value;
         return !value->IsEmpty();
     },
     "номер SMS-центра в международном формате"},
    {"--deadline", Takes::Value,
     [](const CString* value, RunOptions& options) {
         long seconds = 0;
         if (!ReadWholeNumber(value, 1, 86400, seconds))
             return false;
         options.deadline = std::chrono::seconds(seconds);
         return true;
     },
     "целое число секунд от 1 до 86400"},
    {"--spool", Takes::Nothing,
     [](const CString*, RunOptions& options) {
         options.spool = true;
         return true;
     },
     ""},
    {"--spool-for", Takes::Value,
     [](const CString* value, RunOptions& options) {
         long seconds = 0;
         if (!ReadWholeNumber(value, 1, 604800, seconds))
             return false;
         options.spoolFor = std::chrono::seconds(seconds);
         return true;
     },
     "целое число секунд от 1 до 604800"},
    {"--any-number", Takes::Nothing,
     [](const CString*, RunOptions& options) {
         options.anyNumber = true;
         return true;
     },
     ""},
};
// clang-format on

bool IsWholeNumberWord(const CString& word)
{
    if (word.IsEmpty())
        return false;
    for (int i = 0; i < word.GetLength(); ++i)
        if (word[i] < '0' || word[i] > '9')
            return false;
    return true;
}

// Words the usage screens answer: not options, wherever they stand.
bool IsScreenWord(const CString& word) { return word == "--help" || word == "--version"; }

bool LooksLikeOption(const CString& word) { return word.GetLength() > 2 && word.Left(2) == "--"; }

const OptionRow* FindOption(const CString& name)
{
    for (const OptionRow& row : kOptions)
        if (name == row.name)
            return &row;
    return nullptr;
}

CString Quoted(const CString& text) { return "\"" + text + "\""; }

} // namespace

ParsedCommandLine ParseCommandLine(const std::vector<CString>& args)
{
    ParsedCommandLine parsed;
    size_t next = 1;
    while (next < args.size() && parsed.refusal.IsEmpty()) {
        const CString word = args[next];
        if (word == "--") {
            ++next;
            break;
        }
        if (!LooksLikeOption(word) || IsScreenWord(word))
            break;
        ++next;
        const int equals = word.Find("=");
        const CString name = equals < 0 ? word : word.Left(equals);
        const OptionRow* row = FindOption(name);
        if (!row) {
            parsed.refusal = Ansi("Неизвестный параметр: ") + name;
            break;
        }
        std::optional<CString> value;
        if (equals >= 0)
            value = word.Mid(equals + 1);
        else if (row->takes == Takes::Value && next < args.size())
            value = args[next++];
        // No port's name is a bare number: "--report 60" means its value.
        else if (row->takes == Takes::MaybeValue && next < args.size() && IsWholeNumberWord(args[next]))
            value = args[next++];
        if (row->takes == Takes::Nothing && value) {
            parsed.refusal = Ansi("Параметр ") + name + Ansi(" не принимает значения");
        } else if (row->takes == Takes::Value && !value) {
            parsed.refusal = Ansi("Для параметра ") + name + Ansi(" не указано значение");
        } else if (!row->apply(value ? &*value : nullptr, parsed.options)) {
            parsed.refusal = Ansi("Неверное значение параметра ") + name + ": " + Quoted(value ? *value : CString()) +
                             Ansi(". Нужно ") + Ansi(row->valueRule);
        }
    }
    parsed.firstArgument = static_cast<int>(next);
    parsed.arguments.push_back(args.empty() ? CString() : args[0]);
    parsed.arguments.insert(parsed.arguments.end(), args.begin() + static_cast<long>(std::min(next, args.size())),
                            args.end());
    return parsed;
}

bool IsProgramOption(const CString& word)
{
    const int equals = word.Find("=");
    return IsScreenWord(word) || (LooksLikeOption(word) && FindOption(equals < 0 ? word : word.Left(equals)));
}

// The same in every build: a build without the spool says so when --spool
// is given.
CString OptionsHelpText()
{
    return Ansi("Параметры перед [ком порт]:\n"
                "--wait СЕКУНДЫ - сколько ждать, пока порт занят другим запуском программы\n"
                "(по умолчанию 300, 0 - не ждать; не более 86400)\n"
                "--timeout СЕКУНДЫ - сколько ждать ответа телефона на каждую команду\n"
                "(по умолчанию 60, от 1 до 600)\n"
                "--max-parts N - не отсылать текст, которому нужно больше N частей СМС\n"
                "(от 1 до 255; по умолчанию до 255 частей)\n"
                "--report[=СЕКУНДЫ] - запросить отчёт о доставке и ждать его (по умолчанию 120 с)\n"
                "--smsc НОМЕР - номер SMS-центра оператора в международном формате, цифрами\n"
                "(по умолчанию - номер, заданный в телефоне)\n"
                "--deadline СЕКУНДЫ - закончить работу не позже, чем через столько секунд\n"
                "(от 1 до 86400; код 5, если СМС ушла в телефон, но ответа не было)\n"
                "--spool - поставить СМС в очередь порта и сразу вернуться: её отошлёт\n"
                "фоновый процесс, повторяя временные неудачи\n"
                "--spool-for СЕКУНДЫ - сколько пытаться отослать СМС из очереди (по умолчанию 3600)\n"
                "--any-number - номер получателя любого типа (городской, принимающий СМС),\n"
                "а не только мобильный\n"
                "Значение можно писать и через знак =: --wait=15. Параметр -- заканчивает параметры.\n"
                "Например, для системы, которая ждёт скрипт не более 30 с:\n"
                "rivazivov --spool ") +
           ExamplePortName() +
           Ansi(" 7921xxxxxxx \"текст\"\n"
                "или, если нужен итог отправки: rivazivov --deadline 25 ") +
           ExamplePortName() +
           Ansi(" 7921xxxxxxx \"текст\"\n"
                "Очередь: rivazivov spool [ком порт] - показать; spool --send [ком порт] - отослать;\n"
                "spool --retry ID, spool --remove ID - вернуть в очередь или удалить неотосланную СМС\n");
}
