// An auto-reset event: Set wakes one waiter, and a wait that returns
// consumes the signal. Signals that come while nobody waits collapse into one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class CEvent {
public:
    void Set();
    void Reset();
    // True when signalled within the time-out (and the signal is consumed).
    bool Wait(std::chrono::milliseconds timeout);
    bool IsSet() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bSignalled = false;
};
