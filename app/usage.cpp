#include "app/usage.h"

#include "app/options.h"
#include "log/log.h"
#include "platform/ansi.h"
#include "platform/console.h"
#include "platform/serial_ports.h"

#ifndef RIVAZIVOV_VERSION
#define RIVAZIVOV_VERSION "0.0.0"
#endif
#ifndef RIVAZIVOV_COPYRIGHT
#define RIVAZIVOV_COPYRIGHT "(c) rivazivov developers"
#endif
#ifndef RIVAZIVOV_WEBSITE
#define RIVAZIVOV_WEBSITE "https://rivazivov.example.org"
#endif
#ifndef RIVAZIVOV_EMAIL
#define RIVAZIVOV_EMAIL "support@rivazivov.example.org"
#endif

namespace {

// Where a text shows the port example of this system (/dev/ttyUSB0, COM4).
#define PORT_EXAMPLE "@PORT@"

const char* const kHelpTexts[kHelpTextCount] = {
    "rivazivov " RIVAZIVOV_VERSION " - отправка СМС через GSM модем или телефон на COM порту. " RIVAZIVOV_COPYRIGHT
    "\n\n",
    "rivazivov [ком порт] [телефон получателя] [\"текст сообщения\"] [язык]\n\n",
    "[ком порт] - номер COM порта, на который установлен телефон.\nНапример: " PORT_EXAMPLE "\n\n",
    "[номер абонента] - телефонный номер того, кому Вы отправляете СМС.\n",
    "ВНИМАНИЕ формат номера должен быть следующим:\n(код страны)(код сотового оператора)(номер абонента)\n"
    "Например 7921ххххххх\n",
    "Можно писать со знаком + и с пробелами, дефисами или скобками: +7 (921) 000-00-00.\n"
    "Номер с лишними или недостающими цифрами не будет принят и смс не будет отправлена\n\n",
    "[текст сообщения] - тот текст, который Вы хотите отослать.\n"
    "Текст сообщения может быть русским и английским\n"
    "Текст сообщения должен быть заключен в кавычки(\"\")\n\n",
    "[язык] - Возможно два значения данного параметра:\nRU - русский или EN - английский\n"
    "Так же параметр может отсутствовать\nЕсли данный параметр не указан в командной строке,\n"
    "то латинский текст отсылается в кодировке GSM, а русский - в UCS2.\n\n",
    "Свежую версию всегда можно скачать с нашего сайта " RIVAZIVOV_WEBSITE "\n"
    "или отправить Ваши пожелания и предложения на наш email " RIVAZIVOV_EMAIL "\n",
};

CString WithPortExample(std::string text)
{
    const std::string mark = PORT_EXAMPLE;
    if (const size_t at = text.find(mark); at != std::string::npos)
        text.replace(at, mark.size(), ExamplePortName());
    return Ansi(text);
}

} // namespace

CString ShortUsageText1()
{
    return Ansi("Параметры запуска:\nrivazivov [ком порт] [телефон получателя] [\"текст сообщения\"] [язык]\n\n");
}

CString ShortUsageText2() { return Ansi("Для вызова справки наберите:\nrivazivov help\n"); }

void ShowShortUsage()
{
    PrintOem(ShortUsageText1().str());
    PrintOem(ShortUsageText2().str());
    WaitForKey();
}

void ShowShortUsage(const CString& refusal)
{
    PrintOem(ShortUsageText1().str());
    PrintOem(ShortUsageText2().str());
    PrintOem((refusal + "\n").str());
    WaitForKey();
}

CString HelpText(int index) { return WithPortExample(kHelpTexts[index]); }

void ShowHelp(bool keyWait)
{
    for (int i = 0; i < kHelpTextCount; ++i)
        PrintOem(HelpText(i).str());
    PrintOem(("\n" + OptionsHelpText()).str());
    if (keyWait)
        WaitForKey();
}

bool IsKeyWaitHelpWord(const CString& word)
{
    CString lower = word;
    return lower.MakeLower() == "help";
}

bool IsHelpWord(const CString& word)
{
    return IsKeyWaitHelpWord(word) || word == "--help" || word == "-h" || word == "/?";
}

bool IsVersionWord(const CString& word) { return word == "--version" || word == "-V"; }

CString PortsUsageText()
{
    return Ansi("Обзор последовательных портов: какой из них модем и готов ли он к отправке.\n"
                "rivazivov ports - все порты системы\n"
                "rivazivov ports [ком порт] [ком порт]... - только названные порты\n"
                "Код выхода 0, когда готовый к отправке порт есть, иначе 3.\n");
}

void ShowPortsUsage() { PrintOem(PortsUsageText().str()); }

CString VersionText() { return CString("rivazivov " RIVAZIVOV_VERSION "\n"); }

void ShowVersion() { PrintOem(VersionText().str()); }
