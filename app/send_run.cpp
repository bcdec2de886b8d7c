#include "app/send_run.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <thread>

#include "app/port_holders.h"
#include "app/recipient_number.h"
#include "app/spool.h"
#include "log/log.h"
#include "modem/at_error.h"
#include "modem/chat.h"
#include "modem/com_port.h"
#include "pdu/message.h"
#include "pdu/status_report.h"
#include "pdu/submit.h"
#include "platform/ansi.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/interruption.h"
#include "platform/port_queue.h"
#include "platform/private_memory.h"
#include "platform/refused_pins.h"
#include "platform/serial_ports.h"
#include "platform/sys_error.h"

namespace {

// Far beyond the longest message in any encoding: what standard input
// holds past it cannot be a text to send.
constexpr size_t kInputLimit = 1 << 20;

// Letters of code page 1251, Latin and Cyrillic, in lower case.
std::string LowerCase1251(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDF))
            c = static_cast<char>(byte + 0x20);
        else if (byte == 0xA8) // Ё
            c = static_cast<char>(0xB8);
    }
    return out;
}

// The language word picks UCS2 when it holds "ru" and not "en" (a plain
// substring search, "en" first). A text with a character that neither the
// GSM 7-bit default alphabet nor its extension table holds goes as UCS2
// whatever the word says: in 7-bit it would reach the recipient as "?".
int ChooseUcs2(const SendCall& call, const std::u32string& text)
{
    if (!CMessage::FitsGsm7Bit(text))
        return 1;
    if (!call.hasLanguage)
        return 0;
    CString language = call.language;
    language.MakeLower();
    if (language.Find("en") >= 0)
        return 0;
    return language.Find("ru") >= 0 ? 1 : 0;
}

// The SIM's PIN comes only from the environment, never from the command
// line (which other users can read); 4 to 8 digits (TS 22.030 6.6).
constexpr char kPinVariable[] = "RIVAZIVOV_PIN";

CString PinFromEnvironment() { return EnvironmentVariable(kPinVariable); }

bool PinIsSet()
{
    CString pin = PinFromEnvironment();
    const bool set = !pin.IsEmpty();
    pin.Wipe();
    return set;
}

// Where the PINs a SIM refused are remembered; not set: the log's folder.
CString StateFolder()
{
    const CString chosen = EnvironmentVariable("RIVAZIVOV_STATE_DIR");
    return chosen.IsEmpty() ? LogFolder() : chosen;
}

bool IsValidPin(const CString& pin)
{
    if (pin.GetLength() < 4 || pin.GetLength() > 8)
        return false;
    for (int i = 0; i < pin.GetLength(); ++i)
        if (pin[i] < '0' || pin[i] > '9')
            return false;
    return true;
}

// The exit code of a submission that went as far as the dialogue.
int ExitCodeOf(SendResult result, bool refusedForNow)
{
    switch (result) {
    case SendResult::Sent: return kExitSent;
    case SendResult::TooLong: return kExitBadCall;
    case SendResult::Refused: return refusedForNow ? kExitRefusedForNow : kExitRefused;
    case SendResult::PartlySent: return kExitPartlySent;
    case SendResult::NotDelivered: return kExitNotDelivered;
    case SendResult::DeliveryUnknown: return kExitDeliveryUnknown;
    case SendResult::NoAnswer:
    case SendResult::Interrupted: break; // the run ends with the signal's own code
    }
    return kExitNoAnswer;
}

const char kCannotStart[] =
    "Из-за ошибки COM порта программа не может быть запущена. Попробуйте перезапустить приложение.";

CString QueueHolderText(int pid)
{
    return pid > 0 ? Ansi(CString::Formatted("Порт занят другим запуском программы (PID %d)", pid).str())
                   : Ansi("Порт занят другим запуском программы");
}

