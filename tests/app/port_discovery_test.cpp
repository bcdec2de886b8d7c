// Discovery, holders and the probe together, on a fixture tree shaped like
// /sys/class/tty, /dev, /dev/serial/by-id, /proc and the lock folder: a USB
// modem with four ports of which one answers AT, a port held through a UUCP
// lock file, another held open by ModemManager, a built-in UART, and the
// ttys that are no serial port at all. The modem's ports are links to
// phone simulators' pseudo-terminals.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/ports_run.h"
#include "platform/codepage.h"
#include "platform/serial_ports.h"
#include "sim/phone_simulator.h"
#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

void Write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

void Link(const fs::path& link, const fs::path& target)
{
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

// A link to a folder of the tree (a bus, a driver), made along with it.
void FolderLink(const fs::path& link, const fs::path& target)
{
    fs::create_directories(link.parent_path() / target);
    Link(link, target);
}

// A child that lives for the test: the owner of the lock file.
class Process {
public:
    Process()
    {
        char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
        if (posix_spawn(&m_pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0)
            m_pid = -1;
    }
    ~Process()
    {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

class FixtureTree : public ::testing::Test {
protected:
    FixtureTree()
    {
        m_roots.sys = (m_root / "sys").string();
        m_roots.dev = (m_root / "dev").string();
        m_roots.proc = (m_root / "proc").string();
        m_roots.locks = (m_root / "lock").string();
        fs::create_directories(m_roots.proc);
        fs::create_directories(m_roots.locks);
        const fs::path usb = Sys() / "devices/pci0000:00/0000:00:14.0/usb1";
        // A Huawei stick: four option ports, ttyUSB0..3.
        UsbDevice(usb / "1-2", "12d1", "1506", "HUAWEI", "HUAWEI Mobile");
        for (int i = 0; i < 4; ++i) {
            const std::string name = "ttyUSB" + std::to_string(i);
            const fs::path interface = usb / "1-2" / ("1-2:1." + std::to_string(i));
            FolderLink(interface / "driver", "../../../../../../bus/usb/drivers/option");
            const fs::path port = interface / name;
            FolderLink(port / "subsystem", "../../../../../../../bus/usb-serial");
            FolderLink(port / "driver", "../../../../../../../bus/usb-serial/drivers/option1");
            Tty(port, name);
        }
        Link(Dev() / "serial/by-id/usb-HUAWEI_HUAWEI_Mobile-if02-port0", "../../ttyUSB2");
        // A GPS receiver on cdc_acm: the interface is the tty's device.
        UsbDevice(usb / "1-3", "1546", "01a8", "u-blox AG", "u-blox GNSS receiver");
        const fs::path acm = usb / "1-3" / "1-3:1.0";
        FolderLink(acm / "subsystem", "../../../../../../bus/usb");
        FolderLink(acm / "driver", "../../../../../../bus/usb/drivers/cdc_acm");
        Tty(acm, "ttyACM0");
        // The board's UART, and a slot of the 8250 driver with no chip (type 0).
        const fs::path uart = Sys() / "devices/platform/serial8250";
        FolderLink(uart / "subsystem", "../../../bus/platform");
        FolderLink(uart / "driver", "../../../bus/platform/drivers/serial8250");
        Tty(uart, "ttyS0");
        Write(uart / "tty/ttyS0/type", "4\n");
        Write(uart / "tty/ttyS0/console", "N\n");
        Tty(uart, "ttyS1");
        Write(uart / "tty/ttyS1/type", "0\n");
        // A virtual console: no device behind it.
        Write(Sys() / "devices/virtual/tty/tty1/dev", "4:1\n");
        Link(Sys() / "class/tty/tty1", "../../devices/virtual/tty/tty1");
    }

    fs::path Sys() const { return m_root / "sys"; }
    fs::path Dev() const { return m_root / "dev"; }

    void UsbDevice(const fs::path& folder, const char* vendor, const char* product, const char* maker, const char* name)
    {
        Write(folder / "idVendor", std::string(vendor) + "\n");
        Write(folder / "idProduct", std::string(product) + "\n");
        Write(folder / "manufacturer", std::string(maker) + "\n");
        Write(folder / "product", std::string(name) + "\n");
    }

    // device/tty/NAME with its `device` link back, and /sys/class/tty/NAME.
    void Tty(const fs::path& device, const std::string& name)
    {
        const fs::path tty = device / "tty" / name;
        Write(tty / "dev", "188:0\n");
        Link(tty / "device", "../../../" + device.filename().string());
        Link(Sys() / "class/tty" / name, fs::relative(tty, Sys() / "class/tty"));
    }

    // The device node NAME as a link to a phone's pseudo-terminal.
    sim::PhoneSimulator& PhoneAt(const std::string& name, std::vector<sim::Fault> faults = {})
    {
        m_phones.push_back(StartedPhone(std::move(faults)));
        Link(Dev() / name, m_phones.back()->SlavePath());
        return *m_phones.back();
    }

    std::string Utf8(const CString& text) const { return Cp1251ToUtf8(text.str()); }
    std::string DevPath(const std::string& name) const { return (Dev() / name).string(); }

    TempDir m_folder;
    fs::path m_root = m_folder.Path();
    SystemRoots m_roots;
    std::vector<std::unique_ptr<sim::PhoneSimulator>> m_phones;
};

TEST_F(FixtureTree, ListsTheSerialPortsWithWhatTheSystemKnows)
{
    for (const char* node : {"ttyACM0", "ttyS0", "ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3"})
        Write(Dev() / node, "");
    const auto ports = ListSerialPorts(m_roots);
    std::vector<std::string> names;
    for (const auto& port : ports)
        names.push_back(Utf8(port.name));
    EXPECT_EQ(names, (std::vector<std::string>{DevPath("ttyACM0"), DevPath("ttyS0"), DevPath("ttyUSB0"),
                                               DevPath("ttyUSB1"), DevPath("ttyUSB2"), DevPath("ttyUSB3")}));
    ASSERT_EQ(ports.size(), 6u);
    const SerialPortInfo& acm = ports[0];
    EXPECT_EQ(Utf8(acm.vendorId + ":" + acm.productId), "1546:01a8");
    EXPECT_EQ(Utf8(acm.product), "u-blox GNSS receiver");
    EXPECT_EQ(Utf8(acm.driver), "cdc_acm");
    EXPECT_EQ(Utf8(ports[1].driver), "serial8250");
    EXPECT_TRUE(ports[1].vendorId.IsEmpty());
    const SerialPortInfo& modem = ports[4];
    EXPECT_EQ(Utf8(modem.vendorId + ":" + modem.productId), "12d1:1506");
    EXPECT_EQ(Utf8(modem.manufacturer + " " + modem.product), "HUAWEI HUAWEI Mobile");
    EXPECT_EQ(Utf8(modem.driver), "option");
    EXPECT_EQ(Utf8(modem.stableName), DevPath("serial/by-id/usb-HUAWEI_HUAWEI_Mobile-if02-port0"));
    EXPECT_TRUE(ports[3].stableName.IsEmpty());
}

// A port that is not there, named as Windows names ports or without its
// folder: the one most likely meant.
TEST_F(FixtureTree, MissingPortGetsTheNameLikelyMeant)
{
    PhoneAt("ttyUSB2");
    Write(Dev() / "ttyS0", ""); // a file, no device
    const std::pair<const char*, std::string> cases[] = {
        {"ttyUSB2", DevPath("ttyUSB2")},
        {"dev/ttyUSB2", ""},
        {"COM4", "/dev/ttyUSB0"},
        {"com12", "/dev/ttyUSB0"},
        {"ttyS0", ""},
        {"ttyUSB7", ""},
        {"/dev/ttyUSB9", ""},
        {"COMX", ""},
    };
    for (const auto& [typed, likely] : cases)
        EXPECT_EQ(Utf8(LikelyPortName(CString(typed), m_roots)), likely) << typed;
}

TEST_F(FixtureTree, SurveyFindsTheModemPortThatAnswersAndLeavesHeldOnesAlone)
{
    const sim::Fault silent = At(sim::Step::Any, sim::FaultKind::Silence);
    sim::PhoneSimulator& first = PhoneAt("ttyUSB0", {silent});
    sim::PhoneSimulator& second = PhoneAt("ttyUSB1", {silent});
    sim::PhoneSimulator& modem = PhoneAt("ttyUSB2");
    sim::PhoneSimulator& locked = PhoneAt("ttyUSB3");
    sim::PhoneSimulator& gps = PhoneAt("ttyACM0");
    Write(Dev() / "ttyS0", ""); // a file: opens, but is no serial line

    // ttyUSB3 locked by a live process, ttyUSB1 by one long gone. A lock
    // file is named after the device the node leads to: here a pty.
    const auto lockOf = [this](const sim::PhoneSimulator& phone) {
        return m_root / "lock" / ("LCK..pts_" + phone.SlavePath().substr(std::string("/dev/pts/").size()));
    };
    const Process owner;
    char lock[16];
    std::snprintf(lock, sizeof lock, "%10d\n", owner.Pid());
    Write(lockOf(locked), lock);
    Write(m_root / "proc" / std::to_string(owner.Pid()) / "comm", "minicom\n");
    Write(lockOf(second), "   4194305\n");
    // ModemManager has the GPS port open.
    Write(m_root / "proc/4242/comm", "ModemManager\n");
    Link(m_root / "proc/4242/fd/7", gps.SlavePath());

    const auto reports = SurveyPorts({}, m_roots);
    ASSERT_EQ(reports.size(), 6u);
    const std::string text = Utf8(PortsText(reports));
    const std::string expected =
        DevPath("ttyACM0") +
        ": u-blox AG u-blox GNSS receiver, USB 1546:01a8, драйвер cdc_acm\n"
        "    итог: занят: ModemManager (PID 4242)\n"
        "    ModemManager не отдаст порт: остановите его (sudo systemctl stop ModemManager) или уберите от модема "
        "правилом udev: ATTRS{idVendor}==\"1546\", ATTRS{idProduct}==\"01a8\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n" +
        DevPath("ttyS0") +
        ": драйвер serial8250\n"
        "    итог: не открывается (Inappropriate ioctl for device)\n" +
        DevPath("ttyUSB0") +
        ": HUAWEI HUAWEI Mobile, USB 12d1:1506, драйвер option\n"
        "    итог: молчит: на AT нет ответа за 1 с (не модем или не тот порт модема)\n" +
        DevPath("ttyUSB1") +
        ": HUAWEI HUAWEI Mobile, USB 12d1:1506, драйвер option\n"
        "    итог: молчит: на AT нет ответа за 1 с (не модем или не тот порт модема)\n" +
        DevPath("ttyUSB2") + ": HUAWEI HUAWEI Mobile, USB 12d1:1506, драйвер option\n    " +
        DevPath("serial/by-id/usb-HUAWEI_HUAWEI_Mobile-if02-port0") +
        "\n"
        "    модем: Rivazivov SIM-1; SIM-карта готова; сеть: домашняя; сигнал 21 из 31 (-71 дБм, отличный); "
        "SMS-центр +79168999100\n"
        "    итог: готов к отправке\n" +
        DevPath("ttyUSB3") +
        ": HUAWEI HUAWEI Mobile, USB 12d1:1506, драйвер option\n"
        "    итог: занят: minicom (PID " +
        std::to_string(owner.Pid()) + ", файл блокировки " + lockOf(locked).string() + ")\n" +
        ReadyPortLine(DevPath("ttyUSB2")) + "\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(first.Received(), "AT\r\x1b"
                                "AT+CMGF?\r"); // silent: ESC and a question after AT
    EXPECT_EQ(second.Received(), "AT\r\x1b"
                                 "AT+CMGF?\r");
    EXPECT_EQ(modem.Received(), "AT\rAT+CGMI\rAT+CGMM\rAT+CPIN?\rAT+CREG?\rAT+CSQ\rAT+CSCA?\r");
    EXPECT_EQ(locked.Received(), "");
    EXPECT_EQ(gps.Received(), "");
    EXPECT_FALSE(fs::exists(lockOf(second))); // the stale lock is gone
    EXPECT_TRUE(fs::exists(lockOf(locked)));
}

// A port named on the command line is described as discovery knows it,
// under the name it was given.
TEST_F(FixtureTree, NamedPortKeepsItsNameAndGetsItsDescription)
{
    PhoneAt("ttyUSB2");
    const CString byId(DevPath("serial/by-id/usb-HUAWEI_HUAWEI_Mobile-if02-port0"));
    const SerialPortInfo port = DescribeSerialPort(byId, m_roots);
    EXPECT_EQ(port.name, byId);
    EXPECT_EQ(Utf8(port.driver), "option");
    EXPECT_EQ(Utf8(port.vendorId), "12d1");
    const SerialPortInfo unknown = DescribeSerialPort("/dev/rivazivov-none", m_roots);
    EXPECT_EQ(unknown.name, "/dev/rivazivov-none");
    EXPECT_TRUE(unknown.driver.IsEmpty());
}

// The kernel's console is listed but never written to.
TEST_F(FixtureTree, SystemConsoleIsNotProbed)
{
    Write(Sys() / "devices/platform/serial8250/tty/ttyS0/console", "Y\n");
    sim::PhoneSimulator& console = PhoneAt("ttyS0");
    const auto reports = SurveyPorts({CString(DevPath("ttyS0"))}, m_roots);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].probed);
    EXPECT_NE(Utf8(PortsText(reports)).find("итог: системная консоль ядра: не опрашивается"), std::string::npos);
    EXPECT_EQ(console.Received(), "");
}

// The registrations under which SMS goes out, and one under which it does
// not, as the answers line names them and as the verdict takes them.
struct RegistrationCase {
    int stat;
    const char* named;
    bool ready;
};

class RegistrationReport : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(RegistrationReport, IsNamedAndJudged)
{
    PortReport report;
    report.port.name = "/dev/ttyUSB2";
    report.probed = true;
    report.answers.reach = ProbeAnswers::Reach::Answered;
    report.answers.sim = ProbeAnswers::Sim::Ready;
    report.answers.registration = GetParam().stat;
    report.answers.signal = 21;
    report.answers.centre = ProbeAnswers::Centre::Set;
    report.answers.centreNumber = "+79168999100";
    const std::string text = Cp1251ToUtf8(PortsText({report}).str());
    EXPECT_NE(text.find(std::string("; сеть: ") + GetParam().named + ";"), std::string::npos) << text;
    EXPECT_EQ(IsReadyToSend(report), GetParam().ready);
    EXPECT_EQ(text.find("итог: готов к отправке") != std::string::npos, GetParam().ready) << text;
}

INSTANTIATE_TEST_SUITE_P(States, RegistrationReport,
                         ::testing::Values(RegistrationCase{1, "домашняя", true}, RegistrationCase{5, "роуминг", true},
                                           RegistrationCase{6, "домашняя, только SMS", true},
                                           RegistrationCase{7, "роуминг, только SMS", true},
                                           RegistrationCase{9, "домашняя, без CSFB", true},
                                           RegistrationCase{10, "роуминг, без CSFB", true},
                                           RegistrationCase{8, "состояние неизвестно", false},
                                           RegistrationCase{4, "состояние неизвестно", false}));

} // namespace
