#include "platform/local_time.h"

#include <ctime>

namespace {

std::tm LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

} // namespace

CString LocalTimeOfDay()
{
    const std::tm now = LocalNow();
    char text[64];
    return CString(text, static_cast<int>(std::strftime(text, sizeof text, "%H:%M:%S", &now)));
}

CString LocalDateForFileName()
{
    const std::tm now = LocalNow();
    char text[64];
    return CString(text, static_cast<int>(std::strftime(text, sizeof text, "%d_%m_%y", &now)));
}
