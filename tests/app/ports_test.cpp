// rivazivov ports end to end: the real command against phone simulators on
// pseudo-terminals, each told its SIM, network, signal and service centre
// or a fault; the verdict line, the port named at the end, the exit code,
// and the bytes each phone received (read-only questions, nothing else).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/exit_codes.h"
#include "platform/port_lock.h"
#include "sim/phone_simulator.h"
#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using sim::FaultKind;
using sim::Step;

// Every question of a probe of a phone that answers, in order.
const std::string kQuestions = "AT\rAT+CGMI\rAT+CGMM\rAT+CPIN?\rAT+CREG?\rAT+CSQ\rAT+CSCA?\r";
const std::string kReady = "готов к отправке";
// What a port silent to AT gets next: ESC, which ends a text entry, and a
// question known by its answer.
const std::string kSilentToAt = "AT\r\x1b"
                                "AT+CMGF?\r";

std::unique_ptr<sim::PhoneSimulator> Phone(sim::PhoneState state, std::vector<sim::Fault> faults = {})
{
    sim::Options options;
    options.state = std::move(state);
    options.faults = std::move(faults);
    return StartedPhone(std::move(options));
}

sim::PhoneState State(std::string sim, int registration = 1, std::string centre = "+79168999100", int signal = 21)
{
    return {std::move(sim), registration, signal, std::move(centre)};
}

sim::PhoneState WithoutFinal(sim::PhoneState state)
{
    state.simWithoutFinal = true;
    return state;
}

sim::PhoneState Form(sim::PhoneState state, sim::RegistrationForm form)
{
    state.registrationForm = form;
    return state;
}

sim::PhoneState Ucs2(sim::PhoneState state)
{
    state.charset = "UCS2";
    return state;
}

sim::Fault Late(int ms)
{
    sim::Fault fault = At(Step::Any, FaultKind::LateReply);
    fault.delayMs = ms;
    return fault;
}

// The lines of the command's output.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The verdict lines ("итог: ..."), without their prefix, in port order.
std::vector<std::string> Verdicts(const std::string& text)
{
    const std::string prefix = "    итог: ";
    std::vector<std::string> verdicts;
    for (const auto& line : Lines(text))
        if (line.rfind(prefix, 0) == 0)
            verdicts.push_back(line.substr(prefix.size()));
    return verdicts;
}

// A program holding the port open, as a terminal program or a modem
// manager would; ended and reaped when the test ends.
class Holder {
public:
    Holder(const std::string& program, const std::string& port)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK, 0);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Holding it once its descriptor shows under /proc.
        const std::string fd0 = "/proc/" + std::to_string(m_pid) + "/fd/0";
        for (int i = 0; i < 200 && std::filesystem::read_symlink(fd0, m_error).string() != port; ++i)
            usleep(5000);
    }
    ~Holder()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    int Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    std::error_code m_error;
};

class PortsCommand : public ::testing::Test {
protected:
    CommandResult Run(const std::vector<std::string>& args)
    {
        const Command command = CommandUnderTest(RIVAZIVOV_EXE, m_folder.Path());
        CommandResult result = RunCommand(command, args, m_folder.Path(), 30s, "", {"LC_ALL=C.UTF-8"});
        EXPECT_FALSE(result.timedOut);
        // No log file: the folder holds the executable alone.
        EXPECT_EQ(FilesIn(m_folder.Path()).size(), 1u);
        return result;
    }

    TempDir m_folder;
};

struct StateCase {
    const char* name;
    sim::PhoneState state;
    std::vector<sim::Fault> faults;
    std::string verdict;
    int exitCode;
    std::string received; // every byte the phone got
};

class PhoneStateVerdict : public PortsCommand, public ::testing::WithParamInterface<StateCase> {};

TEST_P(PhoneStateVerdict, IsOneLineAndTheExitCode)
{
    const StateCase& c = GetParam();
    const auto phone = Phone(c.state, c.faults);
    const CommandResult result = Run({"ports", PortName(phone->PortPath())});
    EXPECT_EQ(result.exitCode, c.exitCode) << "signal " << result.signal << "\n" << result.standardOutput;
    EXPECT_EQ(Verdicts(result.standardOutput), std::vector<std::string>{c.verdict}) << result.standardOutput;
    EXPECT_EQ(phone->Received(), c.received);
    const std::string last = Lines(result.standardOutput).back();
    if (c.exitCode == kExitSent)
        EXPECT_EQ(last, ReadyPortLine(PortName(phone->PortPath())));
    else
        EXPECT_EQ(last, kNoReadyPort);
}

