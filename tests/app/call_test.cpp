// A call that cannot be what the caller meant is refused before the port
// is opened, with the line that says why: a text that lost its quotes, an
// empty text, a text to read from standard input that is not there whole.
// And a text from standard input is sent as it came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/send_run.h"
#include "sim/phone_simulator.h"
#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

struct CallCase {
    const char* name;
    std::vector<std::string> textAndLanguage; // after the port and the number
    std::string input;                        // standard input
    int exitCode;
    std::vector<std::string> refusal; // log lines after the start line; empty when sent
    std::string delivered = {};
};

void PrintTo(const CallCase& c, std::ostream* out) { *out << c.name; }

class Call : public ::testing::TestWithParam<CallCase> {};

TEST_P(Call, IsSentOrRefusedWithItsLine)
{
    const CallCase& c = GetParam();
    const auto phone = StartedPhone();
    TempDir folder;
    std::vector<std::string> args{PortName(phone->PortPath()), kNumber};
    args.insert(args.end(), c.textAndLanguage.begin(), c.textAndLanguage.end());
    const Command command = CommandUnderTest(RIVAZIVOV_QUICK_EXE, folder.Path());
    const CommandResult result = RunCommand(command, args, folder.Path(), 30s, c.input, {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(result.exitCode, c.exitCode);
    if (c.refusal.empty()) {
        EXPECT_EQ(LogTexts(folder.Path()), AnsiLines({kStart, kOpened, kSending, kSmsSent}));
        EXPECT_EQ(phone->DeliveredTexts(), std::vector<std::string>{c.delivered});
        return;
    }
    std::vector<std::string> lines{kStart};
    lines.insert(lines.end(), c.refusal.begin(), c.refusal.end());
    EXPECT_EQ(LogTexts(folder.Path()), AnsiLines(lines));
    EXPECT_EQ(phone->Received(), "");
}

std::string UnknownLanguageLine(const std::string& word)
{
    return "Неизвестный язык: \"" + word +
           "\". Язык - RU или EN. Возможно, текст сообщения без кавычек распался на слова: заключите текст в "
           "кавычки (\"\")";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Call,
    // clang-format off
    ::testing::Values(
        // MSG="Server down" unquoted: "down" is no language word.
        CallCase{"TextThatLostItsQuotes", {"Server", "down"}, "", kExitBadCall, {UnknownLanguageLine("down")}},
        CallCase{"NumberAsLanguage", {"Backup", "42"}, "", kExitBadCall, {UnknownLanguageLine("42")}},
        CallCase{"TextFromInput", {"-"}, "Backup failed\n", kSent, {}, "Backup failed"},
        CallCase{"CyrillicTextFromInput", {"-", "ru"}, "Сервер недоступен\r\n", kSent, {}, "Сервер недоступен"},
        CallCase{"TwoLinesFromInput", {"-"}, "disk full\nat 03:00\n", kSent, {}, "disk full\nat 03:00"},
        CallCase{"EmptyInput", {"-"}, "", kExitBadCall, {kEmptyText}},
        CallCase{"InputNotUtf8", {"-"}, "OK \xcf\xf0\xe8", kExitBadCall,
                 {"Текст со стандартного входа - не UTF-8: неверный байт 0xCF на смещении 3. Передайте текст в "
                  "кодировке UTF-8"}},
        CallCase{"InputBeyondAnyMessage", {"-"}, std::string((1 << 20) + 1, 'a'), kExitBadCall,
                 {"Слишком длинное сообщение: на стандартном входе больше 1048576 байт"}}),
    // clang-format on
    [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

// The language word: what holds "ru" or "en" in any case, and the words that
// always meant 7-bit; anything else is a text's second word.
TEST(LanguageWord, KnownWordsAreThoseThatAlwaysWorked)
{
    for (const char* word : {"RU", "ru", "rus", "Russian", "EN", "eng", "English", "ru-en", "enru", "RUEN", "true",
                             "struct", "Belarusian", "green", "French", "de", "DE", "Ukrainian", ""})
        EXPECT_TRUE(IsKnownLanguageWord(word)) << word;
    EXPECT_TRUE(IsKnownLanguageWord(Ansi("русский").c_str()));
    EXPECT_TRUE(IsKnownLanguageWord(Ansi("Русский").c_str()));
    for (const char* word : {"down", "failed", "42", "ok", "OK", "Backup", "-", "ua", "fr"})
        EXPECT_FALSE(IsKnownLanguageWord(word)) << word;
    EXPECT_FALSE(IsKnownLanguageWord(Ansi("упал").c_str()));
}

} // namespace
