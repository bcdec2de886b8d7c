// How long the phone may take to answer one command. The answer to the PDU
// waits for the network, so the bound is generous. The command links one of
// two definitions: the real one, or a short one for its tests.
#pragma once

#include <chrono>

std::chrono::milliseconds ReplyTimeout();
