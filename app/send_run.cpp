#include "app/send_run.h"

#include <atomic>
#include <cstdlib>

#include "log/log.h"
#include "modem/com_port.h"
#include "pdu/message.h"
#include "pdu/submit.h"
#include "platform/ansi.h"
#include "platform/interruption.h"
#include "platform/port_queue.h"

namespace {

// The language word picks UCS2 when it holds "ru" and not "en" (a plain
// substring search, "en" first). A text with a character that neither the
// GSM 7-bit default alphabet nor its extension table holds goes as UCS2
// whatever the word says: in 7-bit it would reach the recipient as "?".
int ChooseUcs2(const std::vector<CString>& argv, int argc, const std::u32string& text)
{
    if (!CMessage::FitsGsm7Bit(text))
        return 1;
    if (argc != 5)
        return 0;
    CString language = argv[4];
    language.MakeLower();
    if (language.Find("en") >= 0)
        return 0;
    return language.Find("ru") >= 0 ? 1 : 0;
}

// What the help screen promises: international form, digits only.
bool IsValidNumber(const CString& number)
{
    constexpr int kMaxDigits = 20;
    if (number.IsEmpty() || number.GetLength() > kMaxDigits)
        return false;
    for (int i = 0; i < number.GetLength(); ++i)
        if (number[i] < '0' || number[i] > '9')
            return false;
    return true;
}

// The SIM's PIN comes only from the environment, never from the command
// line (which other users can read); 4 to 8 digits (TS 22.030 6.6).
constexpr char kPinVariable[] = "RIVAZIVOV_PIN";

CString PinFromEnvironment() { return CString(std::getenv(kPinVariable) ? std::getenv(kPinVariable) : ""); }

bool IsValidPin(const CString& pin)
{
    if (pin.GetLength() < 4 || pin.GetLength() > 8)
        return false;
    for (int i = 0; i < pin.GetLength(); ++i)
        if (pin[i] < '0' || pin[i] > '9')
            return false;
    return true;
}

// The line that refuses a number (the recipient's or the centre's).
CString NumberRefusal(const char* whose, const CString& number)
{
    return Ansi(whose) + number + Ansi("\". Номер должен состоять только из цифр, без знака + и пробелов");
}

// The exit code of a submission that went as far as the dialogue.
int ExitCodeOf(SendResult result)
{
    switch (result) {
    case SendResult::Sent: return kExitSent;
    case SendResult::TooLong: return kExitBadCall;
    case SendResult::Refused: return kExitRefused;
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

CString HolderText(int pid)
{
    return pid > 0 ? Ansi(CString::Formatted("порт занят другой программой (PID %d)", pid).str())
                   : Ansi("порт занят другой программой");
}

CString QueueHolderText(int pid)
{
    return pid > 0 ? Ansi(CString::Formatted("Порт занят другим запуском программы (PID %d)", pid).str())
                   : Ansi("Порт занят другим запуском программы");
}

// Waits while runs that came first have the port. 0 when this run's turn
// has come, or when it goes without a queue (the open then finds out who
// holds the port); otherwise the run's exit code, its lines written.
int WaitForTurn(CPortQueue& queue, const CString& portName, std::chrono::seconds bound, const CLog& log,
                const std::atomic<int>& interruption)
{
    if (!queue.Join(portName))
        return 0;
    const int holder = queue.Holder();
    if (holder == 0)
        return 0;
    const CString openFailed = Ansi("Открытие COM порта не успешно: ") + portName + " Error=";
    if (bound.count() == 0) {
        log.Write(openFailed + HolderText(holder));
        log.Write(Ansi(kCannotStart));
        return kExitPortUnusable;
    }
    log.Write(QueueHolderText(holder) + Ansi(", ожидание очереди..."));
    switch (queue.WaitForTurn(bound)) {
    case CPortQueue::Wait::Turn: return 0;
    case CPortQueue::Wait::Interrupted:
        log.Write(Ansi("Программа прервана ") + CInterruptionWatch::Cause(interruption));
        return kExitSignalBase + interruption;
    case CPortQueue::Wait::TimedOut: break;
    }
    const int last = queue.Holder();
    log.Write(openFailed + HolderText(last != 0 ? last : holder) +
              Ansi(CString::Formatted(": очередь не подошла за %d с", static_cast<int>(bound.count())).str()));
    log.Write(Ansi(kCannotStart));
    return kExitPortUnusable;
}

} // namespace

int RunSend(const std::vector<CString>& argv, int argc, const std::u32string& text, const RunOptions& options)
{
    CLog log;
    // Left after the port is closed: the next run in the queue finds it free.
    CPortQueue queue;
    CComPort port(options.replyTimeout.value_or(ReplyTimeout()));
    const CString portName = argv[1];
    const CString number = argv[2];
    const int ucs2 = ChooseUcs2(argv, argc, text);

    // Made before the port's thread, which inherits what it blocks. The
    // first request ends the wait under way; the run then ends itself.
    std::atomic<int> interruption{0};
    CInterruptionWatch watch([&](int signal) {
        int none = 0;
        if (interruption.compare_exchange_strong(none, signal)) {
            queue.Interrupt();
            port.Interrupt();
        }
    });

    log.Open();
    log.Write(Ansi("Запуск программы"));
    if (!IsValidNumber(number)) {
        log.Write(NumberRefusal("Неверный номер получателя: \"", number));
        return kExitBadCall;
    }
    if (!options.smsc.IsEmpty() && !IsValidNumber(options.smsc)) {
        log.Write(NumberRefusal("Неверный номер SMS-центра: \"", options.smsc));
        return kExitBadCall;
    }
    const CString pin = PinFromEnvironment();
    if (!pin.IsEmpty() && !IsValidPin(pin)) {
        log.Write(Ansi("Неверный PIN-код в переменной RIVAZIVOV_PIN: нужно от 4 до 8 цифр"));
        return kExitBadCall;
    }
    port.SetPin(pin);
    if (options.report)
        port.RequestReports(*options.report);
    if (const CString refusal = CMessage::LengthRefusal(text, ucs2 != 0); !refusal.IsEmpty()) {
        log.Write(refusal);
        return kExitBadCall;
    }
    port.m_log.m_hFile = log.m_hFile;
    if (const int ended = WaitForTurn(queue, portName, options.queueWait, log, interruption); ended != 0)
        return ended;
    if (!port.Open(portName)) {
        log.Write(Ansi(kCannotStart));
        return kExitPortUnusable;
    }
    const SendResult result = port.SendSms(CString(ServiceCentreField(options.smsc.str())), number, text, ucs2);
    if (result != SendResult::Interrupted)
        return ExitCodeOf(result);
    port.Close();
    log.Write(Ansi("Программа прервана ") + CInterruptionWatch::Cause(interruption));
    return kExitSignalBase + interruption;
}
