#include "modem/reply_timeout.h"

// The test build of the command: a silent phone fails the run in two seconds.
std::chrono::milliseconds ReplyTimeout() { return std::chrono::seconds(2); }
