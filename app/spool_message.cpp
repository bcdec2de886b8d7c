#include "app/spool_message.h"

#include <algorithm>
#include <charconv>

#include "pdu/message.h"
#include "platform/codepage.h"

namespace {

constexpr char kMagic[] = "rivazivov-spool 1";

std::string Hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out.empty() ? "-" : out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::string> Unhex(std::string_view hex)
{
    if (hex == "-")
        return std::string();
    if (hex.empty() || hex.size() % 2)
        return std::nullopt;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

std::optional<int64_t> Number(std::string_view text, int64_t low, int64_t high)
{
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || value < low || value > high)
        return std::nullopt;
    return value;
}

bool AllDigits(std::string_view text, size_t most)
{
    return text.size() <= most && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t start = 0;
    while (start <= line.size()) {
        const size_t space = line.find(' ', start);
        const size_t end = space == std::string_view::npos ? line.size() : space;
        words.push_back(line.substr(start, end - start));
        if (space == std::string_view::npos)
            break;
        start = space + 1;
    }
    return words;
}

std::string Line(std::initializer_list<std::string> words)
{
    std::string line;
    for (const std::string& word : words)
        line += (line.empty() ? "" : " ") + word;
    return line + "\n";
}

std::string Optional(int64_t value, bool set) { return set ? std::to_string(value) : "-"; }

constexpr int64_t kLatest = int64_t(1) << 40;

// The header's fields in the order they are written.
enum Field {
    kPort,
    kPath,
    kNumber,
    kCentre,
    kUcs2,
    kText,
    kTimeout,
    kReport,
    kWait,
    kReference,
    kParts,
    kCreated,
    kUntil,
    kFor,
    kFieldCount
};
const char* const kFieldNames[kFieldCount] = {"port",   "path", "number",    "centre", "ucs2",    "text",  "timeout",
                                              "report", "wait", "reference", "parts",  "created", "until", "for"};

// One header field read into the message; false when its value is wrong.
bool ReadField(int field, std::string_view value, SpooledMessage& spooled)
{
    PreparedMessage& message = spooled.message;
    RunOptions& options = message.options;
    switch (field) {
    case kPort: {
        const auto port = Unhex(value);
        if (!port || port->empty() || port->size() > 4096)
            return false;
        message.port = CString(*port);
        return true;
    }
    case kPath: {
        const auto path = Unhex(value);
        if (!path || path->size() > 4096)
            return false;
        message.portPath = *path;
        return true;
    }
    case kNumber: message.digits = std::string(value); return !value.empty() && AllDigits(value, 15);
    case kCentre:
        message.centre = value == "-" ? std::string() : std::string(value);
        return AllDigits(message.centre, 15);
    case kUcs2: message.ucs2 = value == "1" ? 1 : 0; return value == "0" || value == "1";
    case kText: {
        const auto text = Unhex(value);
        if (!text || text->empty() || !IsValidUtf8(*text))
            return false;
        message.text = Utf8ToUnicode(*text);
        return true;
    }
    case kTimeout:
        if (value == "-")
            return true;
        if (const auto ms = Number(value, 1000, 600000)) {
            options.replyTimeout = std::chrono::milliseconds(*ms);
            return true;
        }
        return false;
    case kReport:
        if (value == "-")
            return true;
        if (const auto seconds = Number(value, 1, 86400)) {
            options.report = std::chrono::seconds(*seconds);
            return true;
        }
        return false;
    case kWait:
        if (const auto seconds = Number(value, 0, 86400)) {
            options.queueWait = std::chrono::seconds(*seconds);
            return true;
        }
        return false;
    case kReference:
        if (const auto reference = Number(value, 0, 255)) {
            spooled.reference = static_cast<int>(*reference);
            return true;
        }
        return false;
    case kParts:
        if (const auto parts = Number(value, 1, 255)) {
            message.parts = static_cast<int>(*parts);
            return true;
        }
        return false;
    case kCreated:
    case kUntil:
        if (const auto when = Number(value, 0, kLatest)) {
            (field == kCreated ? spooled.created : spooled.until) = *when;
            return true;
        }
        return false;
    case kFor:
        if (const auto seconds = Number(value, 1, 604800)) {
            options.spoolFor = std::chrono::seconds(*seconds);
            return true;
        }
        return false;
    default: return false;
    }
}

// One record applied; false when it does not follow from those before.
bool ReadRecord(const std::vector<std::string_view>& words, SpooledMessage& spooled)
{
    const int next = static_cast<int>(spooled.taken.size()) + 1;
    if (words[0] == "retry" && words.size() == 3) {
        const auto until = Number(words[2], 0, kLatest);
        if (!spooled.failed || !Number(words[1], 0, kLatest) || !until)
            return false;
        spooled.failed = false;
        spooled.tries = 0;
        spooled.until = *until;
        return true;
    }
    if (spooled.failed)
        return false;
    if (words[0] == "pdu" && words.size() == 2) {
        if (Number(words[1], 1, 255) != std::optional<int64_t>(next) || next > spooled.message.parts)
            return false;
        spooled.pduInDoubt = next;
        return true;
    }
    if (words[0] == "cmgs" && words.size() == 3) {
        const auto reference = Number(words[2], 0, 255);
        if (Number(words[1], 1, 255) != std::optional<int64_t>(next) || !reference || spooled.pduInDoubt != next)
            return false;
        spooled.taken.push_back(static_cast<int>(*reference));
        spooled.pduInDoubt = 0;
        return true;
    }
    if ((words[0] == "try" || words[0] == "failed") && words.size() == 4) {
        const auto when = Number(words[1], 0, kLatest);
        const auto code = Number(words[2], 0, 255);
        const auto reason = Unhex(words[3]);
        if (!when || !code || !reason || !IsValidUtf8(*reason))
            return false;
        spooled.lastTry = *when;
        spooled.lastCode = static_cast<int>(*code);
        spooled.lastReason = *reason;
        spooled.failed = words[0] == "failed";
        spooled.tries += spooled.failed ? 0 : 1;
        return true;
    }
    return false;
}

} // namespace

