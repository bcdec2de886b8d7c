// Serial ports on Linux: every tty under /sys/class/tty whose `device` link
// leads to hardware, described from sysfs (the USB device's ids and strings,
// the driver), named by udev's /dev/serial/by-id links; holders seen through
// /proc/*/fd and UUCP lock files.
#include "platform/serial_ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/codepage.h"
#include "platform/port_lock.h"

namespace {

// Paths are plain strings joined with "/": std::filesystem would double the
// size of the static builds for the few calls this file needs.
using Path = std::string;

Path operator/(const Path& folder, const std::string& name) { return folder + "/" + name; }

Path ParentOf(const Path& path) { return path.substr(0, std::min(path.rfind('/'), path.size())); }

std::string FileNameOf(const Path& path) { return path.substr(path.rfind('/') + 1); }

// Links that udev or the kernel left dangling, unreadable folders: each
// read answers empty rather than fail.
Path Resolved(const Path& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    Path text(resolved);
    std::free(resolved);
    return text;
}

// The names in a folder, without "." and ".."; none when it cannot be read
// (error then says why).
std::vector<std::string> FolderEntries(const Path& folder, int* error = nullptr)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (error)
        *error = dir == nullptr ? errno : 0;
    if (dir == nullptr)
        return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

// Where a symbolic link points, as written; empty when it is not one.
Path LinkTarget(const Path& link)
{
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    return length <= 0 || static_cast<size_t>(length) >= sizeof target ? Path() : Path(target, length);
}

// A small file of the kernel's (sysfs, procfs), read whole with plain
// calls: the iostreams would bring the C++ locale machinery into the static
// builds, half a megabyte for reading a few short lines.
std::string FileText(const Path& file)
{
    constexpr size_t kLimit = 64 * 1024;
    std::string text;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() >= kLimit)
            break;
    }
    close(fd);
    return text;
}

std::string FirstLine(const Path& file)
{
    std::string line = FileText(file);
    line.erase(std::min(line.find('\n'), line.size()));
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
std::string LinkedName(const Path& link)
{
    const Path target = Resolved(link);
    return target.empty() ? std::string() : FileNameOf(target);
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
void DescribeUsb(const Path& device, SerialPortInfo& info)
{
    const std::string bus = LinkedName(device / "subsystem");
    Path interface;
    if (bus == "usb-serial")
        interface = ParentOf(device);
    else if (bus == "usb")
        interface = device;
    else
        return;
    const Path usbDevice = ParentOf(interface);
    info.vendorId = DeviceText(FirstLine(usbDevice / "idVendor"));
    info.productId = DeviceText(FirstLine(usbDevice / "idProduct"));
    info.manufacturer = DeviceText(FirstLine(usbDevice / "manufacturer"));
    info.product = DeviceText(FirstLine(usbDevice / "product"));
    info.driver = DeviceText(LinkedName(interface / "driver"));
}

// The driver of a port on another bus: the first one up the device tree
// that is not the kernel's generic serial core (serial-base "port", "ctrl").
CString OtherDriver(Path device, const Path& sysRoot)
{
    for (int level = 0; level < 4 && device.size() > sysRoot.size(); ++level) {
        if (LinkedName(device / "subsystem") != "serial-base") {
            const std::string driver = LinkedName(device / "driver");
            if (!driver.empty())
                return DeviceText(driver);
        }
        device = ParentOf(device);
    }
    return {};
}

// The /dev/serial/by-id link of each device, by the device it leads to.
std::map<Path, Path> StableNames(const SystemRoots& roots)
{
    std::map<Path, Path> names;
    const Path folder = Path(roots.dev) / "serial" / "by-id";
    for (const std::string& link : FolderEntries(folder)) {
        const Path target = Resolved(folder / link);
        if (!target.empty())
            names.emplace(target, folder / link);
    }
    return names;
}

// A tty with hardware behind it; false for virtual consoles, ptys and the
// UART slots a 8250 driver registers without a chip (type 0).
bool DescribeTty(const Path& entry, const SystemRoots& roots, SerialPortInfo& info)
{
    const Path device = Resolved(entry / "device");
    if (device.empty())
        return false;
    const std::string type = FirstLine(entry / "type");
    const std::string bus = LinkedName(device / "subsystem");
    if (bus != "usb" && bus != "usb-serial" && type == "0")
        return false;
    const std::string name = FileNameOf(entry);
    info.name = DeviceText(Path(roots.dev) / name);
    info.openPath = info.name;
    DescribeUsb(device, info);
    if (info.driver.IsEmpty())
        info.driver = OtherDriver(device, Resolved(roots.sys));
    info.systemConsole = FirstLine(entry / "console") == "Y";
    return true;
}

bool SameDevice(const Path& a, const Path& b) { return !a.empty() && a == b; }

} // namespace

std::vector<SerialPortInfo> ListSerialPorts(const SystemRoots& roots)
{
    std::vector<std::string> names = FolderEntries(Path(roots.sys) / "class" / "tty");
    std::sort(names.begin(), names.end(), NaturalLess);

    const auto stable = StableNames(roots);
    std::vector<SerialPortInfo> ports;
    for (const auto& name : names) {
        SerialPortInfo info;
        if (!DescribeTty(Path(roots.sys) / "class" / "tty" / name, roots, info))
            continue;
        const auto found = stable.find(Resolved(Cp1251ToUtf8(info.name.str())));
        if (found != stable.end())
            info.stableName = DeviceText(found->second);
        ports.push_back(std::move(info));
    }
    return ports;
}

SerialPortInfo DescribeSerialPort(const CString& name, const SystemRoots& roots)
{
    const Path wanted = Resolved(Cp1251ToUtf8(name.str()));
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
    std::vector<Path> open;      // devices it has open
    std::vector<dev_t> devices;  // the character devices among them, by number
    std::vector<int> ptyMasters; // the pty numbers whose master side it has open
};

CString ProgramOf(const Path& processFolder) { return DeviceText(FirstLine(processFolder / "comm")); }

// A pty master's own number, from the fdinfo line the kernel gives it.
int PtyIndex(const Path& fdinfo)
{
    const std::string text = FileText(fdinfo);
    constexpr std::string_view kKey = "tty-index:";
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (std::string_view(text).substr(at, end - at).substr(0, kKey.size()) == kKey)
            return std::atoi(text.c_str() + at + kKey.size());
        at = end + 1;
    }
    return -1;
}

