// Runs of this program that want the same port take turns, first come
// first served: a run joins the port's queue, waits until every run that
// joined before it has left, and leaves when it has closed the port. A run
// that ends in any way (even killed) leaves at once. The queue holds only
// among runs of this program: other programs still see the port's lock file
// and exclusive mode.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/cstring.h"
#include "platform/sys_error.h"

class CPortQueue {
public:
    CPortQueue();
    // Leaves the queue: the next run's turn.
    ~CPortQueue();
    CPortQueue(const CPortQueue&) = delete;
    CPortQueue& operator=(const CPortQueue&) = delete;

    enum class JoinResult {
        Joined,     // in the queue
        NoSuchPort, // nothing to queue for: the open will say why
        // No queue can be kept for the port (failure says why): the waits
        // then go without it, until the port is free as far as this run
        // can see, in no particular order.
        Unusable,
    };
    // Joins the queue of the port named exactly as typed.
    JoinResult Join(const CString& portName, PlatformFailure& failure);

    // The process id of the run that has the port now (the first one in
    // the queue; without a queue: the program seen holding it) when it is
    // not this one, 0 when its id is unknown; none when this run's turn has
    // come, or the port looks free.
    std::optional<int> Holder();

    enum class WaitResult {
        Turn,
        TimedOut,
        Interrupted,
        // The queue turned out unusable during the wait (failure says why):
        // this run has left it, and later waits go without it.
        Unusable,
    };
    // Waits for this run's turn, at most bound.
    WaitResult WaitForTurn(std::chrono::milliseconds bound, PlatformFailure& failure);

    // Whether the run goes without a queue, the queue having been found
    // unusable: its open may then meet a run that took the port first.
    bool WithoutQueue() const;

    // The queue's file (mutex on Windows) as the system names it, in code
    // page 1251, for the line that says why it cannot be used.
    CString Name() const;

    // From any thread: ends the pending and every later wait at once.
    void Interrupt();

    // Leaves the queue now (the destructor does it otherwise).
    void Leave();

    // Whether a run before this one left a command of its dialogue
    // unanswered: it gave up on a slow phone, or was killed or interrupted,
    // and the phone's late answers to it may still come. Kept with the
    // queue, so known once this run's turn has come (on Windows only while
    // the queue lives, or when the run before was killed); false without a
    // queue.
    bool EarlierRunUnfinished() const;
    // Says whether this run has a command unanswered now: set before its
    // first write, cleared once its last command is answered (the phone
    // then owes nothing, and the counts below go back to zero).
    void MarkUnfinished(bool unfinished);

    // A few counts of answers the phone still owes the runs before this
    // one, by kind (the dialogue's own; the queue does not read them):
    // kept with the unfinished mark, zeros when there is none.
    static constexpr size_t kOwedKinds = 3;
    using OwedCounts = std::array<int, kOwedKinds>;
    OwedCounts EarlierOwed() const;
    void KeepOwed(const OwedCounts& counts);

    // Each half's own.
    struct State;

private:
    std::unique_ptr<State> m_state;
};

// The folder the queue files are kept in (POSIX): a lock folder of the
// system, or the one named by RIVAZIVOV_QUEUE_DIR in the environment (tests).
inline constexpr char kQueueFolderVariable[] = "RIVAZIVOV_QUEUE_DIR";
