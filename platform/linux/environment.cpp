#include "platform/environment.h"

#include <cstdlib>

CString EnvironmentVariable(const char* name)
{
    const char* value = std::getenv(name);
    return CString(value ? value : "");
}