// The verdicts themselves are a table of their own (port_verdict_test.cpp):
// these rows prove that the probe reads each form of answer into them.
INSTANTIATE_TEST_SUITE_P(
    States, PhoneStateVerdict,
    // clang-format off
    ::testing::Values(
        StateCase{"Ready", State("READY"), {}, kReady, kExitSent, kQuestions},
        StateCase{"SpacedCellIsReady", Form(State("READY", 6), sim::RegistrationForm::Spaced), {}, kReady, kExitSent, kQuestions},
        StateCase{"PaddedCellIsReady", Form(State("READY", 1), sim::RegistrationForm::Padded), {}, kReady, kExitSent, kQuestions},
        StateCase{"BareCellIsReady", Form(State("READY", 5), sim::RegistrationForm::Bare), {}, kReady, kExitSent, kQuestions},
        StateCase{"LteCellIsReady", Form(State("READY", 7), sim::RegistrationForm::Lte), {}, kReady, kExitSent, kQuestions},
        StateCase{"CentreInUcs2IsReady", Ucs2(State("READY")), {}, kReady, kExitSent, kQuestions},
        StateCase{"SpacedSearching", Form(State("READY", 2), sim::RegistrationForm::Spaced), {},
                  "нет регистрации в сети (ищет сеть): проверьте антенну и покрытие, подождите регистрации",
                  kExitPortUnusable, kQuestions},
        StateCase{"NoCentreInUcs2", Ucs2(State("READY", 1, "")), {},
                  "не задан номер SMS-центра: AT+CSCA=\"+7...\" с номером вашего оператора или настройки "
                  "сообщений телефона, либо параметр --smsc при отправке",
                  kExitPortUnusable, kQuestions},
        // An old modem's "+CPIN: ..." with no OK after it still counts.
        StateCase{"SimPinWithoutOk", WithoutFinal(State("SIM PIN", 0)), {},
                  "SIM-карта ждёт PIN-код: задайте его при отправке в переменной окружения RIVAZIVOV_PIN (RIVAZIVOV_PIN=1234 rivazivov ...)",
                  kExitPortUnusable, kQuestions},
        StateCase{"SimPin", State("SIM PIN", 0), {},
                  "SIM-карта ждёт PIN-код: задайте его при отправке в переменной окружения RIVAZIVOV_PIN (RIVAZIVOV_PIN=1234 rivazivov ...)",
                  kExitPortUnusable, kQuestions},
        StateCase{"SimPuk", State("SIM PUK", 0), {},
                  "SIM-карта заблокирована и ждёт PUK-код: разблокируйте её в телефоне", kExitPortUnusable,
                  kQuestions},
        StateCase{"NoSim", State("", 0), {}, "отвечает на AT, но SIM-карты нет: вставьте её, проверьте контакты",
                  kExitPortUnusable, kQuestions},
        StateCase{"NoServiceCentre", State("READY", 1, ""), {},
                  "не задан номер SMS-центра: AT+CSCA=\"+7...\" с номером вашего оператора или настройки "
                  "сообщений телефона, либо параметр --smsc при отправке",
                  kExitPortUnusable, kQuestions},
        StateCase{"RefusesEveryQuestion", State("READY"), {At(Step::Any, FaultKind::Error)},
                  "отвечает на AT, но не на вопросы о SIM-карте и сети: вероятно, это не тот порт модема",
                  kExitPortUnusable, "AT\rAT+CGMI\rAT+CGMM\rATI\rAT+CPIN?\rAT+CREG?\rAT+CSQ\rAT+CSCA?\r"},
        StateCase{"AnswersLate", State("READY"), {Late(100)}, kReady, kExitSent, kQuestions},
        StateCase{"Silent", State("READY"), {At(Step::Any, FaultKind::Silence)},
                  "молчит: на AT нет ответа за 1 с (не модем или не тот порт модема)", kExitPortUnusable, kSilentToAt}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// Ports that misbehave each in their own way, and one ready among them:
// every probe ends, the ready one is named, and nothing but questions is
// written to any of them.
TEST_F(PortsCommand, ManyPortsAtOnceNameTheReadyOne)
{
    sim::Fault flood = At(Step::Any, FaultKind::Flood);
    flood.count = 70000; // beyond what the pty holds, light enough for a sanitizer build on a busy machine
    const sim::Fault hanging = Late(10000); // far past the probe's bound
    std::vector<std::unique_ptr<sim::PhoneSimulator>> phones;
    phones.push_back(Phone(State("READY"), {At(Step::Any, FaultKind::Silence)}));
    phones.push_back(Phone(State("READY"), {flood}));
    phones.push_back(Phone(State("READY"), {At(Step::Any, FaultKind::HangUp)}));
    phones.push_back(Phone(State("READY"), {hanging}));
    phones.push_back(Phone(State("SIM PIN", 0)));
    phones.push_back(Phone(State("READY")));
    std::vector<std::string> args{"Ports"};
    for (const auto& phone : phones)
        args.push_back(PortName(phone->PortPath()));

    const CommandResult result = Run(args);
    EXPECT_EQ(result.exitCode, kExitSent);
    const auto verdicts = Verdicts(result.standardOutput);
    ASSERT_EQ(verdicts.size(), phones.size()) << result.standardOutput;
    EXPECT_EQ(verdicts[0].rfind("молчит", 0), 0u) << verdicts[0];
    EXPECT_EQ(verdicts[1], kReady); // the flood ends in a good answer
    EXPECT_EQ(verdicts[2], "связь с портом оборвалась при опросе (Input/output error)");
    EXPECT_EQ(verdicts[3].rfind("присылает данные, но на AT не отвечает", 0), 0u) << verdicts[3]; // its echo only
    EXPECT_EQ(verdicts[4].rfind("SIM-карта ждёт PIN-код", 0), 0u) << verdicts[4];
    EXPECT_EQ(verdicts[5], kReady);
    EXPECT_EQ(Lines(result.standardOutput).back(),
              ReadyPortLine(args[2]) + "; готовы также: " + args[6]);
    for (const auto& phone : phones)
        EXPECT_TRUE(kQuestions.rfind(phone->Received(), 0) == 0 || phone->Received() == kSilentToAt)
            << phone->Received();
}
// clang-format on

// A program with the port open: the port is held and never probed; for
// ModemManager the line says how to keep it off the modem.
TEST_F(PortsCommand, HeldPortIsNamedWithItsHolderAndNotProbed)
{
    const TempDir programs;
    const std::string modemManager = programs.Path() + "/ModemManager";
    std::filesystem::copy_file("/bin/sleep", modemManager);
    const auto phone = Phone(State("READY"));
    const auto other = Phone(State("READY"));
    const Holder manager(modemManager, phone->SlavePath());
    const Holder terminal("/bin/sleep", other->SlavePath());

    const CommandResult result = Run({"PORTS", phone->SlavePath(), other->SlavePath()});
    EXPECT_EQ(result.exitCode, kExitPortUnusable);
    EXPECT_EQ(Verdicts(result.standardOutput),
              (std::vector<std::string>{"занят: ModemManager (PID " + std::to_string(manager.Pid()) + ")",
                                        "занят: sleep (PID " + std::to_string(terminal.Pid()) + ")"}))
        << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("    ModemManager не отдаст порт: остановите его (sudo systemctl stop "
                                         "ModemManager) или уберите от модема правилом udev: KERNEL==\"" +
                                         phone->SlavePath().substr(9) + "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n"),
              std::string::npos)
        << result.standardOutput;
    EXPECT_EQ(phone->Received(), "");
    EXPECT_EQ(other->Received(), "");
}

// The word in any letter case, whatever follows; a port that is not there.
TEST_F(PortsCommand, MissingPortCannotBeOpened)
{
    for (const char* word : {"ports", "PORTS", "pOrTs"}) {
        const CommandResult result = Run({word, "/dev/rivazivov-no-such-port"});
        EXPECT_EQ(result.exitCode, kExitPortUnusable);
        EXPECT_EQ(Lines(result.standardOutput),
                  (std::vector<std::string>{"/dev/rivazivov-no-such-port",
                                            "    итог: не открывается (No such file or directory)", kNoReadyPort}));
    }
}

// A file is no serial line: the line settings fail, with the system's reason.
TEST_F(PortsCommand, FileIsNoSerialLine)
{
    const TempDir elsewhere;
    const std::string file = elsewhere.Path() + "/not-a-port";
    std::ofstream(file) << "";
    const CommandResult result = Run({"ports", file});
    EXPECT_EQ(result.exitCode, kExitPortUnusable);
    EXPECT_EQ(Verdicts(result.standardOutput),
              std::vector<std::string>{"не открывается (Inappropriate ioctl for device)"});
}

} // namespace