// A process that has ended and not been reaped holds no files.
bool IsZombie(const Path& processFolder)
{
    const std::string stat = FileText(processFolder / "stat");
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && (stat[end + 2] == 'Z' || stat[end + 2] == 'X');
}

// Every other process with the device files it has open; processes this
// user may not look into are left out, as /proc leaves them out, and
// counted in unreadable.
std::vector<Process> OtherProcesses(const SystemRoots& roots, int& unreadable)
{
    std::vector<Process> processes;
    const int self = getpid();
    unreadable = 0;
    for (const std::string& pidText : FolderEntries(roots.proc)) {
        if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos)
            continue;
        Process process;
        process.pid = std::atoi(pidText.c_str());
        if (process.pid == self)
            continue;
        const Path folder = Path(roots.proc) / pidText;
        // A folder of another user's process may be listed and its links
        // still refused (its folder is root's when it is not dumpable).
        int error = 0;
        const std::vector<std::string> fds = FolderEntries(folder / "fd", &error);
        bool refused = error == EACCES || error == EPERM;
        for (const std::string& fd : fds) {
            errno = 0;
            const Path target = LinkTarget(folder / "fd" / fd);
            refused = refused || (target.empty() && (errno == EACCES || errno == EPERM));
            if (target.rfind("/", 0) != 0)
                continue;
            if (target == "/dev/ptmx" || target == "/dev/pts/ptmx") {
                process.ptyMasters.push_back(PtyIndex(folder / "fdinfo" / fd));
                continue;
            }
            process.open.push_back(target);
            // By number too: a node of another name (made with mknod, in a
            // container's /dev, or removed since it was opened) is the
            // same device.
            struct stat opened {};
            if (stat((folder / "fd" / fd).c_str(), &opened) == 0 && S_ISCHR(opened.st_mode))
                process.devices.push_back(opened.st_rdev);
        }
        if (refused && !IsZombie(folder))
            ++unreadable;
        if (process.open.empty())
            continue;
        process.program = ProgramOf(folder);
        processes.push_back(std::move(process));
    }
    return processes;
}

