// The options before the arguments: the grammar as a table of command lines
// (what each option gets, where the arguments begin, which line refuses
// it), then end to end: a refused option sends nothing, a taken one changes
// the run.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/options.h"
#include "sim/phone_simulator.h"
#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

struct ParseCase {
    const char* name;
    std::vector<std::string> args; // after the program's name
    int waitSeconds;               // what --wait ends as
    int timeoutSeconds;            // what --timeout ends as; 0: unset
    std::vector<std::string> rest; // the arguments after the options
    const char* refusal;           // UTF-8; empty: every option taken
};

const std::vector<std::string> kSend = {"COM4", "79210000000", "Hi"};

std::vector<std::string> Plus(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// clang-format off
const ParseCase kParseCases[] = {
    {"NoOptions", kSend, 300, 0, kSend, ""},
    {"WaitSeparate", Plus({"--wait", "15"}, kSend), 15, 0, kSend, ""},
    {"WaitEquals", Plus({"--wait=0"}, kSend), 0, 0, kSend, ""},
    {"WaitHighest", Plus({"--wait", "86400"}, kSend), 86400, 0, kSend, ""},
    {"TimeoutBounds", Plus({"--timeout", "1", "--timeout=600"}, kSend), 300, 600, kSend, ""},
    {"Both", Plus({"--timeout=10", "--wait", "15"}, kSend), 15, 10, kSend, ""},
    {"DoubleDashEnds", Plus({"--wait", "5", "--", "--timeout"}, kSend), 5, 0, Plus({"--timeout"}, kSend), ""},
    {"FirstArgumentEnds", {"COM4", "--wait", "5"}, 300, 0, {"COM4", "--wait", "5"}, ""},
    {"ScreenWordsAreNoOptions", {"--version", "COM4"}, 300, 0, {"--version", "COM4"}, ""},
    {"SingleDashIsAnArgument", {"-x", "y"}, 300, 0, {"-x", "y"}, ""},
    {"Unknown", Plus({"--bogus", "1"}, kSend), 300, 0, {}, "Неизвестный параметр: --bogus"},
    {"UnknownWithEquals", Plus({"--waits=1"}, kSend), 300, 0, {}, "Неизвестный параметр: --waits"},
    {"CaseMatters", Plus({"--WAIT", "1"}, kSend), 300, 0, {}, "Неизвестный параметр: --WAIT"},
    {"Negative", Plus({"--wait", "-1"}, kSend), 300, 0, {},
     "Неверное значение параметра --wait: \"-1\". Нужно целое число секунд от 0 до 86400"},
    {"NotANumber", Plus({"--wait=abc"}, kSend), 300, 0, {},
     "Неверное значение параметра --wait: \"abc\". Нужно целое число секунд от 0 до 86400"},
    {"TooLarge", Plus({"--wait", "86401"}, kSend), 300, 0, {},
     "Неверное значение параметра --wait: \"86401\". Нужно целое число секунд от 0 до 86400"},
    {"HugeNumber", Plus({"--wait", "99999999999999999999"}, kSend), 300, 0, {},
     "Неверное значение параметра --wait: \"99999999999999999999\". Нужно целое число секунд от 0 до 86400"},
    {"Fraction", Plus({"--timeout", "1.5"}, kSend), 300, 0, {},
     "Неверное значение параметра --timeout: \"1.5\". Нужно целое число секунд от 1 до 600"},
    {"TimeoutZero", Plus({"--timeout", "0"}, kSend), 300, 0, {},
     "Неверное значение параметра --timeout: \"0\". Нужно целое число секунд от 1 до 600"},
    {"TimeoutTooLarge", Plus({"--timeout=601"}, kSend), 300, 0, {},
     "Неверное значение параметра --timeout: \"601\". Нужно целое число секунд от 1 до 600"},
    {"EmptyAfterEquals", Plus({"--timeout="}, kSend), 300, 0, {},
     "Неверное значение параметра --timeout: \"\". Нужно целое число секунд от 1 до 600"},
    {"PlusSign", Plus({"--wait", "+5"}, kSend), 300, 0, {},
     "Неверное значение параметра --wait: \"+5\". Нужно целое число секунд от 0 до 86400"},
    {"SmscTaken", Plus({"--smsc", "79168999100"}, kSend), 300, 0, kSend, ""},
    {"SmscEmpty", Plus({"--smsc="}, kSend), 300, 0, {},
     "Неверное значение параметра --smsc: \"\". Нужно номер SMS-центра в международном формате"},
    {"MissingValue", {"--wait"}, 300, 0, {}, "Для параметра --wait не указано значение"},
    // No port's name is a bare number: the number after --report is its value.
    {"ReportNumberIsItsValue", Plus({"--report", "60"}, kSend), 300, 0, kSend, ""},
    {"ReportThenPort", Plus({"--report"}, kSend), 300, 0, kSend, ""},
    {"AnyNumber", Plus({"--any-number"}, kSend), 300, 0, kSend, ""},
    {"AnyNumberTakesNoValue", Plus({"--any-number=yes"}, kSend), 300, 0, {},
     "Параметр --any-number не принимает значения"},
    {"MaxPartsZero", Plus({"--max-parts", "0"}, kSend), 300, 0, {},
     "Неверное значение параметра --max-parts: \"0\". Нужно целое число от 1 до 255"},
    {"MaxPartsTooMany", Plus({"--max-parts=256"}, kSend), 300, 0, {},
     "Неверное значение параметра --max-parts: \"256\". Нужно целое число от 1 до 255"},
    {"LaterOptionRefused", Plus({"--wait", "5", "--timeout", "x"}, kSend), 5, 0, {},
     "Неверное значение параметра --timeout: \"x\". Нужно целое число секунд от 1 до 600"},
    {"SpoolTaken", Plus({"--spool", "--spool-for", "604800", "--deadline=86400"}, kSend), 300, 0, kSend, ""},
    {"SpoolTakesNoValue", Plus({"--spool=1"}, kSend), 300, 0, {}, "Параметр --spool не принимает значения"},
    {"SpoolForZero", Plus({"--spool-for", "0"}, kSend), 300, 0, {},
     "Неверное значение параметра --spool-for: \"0\". Нужно целое число секунд от 1 до 604800"},
    {"DeadlineZero", Plus({"--deadline=0"}, kSend), 300, 0, {},
     "Неверное значение параметра --deadline: \"0\". Нужно целое число секунд от 1 до 86400"},
};
// clang-format on

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class OptionGrammar : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OptionGrammar, TakesOrRefusesEachOption)
{
    const ParseCase& c = GetParam();
    std::vector<CString> args = {CString("rivazivov")};
    for (const std::string& arg : c.args)
        args.emplace_back(arg.c_str());
    const ParsedCommandLine parsed = ParseCommandLine(args);
    EXPECT_EQ(parsed.refusal.str(), Ansi(c.refusal));
    if (*c.refusal)
        return;
    EXPECT_EQ(parsed.options.queueWait, std::chrono::seconds(c.waitSeconds));
    if (c.timeoutSeconds == 0)
        EXPECT_FALSE(parsed.options.replyTimeout.has_value());
    else
        EXPECT_EQ(parsed.options.replyTimeout, std::chrono::milliseconds(std::chrono::seconds(c.timeoutSeconds)));
    std::vector<std::string> rest;
    for (size_t i = 1; i < parsed.arguments.size(); ++i)
        rest.push_back(parsed.arguments[i].str());
    EXPECT_EQ(rest, c.rest);
    EXPECT_EQ(parsed.firstArgument, static_cast<int>(c.args.size() - c.rest.size() + 1));
}