// A line of UTF-8 words around 1251 texts: one call a line keeps the
// static builds small.
CString Line(const char* before, const CString& first, const char* between, const CString& second = {},
             const char* after = "")
{
    return CString::Formatted("%s%s%s%s%s", Ansi(before).str().c_str(), first.str().c_str(),
                              Ansi(between).str().c_str(), second.str().c_str(), Ansi(after).str().c_str());
}

// Why the port's queue cannot be used: its one line says so, and that the
// run waits without it.
CString QueueTroubleLine(const CPortQueue& queue, const PlatformFailure& trouble)
{
    using Kind = PlatformFailure::Kind;
    static const struct {
        Kind kind;
        const char* why;
    } kWhy[] = {
        {Kind::NotRegularFile, "на месте файла очереди не обычный файл (ссылка, канал, устройство или папка)"},
        {Kind::OtherNames, "у файла очереди есть другие имена (жёсткие ссылки)"},
        {Kind::OpenToOthers, "файл очереди доступен не только группе порта"},
        {Kind::Stranger, "место в очереди занято, но не запуском программы"},
        {Kind::Full, "в очереди нет свободных мест"},
        {Kind::TimedOut, "файл очереди заблокирован другим процессом"},
        {Kind::Replaced, "файл очереди заменён другим"},
    };
    CString why = SystemErrorTextOrCode(trouble.code);
    for (const auto& row : kWhy)
        if (row.kind == trouble.kind)
            why = Ansi(row.why);
    // A place whose process id is gone (the file cut short) is no stranger's.
    if (trouble.kind == Kind::Stranger)
        why = trouble.holderPid > 0
                  ? why + CString::Formatted(" (PID %d)", trouble.holderPid)
                  : Ansi("место в очереди занято, а чьё оно, в файле очереди не записано (файл урезан)");
    const CString name = queue.Name();
    return Line("Очередь к порту не работает: ", why, name.IsEmpty() ? "" : " (", name,
                name.IsEmpty() ? ". Ожидание без очереди, пока порт не освободится"
                               : "). Ожидание без очереди, пока порт не освободится");
}

// Waits while runs that came first have the port (or, without a queue,
// while the port is seen held). 0 when this run's turn has come, or when
// there is no port to wait for (the open then says why); otherwise the
// run's exit code, its lines written (kExitSignalBase: a request to stop
// ended the wait).
int WaitForTurn(CPortQueue& queue, const CString& portName, std::chrono::milliseconds bound, const CLog& log)
{
    PlatformFailure trouble;
    const CPortQueue::JoinResult joined = queue.Join(portName, trouble);
    if (joined == CPortQueue::JoinResult::NoSuchPort)
        return 0;
    if (joined == CPortQueue::JoinResult::Unusable)
        log.Write(QueueTroubleLine(queue, trouble));
    const std::optional<int> holder = queue.Holder();
    const CString openFailed = Ansi("Открытие COM порта не успешно: ") + portName + " Error=";
    if (holder && bound.count() == 0) {
        log.Write(openFailed + BusyPortText(*holder));
        log.Write(Ansi(kCannotStart));
        return kExitPortUnusable;
    }
    if (holder && joined == CPortQueue::JoinResult::Joined)
        log.Write(QueueHolderText(*holder) + Ansi(", ожидание очереди..."));
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                     deadline - std::chrono::steady_clock::now()));
        const CPortQueue::WaitResult result = queue.WaitForTurn(left, trouble);
        if (result == CPortQueue::WaitResult::Turn)
            return 0;
        if (result == CPortQueue::WaitResult::Interrupted)
            return kExitSignalBase; // the caller says so
        if (result == CPortQueue::WaitResult::TimedOut)
            break;
        log.Write(QueueTroubleLine(queue, trouble));
    }
    const std::optional<int> last = queue.Holder();
    log.Write(openFailed + BusyPortText(last.value_or(holder.value_or(0))) +
              Ansi(CString::Formatted(": очередь не подошла за %d с",
                                      static_cast<int>(std::chrono::ceil<std::chrono::seconds>(bound).count()))
                       .str()));
    log.Write(Ansi(kCannotStart));
    return kExitPortUnusable;
}

