// The survey's verdict on a port, a pure function of what was found and
// answered: one row per verdict, in the order the verdicts are tried. The
// end-to-end rows (ports_test.cpp) prove the probe reads each answer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/ports_run.h"
#include "platform/codepage.h"

namespace {

using Reach = ProbeAnswers::Reach;
using Sim = ProbeAnswers::Sim;
using Centre = ProbeAnswers::Centre;

// A port that answered: SIM ready, at home, a good signal, a centre set.
PortReport Ready()
{
    // The base of the rows: it passes every check, so a row that changes one thing gets its
    // verdict from that change. A value altered here can move many rows to another verdict.
    PortReport report;
    report.port.name = "/dev/ttyUSB2";
    // Stays true in the Console and Held rows too, so their verdicts have to come from
    // systemConsole and holders, not from a missing probe.
    report.probed = true;
    // A reference, so that the lines below fill the report that is returned and not a copy.
    ProbeAnswers& a = report.answers;
    a.reach = Reach::Answered;
    a.sim = Sim::Ready;
    a.simCode = "READY";
    // As in the answer to AT+CREG?: 1 is registered at home.
    a.registration = 1;
    // On the AT+CSQ scale of 0 to 31, where 21 means -113 + 2 * 21 = -71 dBm; 99 means unknown and
    // has a row of its own.
    a.signal = 21;
    a.centre = Centre::Set;
    a.centreNumber = "+79168999100";
    return report;
}

// Builds a new Ready() report for each call and hands it to change, so rows share nothing and may
// edit any field, of the port as well as of the answers.
PortReport With(const std::function<void(PortReport&)>& change)
{
    PortReport report = Ready();
    change(report);
    return report;
}

// For rows where the probe got no proper answer. Error and pid are optional because few verdicts
// quote them: Reached(Reach::Busy, "", 4242) ends in "(PID 4242)", while "Device or resource
// busy.\n" is quoted without its full stop and line end.
PortReport Reached(Reach reach, const char* error = "", int pid = 0)
{
    return With([&](PortReport& r) {
        // Clears first, then sets: the SIM, network and centre answers of Ready() must not survive
        // on a port that never gave them, and clearing last would wipe reach, error and pid.
        r.answers = ProbeAnswers{};
        r.answers.reach = reach;
        r.answers.error = error;
        r.answers.holderPid = pid;
    });
}

// Sets the state and the phone's own words together because the verdict uses both: "SIM PIN" and
// "SIM PUK" are the same WantsCode and differ only in the code, yet one asks for RIVAZIVOV_PIN and
// the other sends the user to a telephone.
PortReport SimWith(Sim sim, const char* code)
{
    return With([&](PortReport& r) {
        r.answers.sim = sim;
        r.answers.simCode = code;
    });
}

// The SIM stays ready, so the verdict gets as far as the network. stat is the number from
// AT+CREG?: 3 is denied, while 2, 0 and 8 share one sentence with a different reason inside.
PortReport Registered(int stat)
{
    return With([&](PortReport& r) { r.answers.registration = stat; });
}

// The report is held by value, complete before the test starts. The verdict is the full sentence,
// and ready is given apart from it because it is checked through another function.
struct VerdictCase {
    const char* name;
    PortReport report;
    std::string verdict; // UTF-8
    bool ready;
};

// GoogleTest finds this by the argument's type and prints the row's name on a failure; otherwise
// it would dump the struct's bytes.
void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }

// The two halves around the reason: Registered(2) expects kNotRegistered + "ищет сеть" +
// kWaitRegistration. They are std::string because two plain literals can't be joined with +.
const std::string kNotRegistered = "нет регистрации в сети (";
const std::string kWaitRegistration = "): проверьте антенну и покрытие, подождите регистрации";

class Verdict : public ::testing::TestWithParam<VerdictCase> {};

