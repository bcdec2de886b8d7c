#include "platform/local_time.h"

#include "platform/win32/windows_api.h"

// The pictures pin the form down whatever the system's regional settings:
// quoted separators are literal, and TIME_FORCE24HOURFORMAT makes "hh" the
// hour of the 24-hour clock.

CString LocalTimeOfDay()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[64] = {};
    GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, TIME_FORCE24HOURFORMAT, &now, "hh':'mm':'ss", text, sizeof text);
    return CString(text);
}

CString LocalDateForFileName()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[54] = {};
    GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &now, "dd'_'MM'_'yy", text, sizeof text);
    return CString(text);
}