const CString& PortsHint()
{
    static const CString hint = Ansi("Какие порты есть и какой из них готов к отправке, покажет: rivazivov ports");
    return hint;
}

// The port's name as the system opens it.
std::string SystemPath(const PreparedMessage& message)
{
    return message.portPath.empty() ? message.port.str() : message.portPath;
}

// Why the program that holds a port in exclusive mode could not be seen.
CString BlindSpotText(HolderBlindSpot spot)
{
    switch (spot) {
    case HolderBlindSpot::OwnPidNamespace:
        return Ansi("запуск идёт в своём пространстве PID (контейнер, unshare), процессы системы ему не видны");
    case HolderBlindSpot::HiddenProcesses:
        return Ansi("/proc смонтирован с hidepid, процессы других пользователей скрыты");
    case HolderBlindSpot::UnreadableDescriptors:
        return Ansi("нет права читать открытые файлы процессов других пользователей (нужен root с CAP_SYS_PTRACE)");
    case HolderBlindSpot::None: break;
    }
    return Ansi("программа могла закрыть порт, пока её искали");
}

// What to do about a port that did not open: who holds it, how to get the
// right to use it, what the name names instead of a port; and where to
// look for the right one.
void LogPortHints(const CLog& log, const PreparedMessage& call, const PlatformFailure& failure, PortNameFinding finding)
{
    if (finding == PortNameFinding::NotADevice) {
        log.Write(Line("Это не последовательный порт, а файл или папка: ", call.port,
                       ". Укажите порт модема, например ", ExamplePortName()));
    } else if (finding == PortNameFinding::Missing) {
        const CString likely = LikelyPortName(call.port);
        log.Write(Line("Порта ", call.port, likely.IsEmpty() ? " в системе нет." : " в системе нет. Может быть, ",
                       likely, likely.IsEmpty() ? "" : "?"));
    }
    if (failure.kind == PlatformFailure::Kind::HeldUnseen) {
        const HolderBlindSpot spot = SearchPortHolders({DescribeSerialPort(call.port)}).blindSpot;
        log.Write(Line("Порт в монопольном режиме (TIOCEXCL) у программы, которую этот запуск не может увидеть: ",
                       BlindSpotText(spot), ". Закройте её или укажите другой порт"));
    } else if (IsPortBusy(failure)) {
        const CString holders = PortHoldersText(call.port, failure.holderPid);
        log.Write(holders.IsEmpty()
                      ? Ansi("Порт занят другой программой: закройте её или укажите другой порт")
                      : Ansi("Порт занят: ") + holders + Ansi(". Закройте эту программу или укажите другой порт"));
    } else if (IsPortAccessDenied(failure) && PortIsRootOnly(SystemPath(call))) {
        log.Write(Ansi("Порт открывает только root: запустите программу от root или откройте порт группе dialout "
                       "правилом udev (GROUP=\"dialout\", MODE=\"0660\")"));
    } else if (IsPortAccessDenied(failure) && finding == PortNameFinding::Device) {
        const CString group = PortAccessGroup(SystemPath(call));
        log.Write(Ansi("Нет прав на порт: добавьте пользователя в группу ") + group + Ansi(" (sudo usermod -aG ") +
                  group + Ansi(" имя_пользователя) и войдите в систему заново"));
    }
    log.Write(PortsHint());
}

// The text from standard input: UTF-8 to its end, one line break at the
// end (echo's) dropped; or the line that says why it cannot be had.
struct InputText {
    std::u32string text;
    CString refusal;
};

