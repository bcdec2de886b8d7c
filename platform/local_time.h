// Local date and time in the forms the log uses.
#pragma once

#include "platform/cstring.h"

// "hh:mm:ss", 24-hour clock.
CString LocalTimeOfDay();

// "dd_MM_yy", as in the names of the daily log files.
CString LocalDateForFileName();