std::string EncodeSpooledMessage(const SpooledMessage& spooled)
{
    const PreparedMessage& message = spooled.message;
    const RunOptions& options = message.options;
    std::string out = std::string(kMagic) + "\n";
    const std::string values[kFieldCount] = {
        Hex(message.port.str()),
        Hex(message.portPath),
        message.digits,
        message.centre.empty() ? "-" : message.centre,
        std::to_string(message.ucs2),
        Hex(UnicodeToUtf8(message.text)),
        Optional(options.replyTimeout ? options.replyTimeout->count() : 0, options.replyTimeout.has_value()),
        Optional(options.report ? options.report->count() : 0, options.report.has_value()),
        std::to_string(options.queueWait.count()),
        std::to_string(spooled.reference),
        std::to_string(message.parts),
        std::to_string(spooled.created),
        std::to_string(spooled.until),
        std::to_string(options.spoolFor.count()),
    };
    for (int field = 0; field < kFieldCount; ++field)
        out += Line({kFieldNames[field], values[field]});
    return out + "end\n";
}

std::string PduRecord(int part) { return Line({"pdu", std::to_string(part)}); }
std::string TakenRecord(int part, int reference)
{
    return Line({"cmgs", std::to_string(part), std::to_string(reference)});
}
std::string TryRecord(int64_t when, int code, std::string_view reason)
{
    return Line({"try", std::to_string(when), std::to_string(code), Hex(reason)});
}
std::string FailedRecord(int64_t when, int code, std::string_view reason)
{
    return Line({"failed", std::to_string(when), std::to_string(code), Hex(reason)});
}
std::string RetryRecord(int64_t when, int64_t until)
{
    return Line({"retry", std::to_string(when), std::to_string(until)});
}

std::optional<SpooledMessage> DecodeSpooledMessage(std::string_view bytes, std::string& why)
{
    const auto refused = [&why](std::string reason) -> std::optional<SpooledMessage> {
        why = std::move(reason);
        return std::nullopt;
    };
    if (bytes.size() > kSpoolFileLimit)
        return refused("файл больше " + std::to_string(kSpoolFileLimit) + " байт");
    if (!bytes.empty() && bytes.back() != '\n')
        return refused("последняя строка оборвана");
    SpooledMessage spooled;
    int line = 0;
    bool headerDone = false;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find('\n', start);
        const std::string_view text = bytes.substr(start, end - start);
        start = end + 1;
        const std::vector<std::string_view> words = Words(text);
        const std::string where = "строка " + std::to_string(line + 1);
        if (line == 0) {
            if (text != kMagic)
                return refused("это не файл очереди rivazivov");
        } else if (line <= kFieldCount) {
            if (words.size() != 2 || words[0] != kFieldNames[line - 1] || !ReadField(line - 1, words[1], spooled))
                return refused(where + ": неверное поле");
        } else if (!headerDone) {
            if (text != "end")
                return refused(where + ": нет конца заголовка");
            headerDone = true;
        } else if (!ReadRecord(words, spooled)) {
            return refused(where + ": неверная запись");
        }
        ++line;
    }
    if (!headerDone)
        return refused("заголовок не полон");
    const PreparedMessage& message = spooled.message;
    if (CMessage::CountParts(message.text, message.ucs2 != 0) != message.parts)
        return refused("число частей не сходится с текстом");
    return spooled;
}

int64_t RetryPause(int tries)
{
    constexpr int64_t kFirst = 5;
    constexpr int64_t kLongest = 300;
    int64_t pause = kFirst;
    for (int i = 1; i < tries && pause < kLongest; ++i)
        pause *= 2;
    return std::min(pause, kLongest);
}
