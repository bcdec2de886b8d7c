// Windows keeps a COM port to the one program that opened it (share mode
// 0): there are no lock files to honour or to make.
#include "platform/port_lock.h"

#include "platform/win32/windows_api.h"

std::vector<std::string> PortLockFolders() { return {}; }

std::string PortLockName(const std::string&) { return {}; }

int PortLockPidOf(const std::string&) { return 0; }

int PortLockPid(const std::string&) { return 0; }

bool IsLiveProcess(int pid)
{
    if (pid <= 0)
        return false;
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED; // it exists, but is not ours to look into
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

int LivePortLockHolder(const std::string&, const std::string&) { return 0; }

std::string CreatePortLock(const std::string&, const std::string&, PlatformFailure& failure)
{
    failure = PlatformFailure::System(ERROR_NOT_SUPPORTED);
    return {};
}

void RemovePortLock(const std::string&) {}