INSTANTIATE_TEST_SUITE_P(CommandLines, OptionGrammar, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

class OptionRun : public ::testing::Test {
protected:
    CommandResult Run(const char* exe, const std::vector<std::string>& options, sim::PhoneSimulator& phone)
    {
        const Command command = CommandUnderTest(exe, m_folder.Path());
        std::vector<std::string> args = options;
        for (const std::string& arg : {PortName(phone.PortPath()), kNumber, std::string("Hi")})
            args.push_back(arg);
        CommandResult result = RunCommand(command, args, m_folder.Path(), 30s, "", {"LC_ALL=C.UTF-8"});
        EXPECT_FALSE(result.timedOut);
        return result;
    }

    TempDir m_folder;
};

// A refused option: the short usage and the line naming it, exit 2, no
// log file, nothing on the line.
TEST_F(OptionRun, RefusedOptionSendsNothing)
{
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--wait", "-5"}, {"--timeout=0"}, {"--bogus"}, {"--timeout", "abc", "--"}}) {
        auto phone = StartedPhone();
        TempDir folder;
        const Command command = CommandUnderTest(RIVAZIVOV_QUICK_EXE, folder.Path());
        std::vector<std::string> args = options;
        for (const std::string& arg : {PortName(phone->PortPath()), kNumber, std::string("Hi")})
            args.push_back(arg);
        const CommandResult result = RunCommand(command, args, folder.Path(), 30s, "", {"LC_ALL=C.UTF-8"});
        EXPECT_EQ(result.exitCode, kExitBadCall) << options[0];
        EXPECT_EQ(result.standardOutput.rfind("Параметры запуска:\n", 0), 0u) << result.standardOutput;
        EXPECT_NE(result.standardOutput.find(options[0].substr(0, options[0].find('='))), std::string::npos)
            << result.standardOutput;
        EXPECT_EQ(FilesIn(folder.Path()).size(), 1u) << "no log file";
        EXPECT_EQ(phone->Received(), "");
    }
}

