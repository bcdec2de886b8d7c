#include "platform/environment.h"

#include <string>

#include "platform/win32/windows_api.h"

CString EnvironmentVariable(const char* name)
{
    // The first call says how much room the value needs, terminator included;
    // the value may change in between, so ask until it fits.
    std::string value;
    DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
    while (needed > 0) {
        value.resize(needed);
        const DWORD n = GetEnvironmentVariableA(name, value.data(), needed);
        if (n < needed) {
            value.resize(n);
            return CString(value);
        }
        needed = n;
    }
    return CString("");
}
