#include "platform/event.h"

void CEvent::Set()
{
    {
        std::lock_guard lock(m_mutex);
        m_bSignalled = true;
    }
    m_changed.notify_one();
}

void CEvent::Reset()
{
    std::lock_guard lock(m_mutex);
    m_bSignalled = false;
}

bool CEvent::Wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, timeout, [this] { return m_bSignalled; }))
        return false;
    m_bSignalled = false;
    return true;
}

bool CEvent::IsSet() const
{
    std::lock_guard lock(m_mutex);
    return m_bSignalled;
}
