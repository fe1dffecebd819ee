#pragma once
// The locks shared state is guarded with (platform/foundation/Mutex.h), and a
// condition whose timed waits follow the platform clock.
//
// No library calls out (a callback, a delegate, an observer, a completion)
// while it holds one of its locks: under the lock it copies what the call
// needs, the handler among it, then it unlocks and calls. A callback may then
// re-enter its owner, or wait for another thread that does, without a
// deadlock and without seeing state halfway through a change. A recursive
// mutex is no way around that: it lets the re-entered call in, onto state the
// outer call has not finished changing, and a callback that waits for another
// thread taking the same lock still deadlocks. Entry points that call out say
// so with WT_EXCLUDES(theirMutex).

#include "platform/runloop/ClockWait.h"
#include "platform/runloop/Deadline.h"
#include "platform/foundation/Mutex.h"

#include <condition_variable>

namespace platform {

// A condition variable for a Mutex whose deadline is on the platform clock.
class Condition {
public:
    void signal() { notifyOneWaiter(condition_); }
    void broadcast() { notifyWaiters(condition_); }
    // Waits for a signal; spurious wake-ups happen, so wait in a loop.
    void wait(UniqueLock& lock) { condition_.wait(lock); }
    template <typename Predicate> void wait(UniqueLock& lock, Predicate ready) { condition_.wait(lock, ready); }
    // Waits until the predicate holds (true) or the deadline passes (false).
    template <typename Predicate> bool waitUntil(UniqueLock& lock, Deadline deadline, Predicate ready) {
        return waitUntilDeadline(lock, condition_, deadline, ready);
    }

private:
    std::condition_variable_any condition_;
};

} // namespace platform