// Read once the interruption watch is made: a request to stop ends the
// wait for a writer that never comes, and the run says so.
InputText ReadInputText()
{
    if (StandardInputIsTerminal())
        return {{},
                Ansi("Текст сообщения \"-\" берётся со стандартного входа, а там терминал. "
                     "Передайте текст через канал или файл: echo \"текст\" | rivazivov <порт> <номер> -")};
    std::string bytes;
    PlatformFailure failure;
    if (!ReadStandardInput(bytes, kInputLimit, failure))
        return {{},
                failure.kind == PlatformFailure::Kind::TooLong
                    ? Ansi(CString::Formatted("Слишком длинное сообщение: на стандартном входе больше %d байт",
                                              static_cast<int>(kInputLimit))
                               .str())
                    : Ansi("Не удалось прочитать текст сообщения со стандартного входа")};
    if (!bytes.empty() && bytes.back() == '\n')
        bytes.pop_back();
    if (!bytes.empty() && bytes.back() == '\r')
        bytes.pop_back();
    if (const size_t at = FirstInvalidUtf8Offset(bytes); at != std::string::npos)
        return {{},
                Ansi(CString::Formatted("Текст со стандартного входа - не UTF-8: неверный байт 0x%02X на смещении "
                                        "%d. Передайте текст в кодировке UTF-8",
                                        static_cast<unsigned char>(bytes[at]), static_cast<int>(at))
                         .str())};
    return {Utf8ToUnicode(bytes), {}};
}

bool TextIsEmpty(const CLog& log, const std::u32string& text)
{
    if (!text.empty())
        return false;
    log.Write(Ansi("Пустой текст сообщения: СМС не отослана. Укажите текст в кавычках, "
                   "или \"-\", чтобы взять его со стандартного входа"));
    return true;
}

// What to do about a phone's refusal that the command line can mend: a
// missing service centre (--smsc), a SIM that wants its PIN when
// RIVAZIVOV_PIN is not set. The result is read as the modem reads it.
const char* AdviceFor(const std::string& result, bool withoutPin)
{
    const auto error = ParseAtError(result);
    if (!error)
        return nullptr;
    const AtErrorMeaning meaning = MeaningOf(*error);
    // 330, or its verbose text (TS 27.005 3.2.5).
    CString verbose(error->text);
    if ((error->family == AtError::Family::Cms && error->code == 330) || verbose.MakeLower() == "smsc address unknown")
        return "Укажите номер SMS-центра оператора параметром --smsc: rivazivov --smsc +79168999100 <порт> <номер> "
               "\"текст\"";
    if (meaning.sim == SimTrouble::WantsPin && withoutPin)
        return "Задайте PIN-код SIM-карты в переменной окружения RIVAZIVOV_PIN: RIVAZIVOV_PIN=1234 rivazivov <порт> "
               "<номер> \"текст\"";
    return nullptr;
}

// An option written among the arguments (after the port, where the
// command line no longer takes options): it would be sent as the number,
// the text or the language word.
bool OptionsStandBeforeThePort(const CLog& log, const SendCall& call)
{
    struct Slot {
        const CString* word;
        const char* taken; // what the word would be taken for
    };
    const Slot slots[] = {
        {&call.number, " стоит после порта и был бы принят за номер получателя"},
        {call.followingWords.size() > 0 ? &call.followingWords[0] : nullptr,
         " стоит после номера и был бы принят за текст сообщения"},
        {call.followingWords.size() > 1 ? &call.followingWords[1] : nullptr,
         " стоит после номера и был бы принят за язык"},
    };
    for (const Slot& slot : slots) {
        if (!slot.word || !IsProgramOption(*slot.word))
            continue;
        const int equals = slot.word->Find("=");
        log.Write(Line("Параметр ", equals < 0 ? *slot.word : slot.word->Left(equals), slot.taken, {},
                       ": параметры пишутся перед портом"));
        return false;
    }
    return true;
}

// Words of a text that lost its quotes: more than a text and a language
// word after the number.
bool WordCountIsSound(const CLog& log, const SendCall& call)
{
    if (call.followingWords.size() <= 2)
        return true;
    log.Write(Ansi(CString::Formatted("Слишком много слов после номера (%d): текст сообщения без кавычек распался "
                                      "на слова. Заключите его в кавычки (\"\")",
                                      static_cast<int>(call.followingWords.size()))
                       .str()));
    return false;
}