// /dev/pts/N: N; -1 for any other device.
int PtyNumber(const Path& device)
{
    const std::string& text = device;
    if (text.rfind("/dev/pts/", 0) != 0)
        return -1;
    const std::string number = text.substr(9);
    return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos ? std::atoi(number.c_str())
                                                                                          : -1;
}

// The live process a lock file of the device names, in the folders the
// system keeps them in (or the one given); a stale one is removed on the way.
bool LockFileHolder(const Path& device, const SystemRoots& roots, PortHolder& holder)
{
    std::vector<std::string> folders = PortLockFolders();
    if (!roots.locks.empty())
        folders.assign(1, roots.locks);
    for (const std::string& folder : folders) {
        const int pid = LivePortLockHolder(folder, device);
        if (pid <= 0 || pid == getpid())
            continue;
        holder.pid = pid;
        holder.program = ProgramOf(Path(roots.proc) / std::to_string(pid));
        holder.lockFile = DeviceText(folder + "/" + PortLockName(device));
        return true;
    }
    return false;
}

} // namespace

namespace {

// The initial PID namespace's inode number, the same on every Linux since
// namespaces have had files (PROC_PID_INIT_INO).
constexpr ino_t kInitialPidNamespace = 0xEFFFFFFCu;

// This process lives in the system's own PID namespace, and the /proc it
// reads is that namespace's (its "self" is this process).
bool SeesSystemPidNamespace(const SystemRoots& roots)
{
    struct stat ns {};
    if (stat((roots.proc + "/self/ns/pid").c_str(), &ns) != 0 || ns.st_ino != kInitialPidNamespace)
        return false;
    return LinkTarget(roots.proc + "/self") == std::to_string(getpid());
}

// A mount option of hidepid other than 0 or off on the /proc this process
// reads (/proc/self/mountinfo: "... <mount point> <options> ... - proc
// <source> <super options>"; the last mount on the point is the one in
// view).
bool ProcHidesProcesses(const SystemRoots& roots)
{
    const std::string mounts = FileText(roots.proc + "/self/mountinfo");
    const std::string point = " " + roots.proc + " ";
    bool hidden = false;
    for (size_t at = 0; at < mounts.size();) {
        const size_t end = std::min(mounts.find('\n', at), mounts.size());
        const std::string_view line = std::string_view(mounts).substr(at, end - at);
        at = end + 1;
        // The mount point is the fifth field: four spaces before it.
        size_t field = 0;
        for (int spaces = 0; spaces < 4 && field != std::string_view::npos; ++spaces)
            field = line.find(' ', spaces == 0 ? 0 : field + 1);
        const size_t type = line.find(" - proc ");
        if (field == std::string_view::npos || line.compare(field, point.size(), point) != 0 ||
            type == std::string_view::npos)
            continue;
        const size_t options = line.find(' ', type + 8);
        const std::string super =
            "," + std::string(line.substr(options == std::string_view::npos ? line.size() : options + 1)) + ",";
        const size_t hide = super.find(",hidepid=");
        hidden = hide != std::string::npos && super.compare(hide, 11, ",hidepid=0,") != 0 &&
                 super.compare(hide, 13, ",hidepid=off,") != 0;
    }
    return hidden;
}

} // namespace

std::vector<std::vector<PortHolder>> FindPortHolders(const std::vector<SerialPortInfo>& ports, const SystemRoots& roots)
{
    return SearchPortHolders(ports, roots).holders;
}

