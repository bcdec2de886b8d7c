// A named mutex per port ("Global\rivazivov-COM4", "Local\" where the
// session may not make global names): the system hands it to one waiter
// at a time and frees it the moment its owner ends, however it ended (the
// next owner sees it abandoned, which is a turn like any other). The
// owner's process id is kept beside it in a small named mapping, for the
// line a waiting run writes, with whether a run left a command unanswered
// (the mapping lives while a run of the port does; an abandoned mutex says
// so too). The mutex is owned by the thread that took it:
// the run's main thread takes and releases it.
#include "platform/port_queue.h"

#include <algorithm>
#include <string>

#include "platform/win32/port_key.h"
#include "platform/win32/windows_api.h"

namespace {

// The mapping: the holder's process id, the unfinished mark, then the
// counts of answers owed.
constexpr DWORD kSharedBytes = (2 + CPortQueue::kOwedKinds) * sizeof(LONG);
constexpr LONG kOwedLimit = 64;

// The object's name as made (or opened) is left in made.
HANDLE CreateNamed(const std::string& name, bool mapping, std::string* made = nullptr)
{
    for (const char* scope : {"Global\\", "Local\\"}) {
        const std::string full = scope + name;
        HANDLE handle =
            mapping ? CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSharedBytes, full.c_str())
                    : CreateMutexA(nullptr, FALSE, full.c_str());
        if (made && (handle || made->empty()))
            *made = full;
        if (handle)
            return handle;
    }
    return nullptr;
}

void CloseOf(HANDLE& handle)
{
    if (handle)
        CloseHandle(handle);
    handle = nullptr;
}

} // namespace

struct CPortQueue::State {
    HANDLE mutex = nullptr;
    HANDLE holderMap = nullptr;
    volatile LONG* holderPid = nullptr; // in the mapping; the unfinished mark after it
    HANDLE interrupt = nullptr;         // manual-reset: set once Interrupt has been called
    int interruptError = 0;
    bool owned = false;
    bool withoutQueue = false; // Join found no queue that could be used
    std::string name;          // the mutex's

    void TakeTurn(bool abandoned)
    {
        owned = true;
        if (holderPid)
            InterlockedExchange(holderPid, static_cast<LONG>(GetCurrentProcessId()));
        if (holderPid && abandoned) // its owner died, a command maybe unanswered
            InterlockedExchange(holderPid + 1, 1);
    }
};

CPortQueue::CPortQueue() : m_state(std::make_unique<State>())
{
    m_state->interrupt = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_state->interruptError = m_state->interrupt ? 0 : static_cast<int>(GetLastError());
}

CPortQueue::~CPortQueue()
{
    Leave();
    CloseOf(m_state->interrupt);
}

// A mutex that cannot be made or opened (another user's, whose default
// security keeps it from this one; a name taken by another kind of object)
// leaves the run without a queue: the system's exclusive open then refuses
// a port another run holds.
CPortQueue::JoinResult CPortQueue::Join(const CString& portName, PlatformFailure& failure)
{
    State& s = *m_state;
    const auto unusable = [&failure, &s](PlatformFailure why) {
        failure = why;
        s.withoutQueue = true;
        return JoinResult::Unusable;
    };
    if (s.mutex)
        return unusable(PlatformFailure::System(ERROR_ALREADY_EXISTS));
    if (!s.interrupt)
        return unusable(PlatformFailure::System(s.interruptError));
    const std::string key = PortKey(portName);
    if (key.empty())
        return JoinResult::NoSuchPort;
    s.mutex = CreateNamed("rivazivov-" + key, false, &s.name);
    if (!s.mutex)
        return unusable(LastSystemFailure());
    s.holderMap = CreateNamed("rivazivov-" + key + "-holder", true);
    if (s.holderMap)
        s.holderPid = static_cast<volatile LONG*>(MapViewOfFile(s.holderMap, FILE_MAP_WRITE, 0, 0, kSharedBytes));
    const DWORD now = WaitForSingleObject(s.mutex, 0);
    if (now == WAIT_OBJECT_0 || now == WAIT_ABANDONED)
        s.TakeTurn(now == WAIT_ABANDONED);
    return JoinResult::Joined;
}

std::optional<int> CPortQueue::Holder()
{
    State& s = *m_state;
    if (!s.mutex || s.owned)
        return std::nullopt;
    const DWORD now = WaitForSingleObject(s.mutex, 0);
    if (now == WAIT_OBJECT_0 || now == WAIT_ABANDONED) {
        s.TakeTurn(now == WAIT_ABANDONED);
        return std::nullopt;
    }
    const LONG pid = s.holderPid ? InterlockedCompareExchange(s.holderPid, 0, 0) : 0;
    return pid > 0 ? static_cast<int>(pid) : 0;
}

CPortQueue::WaitResult CPortQueue::WaitForTurn(std::chrono::milliseconds bound, PlatformFailure&)
{
    State& s = *m_state;
    if (!s.mutex || s.owned)
        return WaitResult::Turn;
    const HANDLE handles[2] = {s.mutex, s.interrupt};
    const auto milliseconds = std::min<long long>(bound.count(), INFINITE - 1);
    switch (WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(std::max<long long>(milliseconds, 0)))) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED_0: s.TakeTurn(true); return WaitResult::Turn;
    case WAIT_OBJECT_0 + 1: return WaitResult::Interrupted;
    case WAIT_TIMEOUT: return WaitResult::TimedOut;
    default: return WaitResult::Turn; // the wait itself failed: the run goes as if alone
    }
}

bool CPortQueue::WithoutQueue() const { return m_state->withoutQueue; }

CString CPortQueue::Name() const { return CString(m_state->name); }

void CPortQueue::Interrupt()
{
    if (m_state->interrupt)
        SetEvent(m_state->interrupt);
}

void CPortQueue::Leave()
{
    State& s = *m_state;
    if (s.owned) {
        if (s.holderPid)
            InterlockedExchange(s.holderPid, 0);
        ReleaseMutex(s.mutex);
        s.owned = false;
    }
    if (s.holderPid)
        UnmapViewOfFile(const_cast<LONG*>(s.holderPid));
    s.holderPid = nullptr;
    CloseOf(s.holderMap);
    CloseOf(s.mutex);
}

bool CPortQueue::EarlierRunUnfinished() const
{
    const State& s = *m_state;
    return s.owned && s.holderPid && InterlockedCompareExchange(s.holderPid + 1, 0, 0) != 0;
}

void CPortQueue::MarkUnfinished(bool unfinished)
{
    State& s = *m_state;
    if (!unfinished)
        KeepOwed({});
    if (s.owned && s.holderPid)
        InterlockedExchange(s.holderPid + 1, unfinished ? 1 : 0);
}

CPortQueue::OwedCounts CPortQueue::EarlierOwed() const
{
    const State& s = *m_state;
    OwedCounts counts{};
    if (!EarlierRunUnfinished())
        return counts;
    for (size_t i = 0; i < kOwedKinds; ++i)
        counts[i] =
            static_cast<int>(std::clamp<LONG>(InterlockedCompareExchange(s.holderPid + 2 + i, 0, 0), 0, kOwedLimit));
    return counts;
}

void CPortQueue::KeepOwed(const OwedCounts& counts)
{
    State& s = *m_state;
    if (!s.owned || !s.holderPid)
        return;
    for (size_t i = 0; i < kOwedKinds; ++i)
        InterlockedExchange(s.holderPid + 2 + i, counts[i]);
}