// The checks that refuse a call before the port is opened, each with the
// line that says why and what to write instead. Fills digits and text.
bool CallIsSound(const CLog& log, const SendCall& call, const InputText& input, std::string& digits,
                 std::u32string& text)
{
    if (!OptionsStandBeforeThePort(log, call))
        return false;
    NumberRules rules;
    rules.anyType = call.options.anyNumber;
    rules.followingWords = call.followingWords;
    const RecipientNumber number = ParseRecipientNumber(call.numberText, rules);
    if (number.digits.empty()) {
        log.Write(Ansi("Неверный номер получателя: \"") + call.number + "\"");
        log.Write(number.why);
        return false;
    }
    digits = number.digits;
    // After the number: a number split by an unquoted space has the rest
    // of its digits among these words, and its own line says so.
    if (!WordCountIsSound(log, call))
        return false;
    if (call.hasLanguage && !IsKnownLanguageWord(call.language)) {
        log.Write(Ansi("Неизвестный язык: \"") + call.language +
                  Ansi("\". Язык - RU или EN. Возможно, текст сообщения без кавычек распался на слова: "
                       "заключите текст в кавычки (\"\")"));
        return false;
    }
    if (call.textFromInput) {
        if (!input.refusal.IsEmpty()) {
            log.Write(input.refusal);
            return false;
        }
        text = input.text;
        return !TextIsEmpty(log, text);
    }
    if (call.damagedTextAt != std::string_view::npos) {
        log.Write(Ansi(CString::Formatted("Текст сообщения - повреждённый UTF-8: неверный байт на смещении %d. "
                                          "Текст должен быть целиком в UTF-8 или целиком в 1251",
                                          static_cast<int>(call.damagedTextAt))
                           .str()));
        return false;
    }
    text = call.text;
    return !TextIsEmpty(log, text);
}

// The service centre's number, when given, is held to the recipient's
// rules; centre gets its digits (empty: the phone's own centre).
bool ServiceCentreIsSound(const CLog& log, const CString& smsc, std::string& centre)
{
    if (smsc.IsEmpty())
        return true;
    // A centre's number is seldom a mobile one.
    NumberRules rules;
    rules.anyType = true;
    const RecipientNumber number = ParseRecipientNumber(Cp1251TextToUnicode(smsc.str()), rules);
    if (number.digits.empty()) {
        log.Write(Ansi("Неверный номер SMS-центра: \"") + smsc + "\"");
        log.Write(number.why);
        return false;
    }
    centre = number.digits;
    return true;
}

// The checks of a call from the log's opening on; 0 and the message filled
// when it may go, otherwise the exit code, its lines written.
int PrepareMessage(CLog& log, const SendCall& call, const InputText& input, const std::atomic<int>& interruption,
                   PreparedMessage& message)
{
    log.Open();
    log.Write(Ansi("Запуск программы"));
    if (interruption)
        return kExitSignalBase;
    if (!CallIsSound(log, call, input, message.digits, message.text))
        return kExitBadCall;
    if (!ServiceCentreIsSound(log, call.options.smsc, message.centre))
        return kExitBadCall;
    CString pin = PinFromEnvironment();
    const bool pinValid = pin.IsEmpty() || IsValidPin(pin);
    pin.Wipe();
    if (!pinValid) {
        log.Write(Ansi("Неверный PIN-код в переменной RIVAZIVOV_PIN: нужно от 4 до 8 цифр"));
        return kExitBadCall;
    }
    message.ucs2 = ChooseUcs2(call, message.text);
    if (const CString refusal = CMessage::LengthRefusal(message.text, message.ucs2 != 0); !refusal.IsEmpty()) {
        log.Write(refusal);
        return kExitBadCall;
    }
    message.parts = CMessage::CountParts(message.text, message.ucs2 != 0);
    if (call.options.maxParts && message.parts > *call.options.maxParts) {
        log.Write(Ansi(CString::Formatted("Слишком длинное сообщение: нужно частей СМС %d, разрешено не более %d "
                                          "(--max-parts)",
                                          message.parts, *call.options.maxParts)
                           .str()));
        return kExitBadCall;
    }
    message.port = call.port;
    message.portPath = call.portPath;
    message.options = call.options;
    return 0;
}