PortHolderSearch SearchPortHolders(const std::vector<SerialPortInfo>& ports, const SystemRoots& roots)
{
    int unreadable = 0;
    const std::vector<Process> processes = OtherProcesses(roots, unreadable);
    PortHolderSearch search;
    if (!SeesSystemPidNamespace(roots))
        search.blindSpot = HolderBlindSpot::OwnPidNamespace;
    else if (ProcHidesProcesses(roots))
        search.blindSpot = HolderBlindSpot::HiddenProcesses;
    else if (unreadable > 0)
        search.blindSpot = HolderBlindSpot::UnreadableDescriptors;
    std::vector<std::vector<PortHolder>>& holders = search.holders;
    holders.resize(ports.size());
    for (size_t i = 0; i < ports.size(); ++i) {
        const Path device = Resolved(Cp1251ToUtf8(ports[i].openPath.str()));
        if (device.empty())
            continue;
        PortHolder locked;
        if (LockFileHolder(device, roots, locked))
            holders[i].push_back(locked);
        const int pty = PtyNumber(device);
        struct stat node {};
        const bool character = stat(device.c_str(), &node) == 0 && S_ISCHR(node.st_mode);
        for (const Process& process : processes) {
            if (pty >= 0 && std::count(process.ptyMasters.begin(), process.ptyMasters.end(), pty))
                continue; // the program at the pty's other end
            const bool byName = std::find(process.open.begin(), process.open.end(), device) != process.open.end();
            const bool byNumber =
                character && std::count(process.devices.begin(), process.devices.end(), node.st_rdev) > 0;
            if (!byName && !byNumber)
                continue;
            if (!holders[i].empty() && holders[i].front().pid == process.pid)
                continue;
            holders[i].push_back({process.pid, process.program, {}});
        }
    }
    return search;
}

bool IsPortBusy(const PlatformFailure& failure)
{
    // EBUSY: another program set TIOCEXCL; EWOULDBLOCK: another run's lock.
    const int code = failure.code;
    return failure.kind == PlatformFailure::Kind::Held || failure.kind == PlatformFailure::Kind::HeldUnseen ||
           code == EBUSY || code == EWOULDBLOCK;
}

bool IsPortAccessDenied(const PlatformFailure& failure)
{
    return failure.kind == PlatformFailure::Kind::System && (failure.code == EACCES || failure.code == EPERM);
}

namespace {

// The group's name from /etc/group ("name:password:gid:members"), read
// directly: the C library's group lookup would bring its name-service
// loader into the static builds. Empty when the file does not name it.
std::string GroupName(gid_t gid)
{
    const std::string groups = FileText("/etc/group");
    size_t start = 0;
    while (start < groups.size()) {
        size_t end = groups.find('\n', start);
        if (end == std::string::npos)
            end = groups.size();
        const std::string line = groups.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        const size_t third = second == std::string::npos ? second : line.find(':', second + 1);
        if (third == std::string::npos || first == 0)
            continue;
        const std::string id = line.substr(second + 1, third - second - 1);
        if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos && id.size() < 10 &&
            static_cast<gid_t>(std::stoul(id)) == gid)
            return line.substr(0, first);
    }
    return {};
}

} // namespace

CString PortAccessGroup(const std::string& path)
{
    struct stat device {};
    if (stat(path.c_str(), &device) == 0 && device.st_gid != 0) {
        const std::string name = GroupName(device.st_gid);
        if (!name.empty())
            return CString(ArgumentToCp1251(name));
    }
    return CString("dialout");
}

const char* ExamplePortName() { return "/dev/ttyUSB0"; }

bool PortIsRootOnly(const std::string& path)
{
    struct stat device {};
    return stat(path.c_str(), &device) == 0 && S_ISCHR(device.st_mode) && device.st_uid == 0 &&
           (device.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

PortNameFinding FindPortName(const std::string& path)
{
    // stat follows the links of /dev/serial/by-id and opens nothing.
    struct stat found {};
    if (stat(path.c_str(), &found) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PortNameFinding::Missing : PortNameFinding::Device;
    return S_ISCHR(found.st_mode) ? PortNameFinding::Device : PortNameFinding::NotADevice;
}

namespace {

// "COM4", "com12": a port as Windows names it.
bool IsWindowsPortName(std::string_view name)
{
    if (name.size() < 4 || name.size() > 6)
        return false;
    for (size_t i = 0; i < 3; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != "com"[i])
            return false;
    return std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

CString LikelyPortName(const CString& typed, const SystemRoots& roots)
{
    const std::string name = typed.str();
    if (IsWindowsPortName(name))
        return CString("/dev/ttyUSB0");
    // A device name without its folder: "ttyUSB0".
    const std::string device = roots.dev + "/" + name;
    if (name.find('/') == std::string::npos && FindPortName(device) == PortNameFinding::Device)
        return CString(device);
    return CString();
}