// Options and "--" in front of an ordinary send change nothing of it.
TEST_F(OptionRun, TakenOptionsLeaveTheSendAsItWas)
{
    auto phone = StartedPhone();
    const CommandResult result = Run(RIVAZIVOV_QUICK_EXE, {"--wait=0", "--timeout", "5", "--"}, *phone);
    EXPECT_EQ(result.exitCode, kSent);
    EXPECT_EQ(LogTexts(m_folder.Path()), AnsiLines({kStart, kOpened, kSending, kSmsSent}));
    EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{"Hi"});
}

// --timeout bounds each wait of the command built with a 60 s one, and the
// line says the time it was given.
TEST_F(OptionRun, TimeoutBoundsEachWaitForThePhone)
{
    auto phone = StartedPhone({At(sim::Step::Ate0, sim::FaultKind::Silence)});
    const CommandResult result = Run(RIVAZIVOV_EXE, {"--timeout", "1"}, *phone);
    EXPECT_EQ(result.exitCode, kExitNoAnswer);
    const auto log = LogTexts(m_folder.Path());
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[3], Ansi("Телефон не ответил за 1 с"));
}

// --max-parts refuses, before the port is opened, a text that needs more
// parts than allowed, the count in the line; one that fits goes.
TEST_F(OptionRun, MaxPartsRefusesALongerText)
{
    const std::string text(161, 'a'); // two parts in 7-bit
    for (const int allowed : {1, 2}) {
        auto phone = StartedPhone();
        TempDir folder;
        const Command command = CommandUnderTest(RIVAZIVOV_QUICK_EXE, folder.Path());
        const CommandResult result =
            RunCommand(command, {"--max-parts", std::to_string(allowed), PortName(phone->PortPath()), kNumber, text},
                       folder.Path(), 30s, "", {"LC_ALL=C.UTF-8"});
        if (allowed == 1) {
            EXPECT_EQ(result.exitCode, kExitBadCall);
            EXPECT_EQ(LogTexts(folder.Path()),
                      AnsiLines({kStart, "Слишком длинное сообщение: нужно частей СМС 2, разрешено не более 1 "
                                         "(--max-parts)"}));
            EXPECT_EQ(phone->Received(), "");
        } else {
            EXPECT_EQ(result.exitCode, kSent);
            EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{text});
        }
    }
}

// --smsc puts the centre in the PDU's SCA field; AT+CMGS counts the same
// octets as without it.
TEST_F(OptionRun, SmscGoesIntoTheServiceCentreField)
{
    auto phone = StartedPhone();
    const CommandResult result = Run(RIVAZIVOV_QUICK_EXE, {"--smsc", "79168999100"}, *phone);
    EXPECT_EQ(result.exitCode, kSent);
    EXPECT_EQ(phone->Received(),
              kEchoOff + kPduMode + "AT+CMGS=16\r" + "07919761989901F011000B919712000000F00000AA02C834\x1A");
    EXPECT_EQ(LogTexts(m_folder.Path()), AnsiLines({kStart, kOpened, kSending, kSmsSent}));
}

// A centre's number is held to the recipient's rules, before the port opens.
TEST_F(OptionRun, SmscWithOtherThanDigitsIsRefused)
{
    auto phone = StartedPhone();
    const CommandResult result = Run(RIVAZIVOV_QUICK_EXE, {"--smsc", "7916x"}, *phone);
    EXPECT_EQ(result.exitCode, kExitBadCall);
    const auto log = LogTexts(m_folder.Path());
    ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[1], Ansi("Неверный номер SMS-центра: \"7916x\""));
    EXPECT_EQ(phone->Received(), "");
}

} // namespace