// What is left of the run's --deadline: the queue wait never outlasts it.
std::chrono::milliseconds QueueBound(const RunOptions& options, std::chrono::steady_clock::time_point deadline)
{
    const std::chrono::milliseconds wait = options.queueWait;
    if (!options.deadline)
        return wait;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), wait);
}

// refusedPins: where the SIM's refusals of the PIN are kept, for as long as
// the send lasts.
void SetSendOptions(CComPort& port, const PreparedMessage& message, CRefusedPins* refusedPins)
{
    port.m_sendOptions.pin = PinFromEnvironment();
    port.m_sendOptions.refusedPins = refusedPins;
    port.m_sendOptions.reportWait = message.options.report.value_or(std::chrono::seconds(0));
    // The phone's own routing of status reports is kept under the port's name.
    port.m_sendOptions.portName = message.port;
}

// Once the send is over: the PIN's copy wiped, the refusals' store let go.
void ClearSendOptions(CComPort& port)
{
    port.m_sendOptions.pin.Wipe();
    port.m_sendOptions.refusedPins = nullptr;
}

void SetResumption(CComPort& port, const Resumption& resumption)
{
    port.m_sendOptions.concatenationReference = resumption.reference;
    port.m_sendOptions.takenReferences = resumption.takenReferences;
    port.m_sendOptions.pduWritten = resumption.pduWritten;
    port.m_sendOptions.partTaken = resumption.partTaken;
}

