// Serial ports on Windows: the COM names of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM
// (every port a serial driver has made, present now), described by the Ports
// device class of SetupAPI where the port is a device it knows: the friendly
// name, the USB ids of the hardware id, the maker, the driver's service.
// Who holds a port Windows does not tell; an open that is refused says so.
#include "platform/serial_ports.h"

#include <algorithm>
#include <cwctype>
#include <map>

#include "platform/codepage.h"
#include "platform/win32/windows_api.h"

#include <setupapi.h>

namespace {

// GUID_DEVCLASS_PORTS: COM and LPT ports.
constexpr GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

CString Narrow(const std::wstring& wide)
{
    std::string text;
    for (const wchar_t c : wide) {
        const int byte = UnicodeToCp1251(static_cast<char32_t>(c));
        text += byte < 0 ? '?' : static_cast<char>(byte);
    }
    return CString(text);
}

std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

// The COM names of SERIALCOMM, each a value whose data is the name.
std::vector<std::wstring> RegisteredPorts()
{
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        DWORD valueNameLength = 256;
        wchar_t data[256] = {};
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, index, valueName, &valueNameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result == ERROR_SUCCESS && type == REG_SZ && data[0] != L'\0')
            names.push_back(data);
    }
    RegCloseKey(key);
    return names;
}

std::wstring DeviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property)
{
    wchar_t buffer[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, reinterpret_cast<BYTE*>(buffer),
                                           sizeof buffer - 2 * sizeof(wchar_t), nullptr))
        return {};
    return buffer; // the first string of a multi-string
}

// "USB\VID_12D1&PID_1506&MI_02": the four hex digits after key ("VID_").
CString HardwareIdPart(const std::wstring& hardwareId, const wchar_t* key)
{
    const size_t at = Upper(hardwareId).find(key);
    if (at == std::wstring::npos || at + 4 + 4 > hardwareId.size())
        return {};
    CString digits = Narrow(hardwareId.substr(at + 4, 4));
    return digits.MakeLower();
}

// What the Ports device class says of each COM name it knows.
std::map<std::wstring, SerialPortInfo> DescribedPorts()
{
    std::map<std::wstring, SerialPortInfo> described;
    const HDEVINFO devices = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return described;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t portName[64] = {};
        DWORD bytes = sizeof portName - sizeof(wchar_t);
        DWORD type = 0;
        const bool named = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(portName),
                                            &bytes) == ERROR_SUCCESS &&
                           type == REG_SZ;
        RegCloseKey(key);
        if (!named)
            continue;
        SerialPortInfo info;
        info.friendlyName = Narrow(DeviceProperty(devices, device, SPDRP_FRIENDLYNAME));
        info.manufacturer = Narrow(DeviceProperty(devices, device, SPDRP_MFG));
        info.driver = Narrow(DeviceProperty(devices, device, SPDRP_SERVICE));
        const std::wstring hardwareId = DeviceProperty(devices, device, SPDRP_HARDWAREID);
        info.vendorId = HardwareIdPart(hardwareId, L"VID_");
        info.productId = HardwareIdPart(hardwareId, L"PID_");
        described[Upper(portName)] = info;
    }
    SetupDiDestroyDeviceInfoList(devices);
    return described;
}

// COM2 before COM10.
bool ComNameLess(const std::wstring& a, const std::wstring& b)
{
    const auto number = [](const std::wstring& name) {
        const size_t digits = name.find_first_of(L"0123456789");
        return digits == std::wstring::npos ? 0L : std::wcstol(name.c_str() + digits, nullptr, 10);
    };
    const long x = number(a), y = number(b);
    return x != y ? x < y : a < b;
}

// COM10 and above open only through the device namespace; the prefix is
// harmless for the others.
CString DevicePath(const CString& name) { return name.Left(4) == "\\\\.\\" ? name : CString("\\\\.\\") + name; }

SerialPortInfo Described(const std::wstring& name, const std::map<std::wstring, SerialPortInfo>& described)
{
    const auto found = described.find(Upper(name));
    SerialPortInfo info = found == described.end() ? SerialPortInfo{} : found->second;
    info.name = Narrow(name);
    info.openPath = DevicePath(info.name);
    return info;
}

} // namespace

std::vector<SerialPortInfo> ListSerialPorts(const SystemRoots&)
{
    std::vector<std::wstring> names = RegisteredPorts();
    std::sort(names.begin(), names.end(), ComNameLess);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    const auto described = DescribedPorts();
    std::vector<SerialPortInfo> ports;
    for (const auto& name : names)
        ports.push_back(Described(name, described));
    return ports;
}

SerialPortInfo DescribeSerialPort(const CString& name, const SystemRoots&)
{
    std::wstring wide;
    for (const char c : name.str())
        wide += static_cast<wchar_t>(Cp1251ToUnicode(static_cast<unsigned char>(c)));
    const std::wstring bare = Upper(wide).rfind(L"\\\\.\\", 0) == 0 ? wide.substr(4) : wide;
    SerialPortInfo info = Described(bare, DescribedPorts());
    // The port is opened by the name as typed, as a send run opens it.
    info.name = name;
    info.openPath = name;
    return info;
}

std::vector<std::vector<PortHolder>> FindPortHolders(const std::vector<SerialPortInfo>& ports, const SystemRoots&)
{
    return std::vector<std::vector<PortHolder>>(ports.size());
}

// The system itself keeps a port to one program: nothing is judged from
// what a search does not see.
PortHolderSearch SearchPortHolders(const std::vector<SerialPortInfo>& ports, const SystemRoots& roots)
{
    return {FindPortHolders(ports, roots), HolderBlindSpot::None};
}

bool IsPortBusy(const PlatformFailure& failure)
{
    const int code = failure.code;
    return failure.kind == PlatformFailure::Kind::Held || code == ERROR_ACCESS_DENIED ||
           code == ERROR_SHARING_VIOLATION;
}

bool IsPortAccessDenied(const PlatformFailure&) { return false; }

CString PortAccessGroup(const std::string&) { return CString(); }

const char* ExamplePortName() { return "COM4"; }

bool PortIsRootOnly(const std::string&) { return false; }

PortNameFinding FindPortName(const std::string&) { return PortNameFinding::Device; }

CString LikelyPortName(const CString&, const SystemRoots&) { return CString(); }
