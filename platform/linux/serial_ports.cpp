// Serial ports on Linux: every tty under /sys/class/tty whose `device` link
// leads to hardware, described from sysfs (the USB device's ids and strings,
// the driver), named by udev's /dev/serial/by-id links; holders seen through
// /proc/*/fd and UUCP lock files.
#include "platform/serial_ports.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "platform/codepage.h"
#include "platform/port_lock.h"

namespace fs = std::filesystem;

namespace {

// Links that udev or the kernel left dangling, unreadable folders: each
// read answers empty rather than throw.
fs::path Resolved(const fs::path& path)
{
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    return error ? fs::path() : resolved;
}

std::string FirstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// Sysfs strings come from the device: UTF-8 when well made, control bytes
// dropped either way.
CString DeviceText(const std::string& raw)
{
    std::string printable;
    for (const char c : raw)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            printable += c;
    return CString(ArgumentToCp1251(printable));
}

// The name of the folder a link (driver, subsystem) leads to; empty without it.
std::string LinkedName(const fs::path& link)
{
    const fs::path target = Resolved(link);
    return target.empty() ? std::string() : target.filename().string();
}

// ttyUSB10 after ttyUSB9: the digits compare as numbers.
bool NaturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t iEnd = i, jEnd = j;
            while (iEnd < a.size() && std::isdigit(static_cast<unsigned char>(a[iEnd])))
                ++iEnd;
            while (jEnd < b.size() && std::isdigit(static_cast<unsigned char>(b[jEnd])))
                ++jEnd;
            const std::string x = a.substr(i, iEnd - i), y = b.substr(j, jEnd - j);
            if (x.size() != y.size())
                return x.size() < y.size();
            if (x != y)
                return x < y;
            i = iEnd;
            j = jEnd;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

// The USB interface and device above a tty: a usb-serial port (option,
// qcserial, ftdi_sio) sits one level below its interface, an ACM tty's
// device is the interface itself.
void DescribeUsb(const fs::path& device, SerialPortInfo& info)
{
    const std::string bus = LinkedName(device / "subsystem");
    fs::path interface;
    if (bus == "usb-serial")
        interface = device.parent_path();
    else if (bus == "usb")
        interface = device;
    else
        return;
    const fs::path usbDevice = interface.parent_path();
    info.vendorId = DeviceText(FirstLine(usbDevice / "idVendor"));
    info.productId = DeviceText(FirstLine(usbDevice / "idProduct"));
    info.manufacturer = DeviceText(FirstLine(usbDevice / "manufacturer"));
    info.product = DeviceText(FirstLine(usbDevice / "product"));
    info.driver = DeviceText(LinkedName(interface / "driver"));
}

// The driver of a port on another bus: the first one up the device tree
// that is not the kernel's generic serial core (serial-base "port", "ctrl").
CString OtherDriver(fs::path device, const fs::path& sysRoot)
{
    for (int level = 0; level < 4 && device.string().size() > sysRoot.string().size(); ++level) {
        if (LinkedName(device / "subsystem") != "serial-base") {
            const std::string driver = LinkedName(device / "driver");
            if (!driver.empty())
                return DeviceText(driver);
        }
        device = device.parent_path();
    }
    return {};
}

// The /dev/serial/by-id link of each device, by the device it leads to.
std::map<fs::path, fs::path> StableNames(const SystemRoots& roots)
{
    std::map<fs::path, fs::path> names;
    std::error_code error;
    for (const auto& link : fs::directory_iterator(fs::path(roots.dev) / "serial" / "by-id", error)) {
        const fs::path target = Resolved(link.path());
        if (!target.empty())
            names.emplace(target, link.path());
    }
    return names;
}

// A tty with hardware behind it; false for virtual consoles, ptys and the
// UART slots a 8250 driver registers without a chip (type 0).
bool DescribeTty(const fs::path& entry, const SystemRoots& roots, SerialPortInfo& info)
{
    const fs::path device = Resolved(entry / "device");
    if (device.empty())
        return false;
    const std::string type = FirstLine(entry / "type");
    const std::string bus = LinkedName(device / "subsystem");
    if (bus != "usb" && bus != "usb-serial" && type == "0")
        return false;
    const std::string name = entry.filename().string();
    info.name = DeviceText((fs::path(roots.dev) / name).string());
    info.openPath = info.name;
    DescribeUsb(device, info);
    if (info.driver.IsEmpty())
        info.driver = OtherDriver(device, Resolved(roots.sys));
    info.systemConsole = FirstLine(entry / "console") == "Y";
    return true;
}

bool SameDevice(const fs::path& a, const fs::path& b) { return !a.empty() && a == b; }

} // namespace

