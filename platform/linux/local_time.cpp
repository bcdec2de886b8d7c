#include "platform/local_time.h"

#include "platform/linux/time_zone.h"

namespace {

// Two digits of a clock or calendar field, after a separator.
void AppendTwoDigits(CString& text, int value, char separator)
{
    if (separator)
        text += separator;
    text += static_cast<char>('0' + value / 10 % 10);
    text += static_cast<char>('0' + value % 10);
}

} // namespace

CString LocalTimeOfDay()
{
    const std::tm now = LocalNow();
    CString text;
    AppendTwoDigits(text, now.tm_hour, 0);
    AppendTwoDigits(text, now.tm_min, ':');
    AppendTwoDigits(text, now.tm_sec, ':');
    return text;
}

CString LocalDateForFileName()
{
    const std::tm now = LocalNow();
    CString text;
    AppendTwoDigits(text, now.tm_mday, 0);
    AppendTwoDigits(text, now.tm_mon + 1, '_');
    AppendTwoDigits(text, (now.tm_year % 100 + 100) % 100, '_');
    return text;
}
