#include "app/send_run.h"

#include <atomic>

#include "log/log.h"
#include "modem/com_port.h"
#include "pdu/message.h"
#include "platform/ansi.h"
#include "platform/console.h"
#include "platform/interruption.h"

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

// The exit code of a submission that went as far as the dialogue.
int ExitCodeOf(SendResult result)
{
    switch (result) {
    case SendResult::Sent: return kExitSent;
    case SendResult::TooLong: return kExitBadCall;
    case SendResult::Refused: return kExitRefused;
    case SendResult::PartlySent: return kExitPartlySent;
    case SendResult::NoAnswer:
    case SendResult::Interrupted: break; // the run ends with the signal's own code
    }
    return kExitNoAnswer;
}

// The run from the log's opening to the dialogue's end; kExitSignalBase
// when a request to stop has ended it (the caller says so).
int SendWith(CLog& log, CComPort& port, const std::vector<CString>& argv, const std::u32string& text, int ucs2,
             const std::atomic<int>& interruption)
{
    log.Open();
    log.Write(Ansi("Запуск программы"));
    if (interruption)
        return kExitSignalBase;
    const CString number = argv[2];
    if (!IsValidNumber(number)) {
        log.Write(Ansi("Неверный номер получателя: \"") + number +
                  Ansi("\". Номер должен состоять только из цифр, без знака + и пробелов"));
        return kExitBadCall;
    }
    if (const CString refusal = CMessage::LengthRefusal(text, ucs2 != 0); !refusal.IsEmpty()) {
        log.Write(refusal);
        return kExitBadCall;
    }
    port.m_log.m_hFile = log.m_hFile;
    const bool opened = port.Open(argv[1]);
    if (interruption)
        return kExitSignalBase;
    if (!opened) {
        log.Write(
            Ansi("Из-за ошибки COM порта программа не может быть запущена. Попробуйте перезапустить приложение."));
        return kExitPortUnusable;
    }
    const SendResult result = port.SendSms("00", number, text, ucs2);
    return result == SendResult::Interrupted ? kExitSignalBase : ExitCodeOf(result);
}

} // namespace

int RunSend(const std::vector<CString>& argv, int argc, const std::u32string& text)
{
    CLog log;
    CComPort port;
    const int ucs2 = ChooseUcs2(argv, argc, text);

    // Made before the port's thread, which inherits what it blocks. The
    // first request ends the wait under way (the port's, the console's);
    // the run then ends itself.
    std::atomic<int> interruption{0};
    CInterruptionWatch watch([&](int signal) {
        int none = 0;
        if (!interruption.compare_exchange_strong(none, signal))
            return;
        port.Interrupt();
        ConsoleStopWaiting();
    });

    const int code = SendWith(log, port, argv, text, ucs2, interruption);
    // The console's lines the output could not take while the port was
    // held are written once it is free, for as long as no request stops it.
    port.Close();
    ConsoleDrain();
    if (!interruption)
        return code;
    log.Write(Ansi("Программа прервана ") + CInterruptionWatch::Cause(interruption));
    // A message the phone has taken keeps its code: a script that took the
    // signal's code for "not sent" would send it again.
    const bool messageWent = code == kExitSent || code == kExitPartlySent;
    return messageWent ? code : kExitSignalBase + interruption;
}
