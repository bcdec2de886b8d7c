// The log lines the tests expect, each written here once, in UTF-8.
#pragma once

#include <string>

#include "app/exit_codes.h"

namespace testing_support {

// The exit code of a sent run, the number the tests send to, and the log
// lines of a send (UTF-8 here; AnsiLines gives them as the log stores them).
inline constexpr int kSent = kExitSent;
inline const std::string kNumber = "79210000000";
inline const std::string kStart = "Запуск программы";
inline const std::string kOpened = "COM порт открыт. Ожидаем данных.";
inline const std::string kSending = "Посылка смс";
inline const std::string kSmsSent = "СМС отослана";
inline const std::string kNoReply = "Ответ на команду от порта не получен, либо произошла ошибка посылки команды";
inline const std::string kCannotStart =
    "Из-за ошибки COM порта программа не может быть запущена. Попробуйте перезапустить приложение.";
inline const std::string kNoLogFile = "Не удалось создать или открыть файл лога."; // console only
inline const std::string kNoReadyPort = "Готового к отправке порта нет.";          // the PORTS listing's last line
inline const std::string kTimedOut = "Телефон не ответил за 2 с";                  // the test build's reply time-out
inline const std::string kHungUp = "Ошибка чтения из COM порта=Input/output error";
inline const std::string kOpenFailed = "Открытие COM порта не успешно: "; // then the port, " Error=" and why
inline const std::string kPortsHint = "Какие порты есть и какой из них готов к отправке, покажет: rivazivov ports";
inline const std::string kNumberForm = "Номер пишется цифрами в международной форме, например 7921ххххххх; "
                                       "допустимы знак + в начале и пробелы, дефисы, точки или скобки между цифрами";
inline const std::string kPinAdvice = "Задайте PIN-код SIM-карты в переменной окружения RIVAZIVOV_PIN: "
                                      "RIVAZIVOV_PIN=1234 rivazivov <порт> <номер> \"текст\"";
inline const std::string kSmscAdvice = "Укажите номер SMS-центра оператора параметром --smsc: rivazivov --smsc "
                                       "+79168999100 <порт> <номер> \"текст\"";
inline const std::string kEmptyText = "Пустой текст сообщения: СМС не отослана. Укажите текст в кавычках, или \"-\", "
                                      "чтобы взять его со стандартного входа";
inline const std::string kForNow = "Отказ временный: та же отправка может пройти позже";
inline const std::string kNotASerialLine = "Открытие COM порта не успешно. Ошибка=Inappropriate ioctl for device";

// The log lines that carry a value.
inline std::string PhoneSaid(const std::string& reply) { return "Ответ телефона: " + reply; }
inline const std::string kUnknownCmsError = PhoneSaid("+CMS ERROR: 500 (неизвестная ошибка)"); // the phone's default
inline std::string InterruptedLine(const std::string& how) { return "Программа прервана " + how; }
inline std::string OpenFailed(const std::string& port, const std::string& why)
{
    return kOpenFailed + port + " Error=" + why;
}
// A run that found the port held by an earlier run of the command.
inline std::string QueueWaitLine(int holderPid)
{
    return "Порт занят другим запуском программы (PID " + std::to_string(holderPid) + "), ожидание очереди...";
}
// A run that found the port's queue unusable, and why.
inline std::string QueueTroubleLine(const std::string& why, const std::string& queueFile)
{
    return "Очередь к порту не работает: " + why + " (" + queueFile +
           "). Ожидание без очереди, пока порт не освободится";
}
inline const std::string kNotAQueueFile =
    "на месте файла очереди не обычный файл (ссылка, канал, устройство или папка)";
inline std::string ReadyPortLine(const std::string& port)
{
    return "Порт для отправки: " + port + " (rivazivov " + port + " <номер> \"<текст>\")";
}
inline std::string BadNumberLine(const std::string& number) { return "Неверный номер получателя: \"" + number + "\""; }
inline std::string TooLongLine(int characters, int most)
{
    return "Слишком длинное сообщение: " + std::to_string(characters) + " символов, не более " + std::to_string(most);
}
inline std::string DamagedTextLine(int offset)
{
    return "Текст сообщения - повреждённый UTF-8: неверный байт на смещении " + std::to_string(offset) +
           ". Текст должен быть целиком в UTF-8 или целиком в 1251";
}
inline std::string PartSentLine(int part, int parts)
{
    return "Часть " + std::to_string(part) + " из " + std::to_string(parts) + " отослана";
}
inline std::string PartlySentLine(int sent, int parts)
{
    return "Сообщение отослано не полностью: отослано частей " + std::to_string(sent) + " из " + std::to_string(parts);
}

} // namespace testing_support
