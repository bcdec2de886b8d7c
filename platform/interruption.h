// Requests from outside to stop a run: SIGINT, SIGTERM, SIGHUP and SIGQUIT
// on POSIX; Ctrl+C, Ctrl+Break, closing the console window, logging off and
// shutting down on Windows. While a watch lives, they no longer end the process:
// they are handed to the watch's handler, and the run ends itself.
#pragma once

#include <functional>
#include <memory>

#include "platform/cstring.h"

class CInterruptionWatch {
public:
    // Starts watching; create it before any other thread. onRequest runs on
    // a thread of the watch, once per request, with its signal number (on
    // Windows: 2 for Ctrl+C, 21 for Ctrl+Break, 1 for closing the console,
    // 15 for logging off or shutting down).
    explicit CInterruptionWatch(std::function<void(int signal)> onRequest);
    // Stops watching; the requests then have their usual effect again.
    ~CInterruptionWatch();
    CInterruptionWatch(const CInterruptionWatch&) = delete;
    CInterruptionWatch& operator=(const CInterruptionWatch&) = delete;

    // How the request came, for the log line "Программа прервана ..."
    // ("сигналом SIGINT", "нажатием Ctrl+C"), in code page 1251.
    static CString Cause(int signal);

    // Each half's own.
    struct State;

private:
    std::unique_ptr<State> m_state;
};
