// The send run end to end: the real command (its test build, with a short
// reply time-out) in a private folder, the phone simulator on a
// pseudo-terminal, and three things checked at once: the bytes the phone
// got, the log lines and the exit code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modem/com_port.h"
#include "sim/phone_simulator.h"
#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using sim::FaultKind;
using sim::Step;

class SendRun : public ::testing::Test {
protected:
    sim::PhoneSimulator& StartPhone(std::vector<sim::Fault> faults = {})
    {
        m_phone = StartedPhone(std::move(faults));
        return *m_phone;
    }

    CommandResult Run(const std::vector<std::string>& args)
    {
        const Command command = CommandUnderTest(RIVAZIVOV_QUICK_EXE, m_folder.Path());
        CommandResult result = RunCommand(command, args, m_folder.Path(), 30s, "", {"LC_ALL=C.UTF-8"});
        EXPECT_FALSE(result.timedOut);
        return result;
    }

    // Sends through the phone: port, number, then the given arguments.
    CommandResult Send(const std::vector<std::string>& textAndLanguage)
    {
        std::vector<std::string> args{PortName(m_phone->PortPath()), kNumber};
        args.insert(args.end(), textAndLanguage.begin(), textAndLanguage.end());
        return Run(args);
    }

    std::vector<std::string> Log() const { return LogTexts(m_folder.Path()); }

    std::string DayFile() const
    {
        for (const auto& name : FilesIn(m_folder.Path()))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
                return ReadFile(m_folder.Path() + "/" + name);
        return {};
    }

    TempDir m_folder;
    std::unique_ptr<sim::PhoneSimulator> m_phone;
};

TEST_F(SendRun, SevenBitMessageIsFourWritesAndFourLines)
{
    sim::PhoneSimulator& phone = StartPhone();
    const CommandResult result = Send({"Hello"});
    EXPECT_EQ(result.exitCode, kSent);
    const auto writes = WritesOf({"0011000B919712000000F00000AA05C8329BFD86"}, false);
    EXPECT_EQ(phone.Received(), Joined(writes, writes.size()));
    EXPECT_EQ(Log(), AnsiLines({kStart, kOpened, kSending, kSmsSent}));
    EXPECT_EQ(phone.DeliveredTexts(), std::vector<std::string>{"Hello"});
    // The console shows the log's lines, times and all, in its own codeset.
    EXPECT_EQ(result.standardOutput, Recoded(DayFile(), "CP1251", "UTF-8").value_or("(not 1251)"));
}

TEST_F(SendRun, Ucs2MessageIsFiveWritesWithTheCharacterSetThird)
{
    sim::PhoneSimulator& phone = StartPhone();
    const CommandResult result = Send({"Да", "ru"});
    EXPECT_EQ(result.exitCode, kSent);
    const auto writes = WritesOf({"0011000B919712000000F00008AA0404140430"}, true);
    EXPECT_EQ(phone.Received(), Joined(writes, writes.size()));
    EXPECT_EQ(Log(), AnsiLines({kStart, kOpened, kSending, kSmsSent}));
    EXPECT_EQ(phone.DeliveredTexts(), std::vector<std::string>{"Да"});
}

struct EncodingCase {
    const char* name;
    std::vector<std::string> textAndLanguage;
    int dataCoding; // 0x00 GSM 7-bit, 0x08 UCS2
};

class Encoding : public SendRun, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(Encoding, FollowsTheLanguageWordUnlessTheTextHasNoGsmForm)
{
    sim::PhoneSimulator& phone = StartPhone();
    EXPECT_EQ(Send(GetParam().textAndLanguage).exitCode, kSent);
    const auto submits = phone.Submits();
    ASSERT_EQ(submits.size(), 1u);
    EXPECT_EQ(submits[0].dataCoding, GetParam().dataCoding);
    EXPECT_EQ(phone.DeliveredTexts(), std::vector<std::string>{GetParam().textAndLanguage[0]});
}