// Needs no port, phone or folder: the report in the row is the whole input.
TEST_P(Verdict, FollowsFromTheAnswersAlone)
{
    const VerdictCase& c = GetParam();
    // The program's text is in code page 1251 and the table in UTF-8, so the result is converted
    // before the comparison. It must match whole, so a changed word or stop in a verdict has to be
    // changed in its row too.
    EXPECT_EQ(Cp1251ToUtf8(PortVerdictText(c.report).str()), c.verdict);
    // Asked separately so that the sentence and the yes-or-no answer can't drift apart: the rows
    // with true are exactly those whose verdict is "готов к отправке".
    EXPECT_EQ(IsReadyToSend(c.report), c.ready);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, Verdict,
    ::testing::Values(
        VerdictCase{"Console", With([](PortReport& r) { r.port.systemConsole = true; }),
                    "системная консоль ядра: не опрашивается", false},
        VerdictCase{"Held", With([](PortReport& r) { r.holders = {{812, "ModemManager", {}}}; }),
                    "занят: ModemManager (PID 812)", false},
        VerdictCase{"BusyWithPid", Reached(Reach::Busy, "", 4242), "занят другой программой (PID 4242)", false},
        VerdictCase{"BusyWithReason", Reached(Reach::Busy, "Device or resource busy.\n"),
                    "занят другой программой (Device or resource busy)", false},
        VerdictCase{"OwnTerminal", Reached(Reach::OwnTerminal), "это терминал самой программы, а не модем", false},
        VerdictCase{"CannotOpen", Reached(Reach::CannotOpen, "Permission denied"),
                    "не открывается (Permission denied)", false},
        VerdictCase{"Failed", Reached(Reach::Failed, "Input/output error"),
                    "связь с портом оборвалась при опросе (Input/output error)", false},
        VerdictCase{"Stuck", Reached(Reach::Stuck),
                    "завис: система не вернулась из работы с портом (драйвер или устройство)", false},
        VerdictCase{"Silent", Reached(Reach::Silent),
                    "молчит: на AT нет ответа за 1 с (не модем или не тот порт модема)", false},
        VerdictCase{"Noise", Reached(Reach::Noise),
                    "присылает данные, но на AT не отвечает (порт GPS или диагностики, не командный)", false},
        VerdictCase{"NoSim", SimWith(Sim::Absent, "+CME ERROR: 10"),
                    "отвечает на AT, но SIM-карты нет: вставьте её, проверьте контакты", false},
        VerdictCase{"SimPin", SimWith(Sim::WantsCode, "SIM PIN"),
                    "SIM-карта ждёт PIN-код: задайте его при отправке в переменной окружения RIVAZIVOV_PIN "
                    "(RIVAZIVOV_PIN=1234 rivazivov ...)", false},
        VerdictCase{"SimPuk", SimWith(Sim::WantsCode, "SIM PUK"),
                    "SIM-карта заблокирована и ждёт PUK-код: разблокируйте её в телефоне", false},
        VerdictCase{"PhoneCode", SimWith(Sim::WantsCode, "PH-SIM PIN"), "SIM-карта ждёт код (PH-SIM PIN)", false},
        VerdictCase{"SimNotReady", SimWith(Sim::NotReady, "+CME ERROR: 14"),
                    "SIM-карта не готова (+CME ERROR: 14): подождите и повторите, проверьте SIM-карту", false},
        VerdictCase{"Denied", Registered(3),
                    "сеть отклонила регистрацию: SIM-карта заблокирована оператором или не подходит этой сети", false},
        VerdictCase{"Searching", Registered(2), kNotRegistered + "ищет сеть" + kWaitRegistration, false},
        VerdictCase{"NotSearching", Registered(0),
                    kNotRegistered + "не зарегистрирован, сеть не ищет" + kWaitRegistration, false},
        VerdictCase{"EmergencyOnly", Registered(8), kNotRegistered + "состояние неизвестно" + kWaitRegistration,
                    false},
        VerdictCase{"RoamingIsReady", Registered(5), "готов к отправке", true},
        VerdictCase{"SmsOnlyIsReady", Registered(6), "готов к отправке", true},
        VerdictCase{"RoamingSmsOnlyIsReady", Registered(7), "готов к отправке", true},
        VerdictCase{"CsfbNotPreferredIsReady", Registered(9), "готов к отправке", true},
        VerdictCase{"RoamingCsfbNotPreferredIsReady", Registered(10), "готов к отправке", true},
        VerdictCase{"UnknownSignalIsReady", With([](PortReport& r) { r.answers.signal = 99; }), "готов к отправке",
                    true},
        VerdictCase{"NoAnswersAboutSimOrNetwork",
                    With([](PortReport& r) { r.answers.sim = Sim::Unknown; r.answers.registration = -1; }),
                    "отвечает на AT, но не на вопросы о SIM-карте и сети: вероятно, это не тот порт модема", false},
        VerdictCase{"NoCentre", With([](PortReport& r) { r.answers.centre = Centre::NotSet; }),
                    "не задан номер SMS-центра: AT+CSCA=\"+7...\" с номером вашего оператора или настройки "
                    "сообщений телефона, либо параметр --smsc при отправке", false},
        VerdictCase{"CentreUnknownIsReady", With([](PortReport& r) { r.answers.centre = Centre::Unknown; }),
                    "готов к отправке", true},
        VerdictCase{"Ready", Ready(), "готов к отправке", true}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