namespace {

// A port's state as another program sees it: its line settings (a program
// left them odd before the survey), its exclusive mode and its lock file.
class WatchedLine {
public:
    explicit WatchedLine(const sim::PhoneSimulator& phone) : m_path(phone.SlavePath())
    {
        m_fd = open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios odd{};
        if (m_fd >= 0 && tcgetattr(m_fd, &odd) == 0) {
            odd.c_lflag |= ICANON | ECHO;
            cfsetispeed(&odd, B19200);
            cfsetospeed(&odd, B19200);
            tcsetattr(m_fd, TCSANOW, &odd);
            tcgetattr(m_fd, &m_found);
        }
    }
    ~WatchedLine()
    {
        if (m_fd >= 0)
            close(m_fd);
    }

    // Empty when the port is as it was found; otherwise what is not.
    std::string Changes() const
    {
        std::string changes;
        termios now{};
        if (m_fd < 0 || tcgetattr(m_fd, &now) != 0)
            return "cannot be read";
        if (now.c_lflag != m_found.c_lflag || now.c_iflag != m_found.c_iflag || now.c_cflag != m_found.c_cflag ||
            cfgetospeed(&now) != cfgetospeed(&m_found))
            changes += "settings ";
        int exclusive = 0;
        if (ioctl(m_fd, TIOCGEXCL, &exclusive) != 0 || exclusive != 0)
            changes += "exclusive ";
        for (const std::string& folder : PortLockFolders())
            if (access((folder + "/" + PortLockName(m_path)).c_str(), F_OK) == 0)
                changes += "lock-file ";
        return changes;
    }

private:
    std::string m_path;
    int m_fd = -1;
    termios m_found{};
};

std::vector<std::unique_ptr<sim::PhoneSimulator>> MisbehavingPhones()
{
    sim::Fault flood = At(Step::Any, FaultKind::Flood);
    flood.count = 70000;
    std::vector<std::unique_ptr<sim::PhoneSimulator>> phones;
    phones.push_back(Phone(State("READY"), {At(Step::Any, FaultKind::Silence)}));
    phones.push_back(Phone(State("READY"), {flood}));
    phones.push_back(Phone(State("READY"), {Late(10000)}));
    phones.push_back(Phone(State("READY"), {At(Step::Any, FaultKind::Silence)}));
    phones.push_back(Phone(State("READY")));
    return phones;
}

// The survey returns only once every port it probed is closed: settings
// put back, exclusive mode cleared, lock file gone, as the next program to
// open the port must find it. Looked at the moment the command has ended.
TEST_F(PortsCommand, ReturnsWithEveryPortClosedAndRestored)
{
    for (int survey = 0; survey < 3; ++survey) {
        const auto phones = MisbehavingPhones();
        std::vector<std::unique_ptr<WatchedLine>> lines;
        std::vector<std::string> args{"ports"};
        for (const auto& phone : phones) {
            lines.push_back(std::make_unique<WatchedLine>(*phone));
            args.push_back(PortName(phone->PortPath()));
        }
        const CommandResult result = Run(args);
        EXPECT_EQ(result.exitCode, kExitSent) << result.standardOutput;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i]->Changes(), "") << "survey " << survey << ", port " << i;
    }
}

