// The console's control events come on a thread the system starts for the
// handler. For closing the window, logging off and shutting down, the
// process ends as soon as the handler returns: it waits for the run to end
// itself first (the system allows some 5 s).
#include "platform/interruption.h"

#include <atomic>

#include "platform/ansi.h"
#include "platform/win32/windows_api.h"

struct CInterruptionWatch::State {
    std::function<void(int)> onRequest;
    HANDLE ended = nullptr; // manual-reset: set when the watch ends
};

namespace {

constexpr DWORD kCleanUpBound = 4000; // ms

std::atomic<CInterruptionWatch::State*> g_state{nullptr};

int SignalOf(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT: return 2;      // SIGINT
    case CTRL_BREAK_EVENT: return 21; // SIGBREAK
    case CTRL_CLOSE_EVENT: return 1;  // as SIGHUP
    default: return 15;               // logging off, shutting down: as SIGTERM
    }
}

BOOL WINAPI OnControl(DWORD event)
{
    CInterruptionWatch::State* state = g_state;
    if (!state)
        return FALSE;
    state->onRequest(SignalOf(event));
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && state->ended)
        WaitForSingleObject(state->ended, kCleanUpBound);
    return TRUE;
}

} // namespace

CInterruptionWatch::CInterruptionWatch(std::function<void(int)> onRequest) : m_state(std::make_unique<State>())
{
    m_state->onRequest = std::move(onRequest);
    m_state->ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_state = m_state.get();
    SetConsoleCtrlHandler(OnControl, TRUE);
}

// The state is left to the process: a handler thread may still be using it
// when the watch ends.
CInterruptionWatch::~CInterruptionWatch()
{
    SetConsoleCtrlHandler(OnControl, FALSE);
    g_state = nullptr;
    if (m_state->ended)
        SetEvent(m_state->ended);
    (void)m_state.release();
}

CString CInterruptionWatch::Cause(int signal)
{
    switch (signal) {
    case 2: return Ansi("нажатием Ctrl+C");
    case 21: return Ansi("нажатием Ctrl+Break");
    case 1: return Ansi("закрытием окна консоли");
    default: return Ansi("завершением сеанса Windows");
    }
}
