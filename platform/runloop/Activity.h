#pragma once
// Internal: what the threads of the run-loop machinery are doing, so that a
// virtual clock with auto-advance can move to the next deadline once
// everything waits. Threads take part while they run a run loop, serve the
// worker pool, run a platform Thread's entry or wait on the clock; a thread
// that takes part and does not wait is busy and holds time still.

#include "platform/foundation/Mutex.h"
#include "platform/runloop/Deadline.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace platform {

// One wait of one thread (a run loop keeps one for all its waits).
struct ActivityWaiter {
    Deadline deadline = kDistantFuture;
    bool woken = false; // new work arrived; the wait is about to end
    bool onMain = false;
    bool everWaited = false;
    const void* condition = nullptr; // what the waiter waits on, if anything
    // The activity's list of waiters, under its lock: a wait costs no
    // memory of its own (a loop waits for each request that reaches it).
    ActivityWaiter* previousWaiting = nullptr;
    ActivityWaiter* nextWaiting = nullptr;
    bool listed = false;
};

class Activity {
public:
    using Waiter = ActivityWaiter;

    static Activity& shared();

    // The calling thread takes part while this lives (nesting is fine).
    class Participation {
    public:
        Participation();
        ~Participation();
        Participation(const Participation&) = delete;
        Participation& operator=(const Participation&) = delete;
    };

    // A platform thread is being created; it counts as busy until it runs.
    void threadStarting();
    void threadStarted();

    void beginWait(Waiter& waiter, Deadline deadline, const void* condition = nullptr);
    void endWait(Waiter& waiter);
    // Marks a waiter (or a loop about to wait) as having work; sticky until cleared.
    void wake(Waiter& waiter);
    void clearWoken(Waiter& waiter);
    bool isWoken(Waiter& waiter);
    // New work was queued somewhere.
    void noteWork();
    // The condition is about to be notified: its waiters count as busy until
    // they have looked (they clear the mark if they go on waiting).
    void wakeWaitersOn(const void* condition);
    // Called by waiters every millisecond or so while virtual time with
    // auto-advance is on: advances the clock once everything has been
    // waiting, unchanged, for a moment.
    void maybeAdvance();
    // The current picture, for diagnosing a clock that does not advance.
    std::string describe() const;

private:
    bool quiescent(Deadline& earliest) const WT_REQUIRES(lock_);

    mutable platform::Mutex lock_;
    size_t participants_ WT_GUARDED_BY(lock_) = 0;
    size_t starting_ WT_GUARDED_BY(lock_) = 0;
    Waiter* firstWaiting_ WT_GUARDED_BY(lock_) = nullptr;
    size_t waitingCount_ WT_GUARDED_BY(lock_) = 0;
    uint64_t generation_ WT_GUARDED_BY(lock_) = 0;
    uint64_t stableGeneration_ WT_GUARDED_BY(lock_) = UINT64_MAX;
    int64_t stableSince_ WT_GUARDED_BY(lock_) = 0;
};

} // namespace platform