// Without a queue another run may take the port between the look and the
// open: a port found held is tried again until the wait's end, and only
// the last try says so.
bool OpenWhenFree(CComPort& port, const CPortQueue& queue, const PreparedMessage& message,
                  std::chrono::steady_clock::time_point waitEnds, const std::atomic<int>& interruption)
{
    for (;;) {
        const bool mayWait = queue.WithoutQueue() && std::chrono::steady_clock::now() < waitEnds && !interruption;
        if (port.Open(message.port, message.portPath, mayWait))
            return true;
        if (!mayWait || !IsPortBusy(port.OpenFailureFound()))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The port's turn in its queue, then the port opened: 0, or the exit code.
int OpenInTurn(CLog& log, CComPort& port, CPortQueue& queue, const PreparedMessage& message,
               const std::atomic<int>& interruption, std::chrono::steady_clock::time_point deadline)
{
    port.m_log.m_hFile = log.m_hFile;
    // A name that is no device gets no queue file: the open says why.
    const PortNameFinding finding = FindPortName(SystemPath(message));
    const std::chrono::milliseconds bound = QueueBound(message.options, deadline);
    const auto waitEnds = std::chrono::steady_clock::now() + bound;
    if (finding == PortNameFinding::Device)
        if (const int ended = WaitForTurn(queue, message.port, bound, log); ended != 0)
            return ended;
    const bool opened = OpenWhenFree(port, queue, message, waitEnds, interruption);
    if (interruption)
        return kExitSignalBase;
    if (!opened) {
        log.Write(Ansi(kCannotStart));
        LogPortHints(log, message, port.OpenFailureFound(), finding);
        return kExitPortUnusable;
    }
    return 0;
}

int CodeOfResult(const CLog& log, const CComPort& port, SendResult result)
{
    if (result == SendResult::NoAnswer)
        log.Write(PortsHint());
    if (result == SendResult::Refused && port.RefusedForNow())
        log.Write(Ansi("Отказ временный: та же отправка может пройти позже"));
    if (result == SendResult::Refused)
        if (const char* advice = AdviceFor(port.LastErrorResult(), !PinIsSet()))
            log.Write(Ansi(advice));
    return result == SendResult::Interrupted ? kExitSignalBase : ExitCodeOf(result, port.RefusedForNow());
}

// A run before this one that left a command unanswered may still have its
// answers coming: this one gets in step first. Its own mark stays set if it
// ends the same way (killed in the middle, too).
SendResult SendInStep(CComPort& port, CPortQueue& queue, const std::function<SendResult()>& send)
{
    port.m_sendOptions.catchUp = queue.EarlierRunUnfinished();
    static_assert(CPortQueue::kOwedKinds == kMarkedKinds);
    port.m_sendOptions.owed.counts = queue.EarlierOwed();
    port.m_sendOptions.owed.changed = [&queue](const CPortQueue::OwedCounts& counts) { queue.KeepOwed(counts); };
    queue.MarkUnfinished(true);
    const SendResult result = send();
    queue.MarkUnfinished(port.CommandOutstanding());
    return result;
}

int Deliver(CLog& log, CComPort& port, CPortQueue& queue, const PreparedMessage& message,
            const std::atomic<int>& interruption, std::chrono::steady_clock::time_point deadline)
{
    CRefusedPins refusedPins(StateFolder(), SystemPath(message));
    SetSendOptions(port, message, &refusedPins);
    if (message.options.deadline)
        port.SetDeadline(deadline, static_cast<int>(message.options.deadline->count()));
    if (const int failed = OpenInTurn(log, port, queue, message, interruption, deadline); failed != 0) {
        ClearSendOptions(port);
        return failed;
    }
    const SendResult result = SendInStep(port, queue, [&] {
        return port.SendSms(CString(ServiceCentreField(message.centre)), CString(message.digits), message.text,
                            message.ucs2);
    });
    ClearSendOptions(port);
    return CodeOfResult(log, port, result);
}

} // namespace

void CStopTargets::Set(CPortQueue* queue, CComPort* port)
{
    std::lock_guard lock(m_lock);
    m_queue = queue;
    m_port = port;
    if (m_stopped)
        StopLocked();
}

void CStopTargets::Stop()
{
    std::lock_guard lock(m_lock);
    m_stopped = true;
    StopLocked();
}

void CStopTargets::StopLocked()
{
    if (m_queue)
        m_queue->Interrupt();
    if (m_port)
        m_port->Interrupt();
}

int DeliverMessage(CLog& log, const PreparedMessage& message, const Resumption& resumption,
                   const std::atomic<int>& interruption, CStopTargets& targets)
{
    CPortQueue queue;
    CComPort port(message.options.replyTimeout.value_or(ReplyTimeout()));
    SetResumption(port, resumption);
    targets.Set(&queue, &port);
    const int code = Deliver(log, port, queue, message, interruption, std::chrono::steady_clock::time_point::max());
    port.Close();
    targets.Set(nullptr, nullptr);
    return code;
}

// The session is made once the port is open: it logs to the port's log,
// which is the run's only then.
struct CPortTurn::State {
    CPortQueue queue;
    CComPort port;
    std::unique_ptr<CReportSession> session;
    explicit State(std::chrono::milliseconds replyTimeout) : port(replyTimeout) {}
};

CPortTurn::CPortTurn(CLog& log, const std::atomic<int>& interruption, CStopTargets& targets)
    : m_log(log), m_interruption(interruption), m_targets(targets)
{
}

CPortTurn::~CPortTurn() { End(); }

int CPortTurn::Send(const PreparedMessage& message, const Resumption& resumption)
{
    const auto replyTimeout = message.options.replyTimeout.value_or(ReplyTimeout());
    if (!m_state) {
        m_state = std::make_unique<State>(replyTimeout);
        m_targets.Set(&m_state->queue, &m_state->port);
        const int failed = OpenInTurn(m_log, m_state->port, m_state->queue, message, m_interruption,
                                      std::chrono::steady_clock::time_point::max());
        if (failed != 0) {
            End();
            return failed;
        }
        m_state->port.m_sendOptions.portName = message.port; // the session keeps the routing under it
        m_state->session = std::make_unique<CReportSession>(m_state->port);
    }
    CComPort& port = m_state->port;
    port.SetReplyTimeout(replyTimeout);
    CRefusedPins refusedPins(StateFolder(), SystemPath(message));
    SetSendOptions(port, message, &refusedPins);
    SetResumption(port, resumption);
    const SendResult result = SendInStep(port, m_state->queue, [&] {
        return m_state->session->Send(CString(ServiceCentreField(message.centre)), CString(message.digits),
                                      message.text, message.ucs2);
    });
    SetResumption(port, {});
    ClearSendOptions(port);
    return CodeOfResult(m_log, port, result);
}

std::vector<StatusReport> CPortTurn::TakeReports(std::chrono::milliseconds patience, const AwaitedReport& awaited,
                                                 std::chrono::steady_clock::time_point until)
{
    return m_state && m_state->session ? m_state->session->Take(patience, awaited, until) : std::vector<StatusReport>();
}

bool CPortTurn::ReportsRouted() const { return m_state && m_state->session && m_state->session->Routed(); }

void CPortTurn::End()
{
    if (!m_state)
        return;
    m_state->session.reset(); // the phone's routing put back, while the port is open
    m_state->port.Close();
    m_targets.Set(nullptr, nullptr);
    m_state.reset();
}

bool IsKnownLanguageWord(const CString& word)
{
    const std::string lower = LowerCase1251(word.str());
    if (lower.find("ru") != std::string::npos || lower.find("en") != std::string::npos)
        return true;
    for (const char* listed : {"", "de", "ukrainian"})
        if (lower == listed)
            return true;
    return lower == Ansi("русский").str();
}

int RunSend(const SendCall& call)
{
    // Before any of it is read: a run that holds the PIN leaves no core file.
    if (PinIsSet())
        KeepMemoryPrivate();
    const auto started = std::chrono::steady_clock::now();
    CLog log;
    // Left after the port is closed: the next run in the queue finds it free.
    CPortQueue queue;
    CComPort port(call.options.replyTimeout.value_or(ReplyTimeout()));

    // Made before the port's thread, which inherits what it blocks. The
    // first request ends the wait under way (the queue's, the port's, the
    // console's); the run then ends itself.
    std::atomic<int> interruption{0};
    CInterruptionWatch watch([&](int signal) {
        int none = 0;
        if (!interruption.compare_exchange_strong(none, signal))
            return;
        queue.Interrupt();
        port.Interrupt();
        ConsoleStopWaiting();
    });

    const InputText input = call.textFromInput ? ReadInputText() : InputText{};
    PreparedMessage message;
    int code = PrepareMessage(log, call, input, interruption, message);
    if (code == 0 && call.options.spool)
        return SpoolMessage(log, message);
    if (code == 0)
        code = Deliver(log, port, queue, message, interruption,
                       started + call.options.deadline.value_or(std::chrono::seconds(0)));
    // The console's lines the output could not take while the port was
    // held are written once it is free, for as long as no request stops it.
    port.Close();
    ConsoleDrain();
    if (!message.digits.empty())
        LogOutcomeToSystem(message, interruption && code == kExitSignalBase ? code + interruption : code, {});
    if (!interruption)
        return code;
    log.Write(Ansi("Программа прервана ") + CInterruptionWatch::Cause(interruption));
    // A message the phone has taken keeps its code: a script that took the
    // signal's code for "not sent" would send it again.
    const bool messageWent =
        code == kExitSent || code == kExitPartlySent || code == kExitNotDelivered || code == kExitDeliveryUnknown;
    return messageWent ? code : kExitSignalBase + interruption;
}
