#include "modem/reply_timeout.h"

// Phones answer the PDU only after the service centre has answered them;
// peers wait 35 to 300 seconds for that.
std::chrono::milliseconds ReplyTimeout() { return std::chrono::seconds(60); }
