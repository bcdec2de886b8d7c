// The serial ports the system has: what each is, and who holds it.
#pragma once

#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/sys_error.h"

// Where the system shows its devices, processes and lock files. Tests point
// them at a fixture tree; the Windows half asks the registry instead and
// leaves them unused.
struct SystemRoots {
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
    std::string locks; // UUCP lock files; empty: the folders the system keeps them in
};

// One port as the system describes it. Texts are in code page 1251; a field
// the system does not give stays empty.
struct SerialPortInfo {
    CString name;       // what a user types: /dev/ttyUSB2, COM5
    CString openPath;   // what is opened: the name, or \\.\COM12 on Windows
    CString stableName; // the name that survives re-plugging: /dev/serial/by-id/...
    CString vendorId;   // USB vendor and product ids, four hex digits each
    CString productId;
    CString manufacturer; // USB manufacturer and product strings
    CString product;
    CString friendlyName;       // the system's own description of the device (Windows)
    CString driver;             // option, qcserial, cdc_acm, serial...
    bool systemConsole = false; // the kernel writes its messages there: never probed
};

// Every serial port with hardware behind it (USB serial and ACM ports, real
// UARTs; not virtual consoles or pseudo-terminals), in name order.
std::vector<SerialPortInfo> ListSerialPorts(const SystemRoots& roots = {});

// The port a user named: what discovery knows of it, or just its name when
// discovery does not list it (a pseudo-terminal, a port it cannot see).
SerialPortInfo DescribeSerialPort(const CString& name, const SystemRoots& roots = {});

// A program that has the port: its process id (0 when unknown) and name.
struct PortHolder {
    int pid = 0;
    CString program;
    CString lockFile; // the UUCP lock file that names it; empty when it was seen holding the port open
};

// The holders of each port (same order): programs other than this one that
// have it open, and a live lock file's owner. A pseudo-terminal's master
// side is the device's other end, not a holder. Empty where the system does
// not tell.
std::vector<std::vector<PortHolder>> FindPortHolders(const std::vector<SerialPortInfo>& ports,
                                                     const SystemRoots& roots = {});

// What keeps this process from seeing every process's open files, so that
// a search that finds no holder of a port does not prove that none exists.
enum class HolderBlindSpot {
    None,                  // every process and its descriptors are in view
    OwnPidNamespace,       // a PID namespace of its own: the system's processes are not listed
    HiddenProcesses,       // /proc is mounted with hidepid: other users' processes are not listed
    UnreadableDescriptors, // another user's process whose descriptors it may not read
};

// The holders of each port as FindPortHolders finds them, and what the
// search could not see.
struct PortHolderSearch {
    std::vector<std::vector<PortHolder>> holders;
    HolderBlindSpot blindSpot = HolderBlindSpot::None;
};
PortHolderSearch SearchPortHolders(const std::vector<SerialPortInfo>& ports, const SystemRoots& roots = {});

// Whether an open failed because another program has the port: Held, or
// the system's own refusal for that.
bool IsPortBusy(const PlatformFailure& failure);

// Whether an open failed because the user may not use the port: on Linux
// the device's group (dialout) grants it. Never on Windows, where a
// refused open means another program holds the port.
bool IsPortAccessDenied(const PlatformFailure& failure);

// The group whose members may open the device at path (as the system
// names it); "dialout" when the system does not tell.
CString PortAccessGroup(const std::string& path);

// A port's name as this system's users know it, for examples: /dev/ttyUSB0
// on Linux, COM4 on Windows.
const char* ExamplePortName();

// Whether only root may open the device at path: no group or others have
// the right to it (Linux; never on Windows).
bool PortIsRootOnly(const std::string& path);

// What a port's name names, found without opening it: a device (or what
// the system does not let us look at), nothing, or something that is no
// device (a file, a folder, a pipe). On Windows a name is always taken for
// a device: the system tells only when it is opened.
enum class PortNameFinding { Device, Missing, NotADevice };
PortNameFinding FindPortName(const std::string& path);

// For a name that names nothing: the port most likely meant, as a user
// types it ("/dev/ttyUSB0" for "ttyUSB0"); empty when none is. A port typed
// on Linux as Windows names ports (COM4) gets "/dev/ttyUSB0", the name of
// most USB modems' ports.
CString LikelyPortName(const CString& typed, const SystemRoots& roots = {});