INSTANTIATE_TEST_SUITE_P(
    Words, Encoding,
    ::testing::Values(
        EncodingCase{"NoWord", {"Hi"}, 0x00}, EncodingCase{"Ru", {"Hi", "RU"}, 0x08},
        EncodingCase{"HoldsRu", {"Hi", "true"}, 0x08}, EncodingCase{"EnFirst", {"Hi", "ru-en"}, 0x00},
        EncodingCase{"CyrillicWord", {"Hi", "русский"}, 0x00},
        // Every word the command has always known keeps working.
        EncodingCase{"Belarusian", {"Hi", "Belarusian"}, 0x08}, EncodingCase{"Struct", {"Hi", "struct"}, 0x08},
        EncodingCase{"French", {"Hi", "French"}, 0x00}, EncodingCase{"De", {"Hi", "de"}, 0x00},
        EncodingCase{"Ukrainian", {"Hi", "Ukrainian"}, 0x00}, EncodingCase{"EmptyWord", {"Hi", ""}, 0x00},
        EncodingCase{"GsmExtension", {"Price 5€ [ok]", "en"}, 0x00},
        // No GSM form: UCS2 whatever the word says.
        EncodingCase{"CyrillicText", {"Привет"}, 0x08}, EncodingCase{"CyrillicTextEn", {"Привет", "en"}, 0x08},
        EncodingCase{"TypographicMarks", {"“Hi” — №1"}, 0x08},
        // Unicode beyond code page 1251: 7-bit when the GSM default alphabet or its
        // extension table has every character, UCS2 (UTF-16) otherwise.
        EncodingCase{"WesternEuropean", {"Straße ñ é £5 café {ok}"}, 0x00},
        EncodingCase{"WesternEuropeanRu", {"Straße ñ é £5 café", "ru"}, 0x08},
        EncodingCase{"GreekCapitals", {"ΔΦΓΛΩΠΨΣΘΞ"}, 0x00}, EncodingCase{"Polish", {"Zażółć gęślą jaźń", "en"}, 0x08},
        EncodingCase{"Kazakh", {"Сәлем"}, 0x08}, EncodingCase{"Emoji", {"Привет 😀 🇷🇺 👍🏽"}, 0x08}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

// How the phone's error reply reads in the log: a CME error, a code with no
// meaning known, a text instead of a code. What each step does with each
// kind of fault is the fault matrix's, the meanings are the port's.
struct ErrorCase {
    const char* name;
    sim::Fault fault;
    size_t writes;     // the dialogue's writes of "Hi" that went
    std::string reply; // as the log gives it
    int exitCode = kExitRefused;
    std::string advice = {}; // what the run says to do, when the command line can mend it
};

class ErrorReply : public SendRun, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorReply, IsLoggedWithItsMeaning)
{
    sim::PhoneSimulator& phone = StartPhone({GetParam().fault});
    EXPECT_EQ(Send({"Hi"}).exitCode, GetParam().exitCode);
    const std::string expected = Joined(WritesOf({kHiPdu}, false), GetParam().writes);
    EXPECT_EQ(ReceivedBy(phone, expected), expected);
    // The phone has answered: no line after its own says that it did not.
    std::vector<std::string> lines{kStart, kOpened, kSending, PhoneSaid(GetParam().reply)};
    if (GetParam().exitCode == kExitRefusedForNow)
        lines.push_back(kForNow);
    if (!GetParam().advice.empty())
        lines.push_back(GetParam().advice);
    EXPECT_EQ(Log(), AnsiLines(lines));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ErrorReply,
    // clang-format off
    ::testing::Values(
        ErrorCase{"PinWanted", At(Step::Cmgf, FaultKind::CmeError, 11), 2,
                  "+CME ERROR: 11 (требуется PIN-код SIM-карты)", kExitRefused, kPinAdvice},
        ErrorCase{"UnknownCode", At(Step::Pdu, FaultKind::CmsError, 999), 4, "+CMS ERROR: 999"},
        ErrorCase{"VerboseError", At(Step::Pdu, FaultKind::VerboseError, 0, "SMSC address unknown"), 4,
                  "+CMS ERROR: SMSC address unknown", kExitRefused, kSmscAdvice},
        // Refusals for now: a cron job retries on 7.
        ErrorCase{"NoNetworkYet", At(Step::Pdu, FaultKind::CmsError, 331), 4, "+CMS ERROR: 331 (нет сети)",
                  kExitRefusedForNow},
        ErrorCase{"Congestion", At(Step::Pdu, FaultKind::CmsError, 42), 4, "+CMS ERROR: 42 (сеть перегружена)",
                  kExitRefusedForNow},
        ErrorCase{"SimBusy", At(Step::Cmgf, FaultKind::CmeError, 14), 2, "+CME ERROR: 14 (SIM-карта занята)",
                  kExitRefusedForNow},
        ErrorCase{"UnknownRecipient", At(Step::Pdu, FaultKind::CmsError, 1), 4,
                  "+CMS ERROR: 1 (номер получателя не существует)"}),
    // clang-format on
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

struct NumberCase {
    const char* name;
    std::string number;
    std::string sent; // the digits the PDU carries; empty: refused with this line after the fixed one
    std::string why = {};
};

class NumberForm : public SendRun, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NumberForm, IsSentAsDigitsOrRefusedBeforeThePortIsOpened)
{
    sim::PhoneSimulator& phone = StartPhone();
    const NumberCase& c = GetParam();
    const CommandResult result = Run({PortName(phone.PortPath()), c.number, "Hi"});
    if (c.sent.empty()) {
        EXPECT_EQ(result.exitCode, kExitBadCall);
        EXPECT_EQ(Log(), AnsiLines({kStart, BadNumberLine(c.number), c.why}));
        EXPECT_EQ(phone.Received(), "");
        return;
    }
    EXPECT_EQ(result.exitCode, kSent);
    ASSERT_EQ(phone.Submits().size(), 1u);
    EXPECT_EQ(phone.Submits()[0].number, c.sent);
}

// The full table of forms is the parser's (recipient_number_test); these
// are the ones a monitoring system stores, and one of each refusal.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberForm,
    // clang-format off
    ::testing::Values(
        NumberCase{"Plus", "+79210000000", "79210000000"},
        NumberCase{"Spaced", "+7 921 000-00-00", "79210000000"},
        NumberCase{"Parentheses", "+7 (921) 000.00.00", "79210000000"},
        NumberCase{"FifteenDigits", "882123456789012", "882123456789012"},
        NumberCase{"Empty", "", "", kNumberForm},
        NumberCase{"WideDigits", "７９２１", "",
                   "Цифры номера пишутся знаками 0-9, а в этом номере есть цифры другой письменности (U+FF17)"},
        NumberCase{"NationalNumberAlone", "(921) 000-00-00", "",
                   "+92 - Пакистан: у мобильных номеров там 10 цифр после 92, а в этом 8. "
                   "Российский номер? Напишите +7 921 000-00-00"},
        NumberCase{"RussianDomestic", "89210000000", "",
                   "Номер из 11 цифр с 8 в начале - внутренняя форма России и Казахстана: укажите его с 7 вместо 8, "
                   "79210000000. Если это международный номер, напишите его со знаком + в начале"},
        NumberCase{"SixteenDigits", "1234567890123456", "",
                   "В номере 16 цифр, а в международном номере их не больше 15 (МСЭ-Т E.164). "
                   "Проверьте, нет ли в номере лишних цифр"}),
    // clang-format on
    [](const ::testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

TEST_F(SendRun, PortHeldByAnotherRunIsRefused)
{
    sim::PhoneSimulator& phone = StartPhone();
    CComPort holder(1s);
    ASSERT_TRUE(holder.Open(phone.PortPath().c_str()));
    const CommandResult result = Send({"Hi"});
    EXPECT_EQ(result.exitCode, kExitPortUnusable);
    const auto log = Log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[1].rfind(Ansi(OpenFailed(PortName(phone.PortPath()), "")), 0), 0u) << log[1];
    EXPECT_EQ(log[2], Ansi(kCannotStart));
    // The holder as the ports survey names it: this test's own process.
    EXPECT_EQ(log[3].rfind(Ansi("Порт занят: "), 0), 0u) << log[3];
    EXPECT_NE(log[3].find("PID " + std::to_string(getpid())), std::string::npos) << log[3];
    EXPECT_EQ(log[4], Ansi(kPortsHint));
    EXPECT_EQ(phone.Received(), "");
}

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

std::string Repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

struct LongCase {
    const char* name;
    std::string text;
    const char* language;
    int parts;
};

class LongMessage : public SendRun, public ::testing::WithParamInterface<LongCase> {};

TEST_P(LongMessage, GoesAsThePartsOfOneConcatenatedSms)
{
    const LongCase& c = GetParam();
    sim::PhoneSimulator& phone = StartPhone();
    EXPECT_EQ(Send({c.text, c.language}).exitCode, kSent);

    std::vector<std::string> expectedLog{kStart, kOpened, kSending};
    for (int part = 1; part <= c.parts; ++part)
        expectedLog.push_back(PartSentLine(part, c.parts));
    expectedLog.push_back(kSmsSent);
    EXPECT_EQ(Log(), AnsiLines(expectedLog));

    const std::string received = phone.Received();
    EXPECT_EQ(Occurrences(received, "AT+CMGS="), static_cast<size_t>(c.parts));
    EXPECT_EQ(Occurrences(received, kUcs2Set), std::string(c.language) == "ru" ? 1u : 0u);
    const auto submits = phone.Submits();
    ASSERT_EQ(submits.size(), static_cast<size_t>(c.parts));
    for (int part = 1; part <= c.parts; ++part) {
        EXPECT_TRUE(submits[part - 1].concatenated);
        EXPECT_EQ(submits[part - 1].concatSequence, part);
        EXPECT_EQ(submits[part - 1].concatTotal, c.parts);
        EXPECT_EQ(submits[part - 1].concatReference, submits[0].concatReference);
    }
    EXPECT_EQ(phone.DeliveredTexts(), std::vector<std::string>{c.text});
}

INSTANTIATE_TEST_SUITE_P(Texts, LongMessage,
                         ::testing::Values(LongCase{"Septets161", std::string(161, 'a'), "en", 2},
                                           LongCase{"Ucs2Of71", Repeated("ж", 71), "ru", 2},
                                           LongCase{"WithEscapes", Repeated("Hello [world] ", 25), "en", 3}),
                         [](const ::testing::TestParamInfo<LongCase>& info) { return std::string(info.param.name); });

TEST_F(SendRun, FailedPartEndsTheRunAfterTheAcceptedOnes)
{
    sim::Fault refusal = At(Step::Pdu, FaultKind::CmsError, 500);
    refusal.part = 2;
    sim::PhoneSimulator& phone = StartPhone({refusal});
    EXPECT_EQ(Send({std::string(400, 'b')}).exitCode, kExitPartlySent);
    EXPECT_EQ(Log(),
              AnsiLines({kStart, kOpened, kSending, PartSentLine(1, 3), kUnknownCmsError, PartlySentLine(1, 3)}));
    EXPECT_EQ(Occurrences(phone.Received(), "AT+CMGS="), 2u);
    EXPECT_EQ(phone.Received().back(), '\x1A') << "nothing is written after the refused part";
}

// The phone says "+CMGS: n" for the first part and hangs up before its OK:
// that part went (the recipient has it), the rest did not.
TEST_F(SendRun, HangUpAfterThePartsReferenceLeavesThatPartSent)
{
    sim::Fault cutOff = At(Step::Pdu, FaultKind::CutOff);
    cutOff.part = 1;
    sim::PhoneSimulator& phone = StartPhone({cutOff});
    EXPECT_EQ(Send({std::string(200, 'd')}).exitCode, kExitPartlySent);
    EXPECT_EQ(Log(),
              AnsiLines({kStart, kOpened, kSending, kHungUp, PartSentLine(1, 2), kNoReply, PartlySentLine(1, 2)}));
    EXPECT_EQ(Occurrences(phone.Received(), "AT+CMGS="), 1u);
    EXPECT_EQ(phone.Submits().size(), 1u);
}

TEST_F(SendRun, TextBeyond255PartsIsRefusedBeforeThePortIsOpened)
{
    sim::PhoneSimulator& phone = StartPhone();
    EXPECT_EQ(Send({std::string(255 * 153 + 1, 'c')}).exitCode, kExitBadCall);
    EXPECT_EQ(Log(), AnsiLines({kStart, TooLongLine(39016, 39015)}));
    EXPECT_EQ(phone.Received(), "");
}

// Lengths on air: a surrogate pair takes two of the 67 UTF-16 units of a
// part and is never split, so 255 parts hold 255 x 33 emoji.
TEST_F(SendRun, EmojiTextBeyond255PartsIsRefusedWithItsUtf16Units)
{
    sim::PhoneSimulator& phone = StartPhone();
    EXPECT_EQ(Send({Repeated("😀", 255 * 33 + 1)}).exitCode, kExitBadCall);
    EXPECT_EQ(Log(), AnsiLines({kStart, TooLongLine(16832, 16830)}));
    EXPECT_EQ(phone.Received(), "");
}

// A phone that cannot send says why, as a real one does, and the run ends
// on the meaning of its answer: the SIM refuses AT+CMGS, the network or a
// missing centre the PDU.
TEST(SendRunPhoneState, PhoneThatCannotSendRefusesWithItsReason)
{
    const struct {
        const char* name;
        sim::PhoneState state;
        const char* said;
        int exitCode;            // a phone still registering refuses for now only
        std::string advice = {}; // what the run says to do, when the command line can mend it
    } cases[] = {
        {"SimPin", {"SIM PIN"}, "+CMS ERROR: 311 (требуется PIN-код SIM-карты)", kExitRefused, kPinAdvice},
        {"SimPuk", {"SIM PUK"}, "+CMS ERROR: 316 (требуется PUK-код SIM-карты)", kExitRefused},
        {"NotRegistered", {"READY", 0}, "+CMS ERROR: 331 (нет сети)", kExitRefusedForNow},
        {"NoCentre",
         {"READY", 1, 21, ""},
         "+CMS ERROR: 330 (адрес сервисного центра неизвестен)",
         kExitRefused,
         kSmscAdvice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options options;
        options.state = c.state;
        sim::PhoneSimulator phone(options);
        ASSERT_TRUE(phone.Start());
        TempDir folder;
        const Command command = CommandUnderTest(RIVAZIVOV_QUICK_EXE, folder.Path());
        const CommandResult result = RunCommand(command, {PortName(phone.PortPath()), kNumber, "Hi"}, folder.Path(),
                                                30s, "", {"LC_ALL=C.UTF-8"});
        EXPECT_EQ(result.exitCode, c.exitCode);
        std::vector<std::string> log = {kStart, kOpened, kSending, PhoneSaid(c.said)};
        if (c.exitCode == kExitRefusedForNow)
            log.push_back(kForNow);
        if (!c.advice.empty())
            log.push_back(c.advice);
        EXPECT_EQ(LogTexts(folder.Path()), AnsiLines(log));
        EXPECT_TRUE(phone.DeliveredTexts().empty());
    }
}

// What a run asks a SIM that wants its PIN before the PIN goes: its ICCID,
// then its tries left, each in the forms modems know (an unknown question
// costs an ERROR and the next form is asked).
const std::string kAskIccid = "AT+CCID\r";
const std::string kAskIccidOfSim = "AT+CRSM=176,12258,0,0,10\r";
const std::string kAskTries = "AT+CPINR=\"SIM PIN\"\r";
const std::string kAskVendorsTries =
    "AT^CPIN?\rAT+QPINC?\rAT^SPIC\rAT+SPIC\rAT+UPINCNT\rAT+ZPINPUK=?\rAT#PCT\rAT+XPINCNT\rAT*EPIN?\r";
const std::string kRefusalKept = "Этот PIN-код больше не будет вводиться, пока в RIVAZIVOV_PIN не задан другой";
std::string TriesLeftLine(int tries)
{
    return "Попыток ввода PIN-кода у SIM-карты осталось: " + std::to_string(tries) +
           ". PIN-код не вводится, чтобы не заблокировать SIM-карту: введите его вручную (AT+CPIN=\"PIN-код\" в "
           "терминале) или в телефоне";
}

// The PIN from RIVAZIVOV_PIN: entered once when the SIM asks for it and
// more than one try is left, then the dialogue again from its start; a
// rejected PIN is not tried again, a PUK never entered, a PIN that cannot
// be one refused before the port opens. The PIN is on the wire only in
// AT+CPIN, never in the log or on the console.
TEST(SendRunPin, EnteredOnceWhenTheSimAsksAndNeverShown)
{
    const std::string hi = Joined(WritesOf({kHiPdu}, false), 4);
    const std::string refusedCmgs = kEchoOff + kPduMode + CmgsFor(kHiPdu);
    const std::string asked = refusedCmgs + kAskIccid + kAskTries;
    using sim::PinTriesForm;
    const struct {
        const char* name;
        const char* sim;
        const char* pin;
        PinTriesForm form;
        int tries;
        const char* iccid;
        int exitCode;
        std::string wire;
        std::vector<std::string> log;
    } cases[] = {
        {"Entered",
         "SIM PIN",
         "1234",
         PinTriesForm::Standard,
         3,
         "89701010050000000017",
         kSent,
         asked + "AT+CPIN=\"1234\"\rAT+CPIN?\r" + hi,
         {kStart, kOpened, kSending, "PIN-код SIM-карты введён", kSmsSent}},
        {"Rejected",
         "SIM PIN",
         "4321",
         PinTriesForm::Standard,
         3,
         "89701010050000000017",
         kExitRefused,
         asked + "AT+CPIN=\"4321\"\r",
         {kStart, kOpened, kSending, "SIM-карта не приняла PIN-код", PhoneSaid("+CME ERROR: 16 (неверный пароль)"),
          kRefusalKept}},
        {"OneTryLeft",
         "SIM PIN",
         "1234",
         PinTriesForm::Standard,
         1,
         "89701010050000000017",
         kExitRefused,
         asked,
         {kStart, kOpened, kSending, TriesLeftLine(1)}},
        {"OneTryLeftSaidTheHuaweiWay",
         "SIM PIN",
         "1234",
         PinTriesForm::Huawei,
         1,
         "89701010050000000017",
         kExitRefused,
         asked + "AT^CPIN?\r",
         {kStart, kOpened, kSending, TriesLeftLine(1)}},
        // Nothing the modem tells: each question costs an ERROR, and the
        // PIN goes once.
        {"NothingTold",
         "SIM PIN",
         "1234",
         PinTriesForm::None,
         1,
         "",
         kSent,
         refusedCmgs + kAskIccid + kAskIccidOfSim + kAskTries + kAskVendorsTries + "AT+CPIN=\"1234\"\rAT+CPIN?\r" + hi,
         {kStart, kOpened, kSending, "PIN-код SIM-карты введён", kSmsSent}},
        {"TriesUnreadable",
         "SIM PIN",
         "1234",
         PinTriesForm::Garbage,
         1,
         "89701010050000000017",
         kSent,
         asked + kAskVendorsTries + "AT+CPIN=\"1234\"\rAT+CPIN?\r" + hi,
         {kStart, kOpened, kSending, "PIN-код SIM-карты введён", kSmsSent}},
        {"PukNeverEntered",
         "SIM PUK",
         "1234",
         PinTriesForm::Standard,
         3,
         "89701010050000000017",
         kExitRefused,
         refusedCmgs,
         {kStart, kOpened, kSending, PhoneSaid("+CMS ERROR: 316 (требуется PUK-код SIM-карты)")}},
        {"NoPinGiven",
         "SIM PIN",
         "",
         PinTriesForm::Standard,
         3,
         "89701010050000000017",
         kExitRefused,
         refusedCmgs,
         {kStart, kOpened, kSending, PhoneSaid("+CMS ERROR: 311 (требуется PIN-код SIM-карты)"), kPinAdvice}},
        {"Letters",
         "SIM PIN",
         "12a4",
         PinTriesForm::Standard,
         3,
         "",
         kExitBadCall,
         "",
         {kStart, "Неверный PIN-код в переменной RIVAZIVOV_PIN: нужно от 4 до 8 цифр"}},
        {"TooShort",
         "SIM PIN",
         "123",
         PinTriesForm::Standard,
         3,
         "",
         kExitBadCall,
         "",
         {kStart, "Неверный PIN-код в переменной RIVAZIVOV_PIN: нужно от 4 до 8 цифр"}},
        {"TooLong",
         "SIM PIN",
         "123456789",
         PinTriesForm::Standard,
         3,
         "",
         kExitBadCall,
         "",
         {kStart, "Неверный PIN-код в переменной RIVAZIVOV_PIN: нужно от 4 до 8 цифр"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options options;
        options.state.sim = c.sim;
        options.state.pinTriesForm = c.form;
        options.state.pinAttempts = c.tries;
        options.state.iccid = c.iccid;
        sim::PhoneSimulator phone(options);
        ASSERT_TRUE(phone.Start());
        TempDir folder;
        const Command command = CommandUnderTest(RIVAZIVOV_QUICK_EXE, folder.Path());
        const CommandResult result = RunCommand(command, {PortName(phone.PortPath()), kNumber, "Hi"}, folder.Path(),
                                                30s, "", {"LC_ALL=C.UTF-8", std::string("RIVAZIVOV_PIN=") + c.pin});
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(phone.Received(), c.wire);
        const std::vector<std::string> log = LogTexts(folder.Path());
        EXPECT_EQ(log, AnsiLines(c.log));
        if (*c.pin) {
            for (const std::string& line : log)
                EXPECT_EQ(line.find(c.pin), std::string::npos) << line;
            EXPECT_EQ(result.standardOutput.find(c.pin), std::string::npos) << result.standardOutput;
            for (const std::string& file : FilesIn(folder.Path())) {
                const std::string kept =
                    file.find(".refused") != std::string::npos ? ReadFile(folder.Path() + "/" + file) : "";
                EXPECT_EQ(kept.find(c.pin), std::string::npos) << file;
            }
        }
    }
}

// The records of refused PINs in the folder (the lock beside them stays).
std::vector<std::string> RefusalRecords(const std::string& folder)
{
    std::vector<std::string> records;
    for (const std::string& file : FilesIn(folder))
        if (file.size() > 8 && file.compare(file.size() - 8, 8, ".refused") == 0)
            records.push_back(file);
    return records;
}

// Runs of the command at once, each in a folder of its own, the arguments
// of run i given by argsOf(i). Every copy is made before any run starts: a
// copy still open for writing in one thread cannot be started by another
// (ETXTBSY).
struct RunsAtOnce {
    std::vector<std::unique_ptr<TempDir>> folders;
    std::vector<CommandResult> results;
};

RunsAtOnce RunAtOnce(int count, const std::function<std::vector<std::string>(int)>& argsOf,
                     const std::vector<std::string>& env)
{
    RunsAtOnce at;
    std::vector<std::string> exes;
    for (int i = 0; i < count; ++i) {
        at.folders.push_back(std::make_unique<TempDir>());
        exes.push_back(CopyExecutable(RIVAZIVOV_QUICK_EXE, at.folders.back()->Path()));
    }
    at.results.resize(count);
    std::vector<std::thread> runs;
    for (int i = 0; i < count; ++i)
        runs.emplace_back(
            [&, i] { at.results[i] = RunCommand(exes[i], argsOf(i), at.folders[i]->Path(), 30s, "", env); });
    for (std::thread& run : runs)
        run.join();
    return at;
}

// How many times the phone was given a PIN.
size_t PinEntries(const std::string& received)
{
    size_t entries = 0;
    for (size_t at = received.find("AT+CPIN=\""); at != std::string::npos; at = received.find("AT+CPIN=\"", at + 1))
        ++entries;
    return entries;
}

// A wrong PIN in a burst of runs costs the SIM one try: the first run
// enters it and keeps the refusal before the next has the port; the others
// say it was refused before and what to do, and enter nothing. Once
// RIVAZIVOV_PIN holds the right PIN, it goes, and the refusal is forgotten.
TEST(SendRunPin, WrongPinInABurstCostsOneTry)
{
    sim::Options options;
    options.state.sim = "SIM PIN";
    sim::PhoneSimulator phone(options);
    ASSERT_TRUE(phone.Start());
    TempDir state;
    const std::vector<std::string> env{"LC_ALL=C.UTF-8", "RIVAZIVOV_PIN=4321", "RIVAZIVOV_STATE_DIR=" + state.Path()};
    constexpr int kRuns = 3;
    const RunsAtOnce runs = RunAtOnce(
        kRuns,
        [&](int) {
            return std::vector<std::string>{phone.PortPath(), kNumber, "Hi"};
        },
        env);
    const std::string received = phone.Received();
    EXPECT_EQ(PinEntries(received), 1u) << received;
    int refusedBefore = 0;
    for (int i = 0; i < kRuns; ++i) {
        EXPECT_EQ(runs.results[i].exitCode, kExitRefused) << i;
        for (const std::string& line : LogTexts(runs.folders[i]->Path()))
            refusedBefore += line.rfind(Ansi("PIN-код из RIVAZIVOV_PIN SIM-карта уже отвергла"), 0) == 0;
    }
    EXPECT_EQ(refusedBefore, kRuns - 1);
    ASSERT_EQ(RefusalRecords(state.Path()).size(), 2u) << "the SIM's record and the port's";

    TempDir right;
    const CommandResult result =
        RunCommand(CopyExecutable(RIVAZIVOV_QUICK_EXE, right.Path()), {phone.PortPath(), kNumber, "Hi"}, right.Path(),
                   30s, "", {"LC_ALL=C.UTF-8", "RIVAZIVOV_PIN=1234", "RIVAZIVOV_STATE_DIR=" + state.Path()});
    EXPECT_EQ(result.exitCode, kSent);
    EXPECT_EQ(phone.DeliveredTexts(), std::vector<std::string>{"Hi"});
    EXPECT_EQ(RefusalRecords(state.Path()).size(), 0u) << "the refusal forgotten";
}

// Two ports of one modem reach the same SIM (its ICCID the same on both):
// runs at once through both with a wrong PIN still cost it one try, one
// run asking and entering at a time.
TEST(SendRunPin, WrongPinThroughTwoPortsOfOneModemCostsOneTry)
{
    sim::Options options;
    options.state.sim = "SIM PIN";
    std::vector<std::unique_ptr<sim::PhoneSimulator>> ports;
    for (int i = 0; i < 2; ++i)
        ports.push_back(StartedPhone(options));
    TempDir state;
    const std::vector<std::string> env{"LC_ALL=C.UTF-8", "RIVAZIVOV_PIN=4321", "RIVAZIVOV_STATE_DIR=" + state.Path()};
    constexpr int kRuns = 4;
    const RunsAtOnce runs = RunAtOnce(
        kRuns,
        [&](int i) {
            return std::vector<std::string>{ports[i % 2]->PortPath(), kNumber, "Hi"};
        },
        env);
    EXPECT_EQ(PinEntries(ports[0]->Received()) + PinEntries(ports[1]->Received()), 1u);
    for (int i = 0; i < kRuns; ++i)
        EXPECT_EQ(runs.results[i].exitCode, kExitRefused)
            << i << ::testing::PrintToString(LogTexts(runs.folders[i]->Path()));
}

// What the phone wrote to its client up to its first line holding marker,
// read from the port as a client would; empty when nothing like it came
// within the bound.
std::string ReadFromPortUntil(const std::string& port, const std::string& marker)
{
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string read;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (read.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        char buffer[256];
        if (poll(&ready, 1, 100) > 0) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                read.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return read.find(marker) == std::string::npos ? std::string() : read;
}

// A PIN entry whose answer its run did not see (the phone fell silent, or
// a signal ended the run) may have cost the SIM a try: the next run judges
// it by the tries left. The SIM still has the tries it had: it did not
// count the entry, and the PIN goes; it has fewer: it refused the PIN,
// which is not entered again; the modem does not tell: the PIN waits for
// the user.
TEST(SendRunPin, EntryLeftUnansweredIsJudgedByTheTriesLeft)
{
    const std::string counted = "SIM-карта отвергла PIN-код из RIVAZIVOV_PIN при прошлом вводе";
    const std::string unknown = "PIN-код из RIVAZIVOV_PIN уже вводился, но ответ SIM-карты не был получен";
    const struct {
        const char* name;
        const char* pin;
        FaultKind kind;         // at AT+CPIN=<pin>, once: Silence is not carried out, LateReply is
        sim::PinTriesForm form; // how the phone tells the tries left
        int signal;             // ends the first run while it waits; 0: its reply time-out does
        int exitCode;           // the next run's
        std::string said;       // the next run's line, its start
        bool enters;            // whether the next run enters the PIN
    } cases[] = {
        {"SilentNotCarriedOut", "1234", FaultKind::Silence, sim::PinTriesForm::Standard, 0, kSent,
         "PIN-код SIM-карты введён", true},
        {"AnsweredLateAndCounted", "4321", FaultKind::LateReply, sim::PinTriesForm::Standard, 0, kExitRefused, counted,
         false},
        {"EndedBySigquitAndCounted", "4321", FaultKind::LateReply, sim::PinTriesForm::Standard, SIGQUIT, kExitRefused,
         counted, false},
        {"TriesNotTold", "1234", FaultKind::Silence, sim::PinTriesForm::None, 0, kExitRefused, unknown, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options options;
        options.state.sim = "SIM PIN";
        options.state.pinTriesForm = c.form;
        sim::Fault fault = At(Step::Cpin, c.kind);
        fault.delayMs = 3000; // past the test build's 2 s reply time-out
        fault.times = 1;
        options.faults = {fault};
        auto phone = StartedPhone(options);
        TempDir state;
        const std::vector<std::string> env{"LC_ALL=C.UTF-8", std::string("RIVAZIVOV_PIN=") + c.pin,
                                           "RIVAZIVOV_STATE_DIR=" + state.Path()};
        const std::string entry = std::string("AT+CPIN=\"") + c.pin + "\"\r";
        TempDir first;
        const CommandResult ended =
            RunCommand(CopyExecutable(RIVAZIVOV_QUICK_EXE, first.Path()), {phone->PortPath(), kNumber, "Hi"},
                       first.Path(), 30s, "", env, StandardOutput::Captured, [&](int pid) {
                           if (c.signal == 0)
                               return;
                           const auto deadline = std::chrono::steady_clock::now() + 10s;
                           while (phone->Received().find(entry) == std::string::npos &&
                                  std::chrono::steady_clock::now() < deadline)
                               std::this_thread::sleep_for(10ms);
                           kill(pid, c.signal);
                       });
        ASSERT_NE(phone->Received().find(entry), std::string::npos);
        if (c.signal != 0) {
            EXPECT_EQ(ended.exitCode, kExitSignalBase + c.signal);
        }
        if (c.kind == FaultKind::LateReply) {
            ASSERT_NE(ReadFromPortUntil(phone->SlavePath(), "ERROR"), "") << "the late answer";
        }
        const size_t before = phone->Received().size();

        TempDir next;
        const CommandResult result = RunCommand(CopyExecutable(RIVAZIVOV_QUICK_EXE, next.Path()),
                                                {phone->PortPath(), kNumber, "Hi"}, next.Path(), 30s, "", env);
        EXPECT_EQ(result.exitCode, c.exitCode);
        const std::vector<std::string> log = LogTexts(next.Path());
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.rfind(Ansi(c.said), 0) == 0;
        })) << ::testing::PrintToString(log);
        EXPECT_EQ(phone->Received().substr(before).find("AT+CPIN=\"") != std::string::npos, c.enters);
    }
}

} // namespace