std::vector<SerialPortInfo> ListSerialPorts(const SystemRoots& roots)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(roots.sys) / "class" / "tty", error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end(), NaturalLess);

    const auto stable = StableNames(roots);
    std::vector<SerialPortInfo> ports;
    for (const auto& name : names) {
        SerialPortInfo info;
        if (!DescribeTty(fs::path(roots.sys) / "class" / "tty" / name, roots, info))
            continue;
        const auto found = stable.find(Resolved(Cp1251ToUtf8(info.name.str())));
        if (found != stable.end())
            info.stableName = DeviceText(found->second.string());
        ports.push_back(std::move(info));
    }
    return ports;
}

SerialPortInfo DescribeSerialPort(const CString& name, const SystemRoots& roots)
{
    const fs::path wanted = Resolved(Cp1251ToUtf8(name.str()));
    for (SerialPortInfo& port : ListSerialPorts(roots)) {
        if (SameDevice(Resolved(Cp1251ToUtf8(port.name.str())), wanted)) {
            port.name = name;
            port.openPath = name;
            return port;
        }
    }
    SerialPortInfo info;
    info.name = name;
    info.openPath = name;
    return info;
}

// ------------------------------------------------------------------ holders

namespace {

struct Process {
    int pid = 0;
    CString program;
    std::vector<fs::path> open;  // devices it has open
    std::vector<int> ptyMasters; // the pty numbers whose master side it has open
};

CString ProgramOf(const fs::path& processFolder) { return DeviceText(FirstLine(processFolder / "comm")); }

// A pty master's own number, from the fdinfo line the kernel gives it.
int PtyIndex(const fs::path& fdinfo)
{
    std::ifstream in(fdinfo);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("tty-index:", 0) == 0)
            return std::atoi(line.c_str() + 10);
    return -1;
}

// Every other process with the device files it has open; processes this
// user may not look into are left out, as /proc leaves them out.
std::vector<Process> OtherProcesses(const SystemRoots& roots)
{
    std::vector<Process> processes;
    const int self = getpid();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(roots.proc, error)) {
        const std::string pidText = entry.path().filename().string();
        if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos)
            continue;
        Process process;
        process.pid = std::atoi(pidText.c_str());
        if (process.pid == self)
            continue;
        std::error_code fdError;
        for (const auto& fd : fs::directory_iterator(entry.path() / "fd", fdError)) {
            std::error_code linkError;
            const fs::path target = fs::read_symlink(fd.path(), linkError);
            if (linkError || target.string().rfind("/", 0) != 0)
                continue;
            if (target == "/dev/ptmx" || target == "/dev/pts/ptmx")
                process.ptyMasters.push_back(PtyIndex(entry.path() / "fdinfo" / fd.path().filename()));
            else
                process.open.push_back(target);
        }
        if (process.open.empty())
            continue;
        process.program = ProgramOf(entry.path());
        processes.push_back(std::move(process));
    }
    return processes;
}

// /dev/pts/N: N; -1 for any other device.
int PtyNumber(const fs::path& device)
{
    const std::string text = device.string();
    if (text.rfind("/dev/pts/", 0) != 0)
        return -1;
    const std::string number = text.substr(9);
    return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos ? std::atoi(number.c_str())
                                                                                          : -1;
}

// The live process a lock file of the device names, in the folders the
// system keeps them in (or the one given); a stale one is removed on the way.
bool LockFileHolder(const fs::path& device, const SystemRoots& roots, PortHolder& holder)
{
    std::vector<std::string> folders = PortLockFolders();
    if (!roots.locks.empty())
        folders.assign(1, roots.locks);
    for (const std::string& folder : folders) {
        const int pid = LivePortLockHolder(folder, device.string());
        if (pid <= 0 || pid == getpid())
            continue;
        holder.pid = pid;
        holder.program = ProgramOf(fs::path(roots.proc) / std::to_string(pid));
        holder.lockFile = DeviceText(folder + "/" + PortLockName(device.string()));
        return true;
    }
    return false;
}

} // namespace

std::vector<std::vector<PortHolder>> FindPortHolders(const std::vector<SerialPortInfo>& ports, const SystemRoots& roots)
{
    const std::vector<Process> processes = OtherProcesses(roots);
    std::vector<std::vector<PortHolder>> holders(ports.size());
    for (size_t i = 0; i < ports.size(); ++i) {
        const fs::path device = Resolved(Cp1251ToUtf8(ports[i].openPath.str()));
        if (device.empty())
            continue;
        PortHolder locked;
        if (LockFileHolder(device, roots, locked))
            holders[i].push_back(locked);
        const int pty = PtyNumber(device);
        for (const Process& process : processes) {
            if (pty >= 0 && std::count(process.ptyMasters.begin(), process.ptyMasters.end(), pty))
                continue; // the program at the pty's other end
            if (std::find(process.open.begin(), process.open.end(), device) == process.open.end())
                continue;
            if (!holders[i].empty() && holders[i].front().pid == process.pid)
                continue;
            holders[i].push_back({process.pid, process.program, {}});
        }
    }
    return holders;
}

bool IsPortBusyError(int code)
{
    // EBUSY: another program set TIOCEXCL; EWOULDBLOCK: another run's lock.
    return code == EBUSY || code == EWOULDBLOCK;
}