// Ctrl+C (or SIGTERM, SIGHUP) in the middle of a survey ends it like a send:
// every port closed and restored, the line, 128 + the signal.
TEST_F(PortsCommand, SignalEndsTheSurveyWithEveryPortRestored)
{
    const auto phones = MisbehavingPhones();
    std::vector<std::unique_ptr<WatchedLine>> lines;
    std::vector<std::string> args{"ports"};
    for (const auto& phone : phones) {
        lines.push_back(std::make_unique<WatchedLine>(*phone));
        args.push_back(PortName(phone->PortPath()));
    }
    const Command command = CommandUnderTest(RIVAZIVOV_EXE, m_folder.Path());
    const CommandResult result = RunCommand(
        command.program, args, m_folder.Path(), 30s, "", {"LC_ALL=C.UTF-8"}, StandardOutput::Captured, [&](int pid) {
            // Every probe under way: each phone has had its AT.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            for (const auto& phone : phones)
                while (phone->Received().empty() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(5ms);
            kill(pid, SIGINT);
        });
    EXPECT_EQ(result.signal, 0) << "the survey ends itself";
    EXPECT_EQ(result.exitCode, kExitSignalBase + SIGINT);
    EXPECT_EQ(Lines(result.standardOutput), std::vector<std::string>{InterruptedLine("сигналом SIGINT")});
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i]->Changes(), "") << "port " << i;
}

} // namespace
