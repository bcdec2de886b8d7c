/*
 * Wraps the calling thread's current errno and turns error codes into message text.
 */
#include "platform/sys_error.h"

#include <cerrno>
#include <cstring>

#include "platform/codepage.h"

PlatformFailure LastSystemFailure() { return PlatformFailure::System(errno); }

CString SystemErrorText(int code)
{
    char buffer[256];
    // The GNU strerror_r may leave buffer unused, so only its result counts.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return CString(ArgumentToCp1251(text ? text : ""));
}
