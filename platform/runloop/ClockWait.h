#pragma once
// Internal: condition-variable waits with deadlines on the platform clock.
// In real mode the wait sleeps until the deadline; in virtual mode the clock
// only moves when advanced, so the wait re-reads it every millisecond.

#include "platform/foundation/Clock.h"
#include "platform/foundation/ThreadSafety.h"
#include "platform/runloop/Activity.h"
#include "platform/runloop/Deadline.h"
#include "platform/runloop/WorkerPool.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// Waits until `ready()` holds (returns true) or the deadline passes (returns
// the last value of `ready()`). The wait counts as idle for auto-advance, and
// a pool worker that waits is replaced while it does.
// The wait lets the caller's lock go and takes it again, balanced, which the
// lock analysis cannot follow through a lock handed by reference.
template <typename Lock, typename Condition, typename Predicate>
WT_NO_THREAD_SAFETY_ANALYSIS bool waitUntilDeadline(Lock& lock, Condition& condition, Deadline deadline, Predicate ready) {
    using std::chrono::nanoseconds;
    constexpr int64_t kVirtualPoll = 1'000'000;
    constexpr int64_t kRealSlice = 100'000'000; // notices a switch to virtual time
    if (ready())
        return true;
    WorkerPool::BlockingRegion blocking;
    Activity::Participation participating;
    Activity::Waiter waiter;
    Activity::shared().beginWait(waiter, deadline, &condition);
    struct EndWait {
        Activity::Waiter& waiter;
        ~EndWait() { Activity::shared().endWait(waiter); }
    } endWait{waiter};
    while (!ready()) {
        // Going on waiting: a notification seen so far did not concern us.
        Activity::shared().clearWoken(waiter);
        const bool isVirtual = Clock::isVirtual();
        if (deadline == kDistantFuture && !isVirtual) {
            condition.wait(lock);
            continue;
        }
        const int64_t now = Clock::monotonicNanos();
        if (now >= deadline)
            return ready();
        const int64_t slice = isVirtual ? kVirtualPoll : std::min(deadline - now, kRealSlice);
        condition.wait_for(lock, nanoseconds(slice));
        if (isVirtual && !ready()) {
            // Moving the clock wakes others; do it without holding the caller's lock.
            lock.unlock();
            Activity::shared().maybeAdvance();
            lock.lock();
        }
    }
    return true;
}

// Wakes the threads waiting on a condition, and tells auto-advance that the
// picture changed, so it gives them time to wake before moving the clock.
template <typename Condition> void notifyWaiters(Condition& condition) {
    Activity::shared().wakeWaitersOn(&condition);
    condition.notify_all();
}

template <typename Condition> void notifyOneWaiter(Condition& condition) {
    Activity::shared().wakeWaitersOn(&condition);
    condition.notify_one();
}

} // namespace platform
