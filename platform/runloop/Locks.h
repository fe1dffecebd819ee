#pragma once
// The locks shared state is guarded with: a plain mutex, and a condition
// whose timed waits follow the platform clock.
//
// No library calls out (a callback, a delegate, an observer, a completion)
// while it holds one of its locks: under the lock it copies what the call
// needs, the handler among it, then it unlocks and calls. A callback may then
// re-enter its owner, or wait for another thread that does, without a
// deadlock and without seeing state halfway through a change. A recursive
// mutex is no way around that: it lets the re-entered call in, onto state the
// outer call has not finished changing, and a callback that waits for another
// thread taking the same lock still deadlocks.

#include "platform/runloop/ClockWait.h"
#include "platform/runloop/Deadline.h"

#include <condition_variable>
#include <mutex>

namespace platform {

using Mutex = std::mutex;

// A condition variable for a Mutex (or any lock held once) whose deadline is
// on the platform clock.
class Condition {
public:
    void signal() { notifyOneWaiter(condition_); }
    void broadcast() { notifyWaiters(condition_); }
    // Waits for a signal; spurious wake-ups happen, so wait in a loop.
    template <typename Lock> void wait(Lock& lock) { condition_.wait(lock); }
    // Waits until the predicate holds (true) or the deadline passes (false).
    template <typename Lock, typename Predicate>
    bool waitUntil(Lock& lock, Deadline deadline, Predicate ready);

private:
    std::condition_variable_any condition_;
};

} // namespace platform

template <typename Lock, typename Predicate>
bool platform::Condition::waitUntil(Lock& lock, Deadline deadline, Predicate ready) {
    return waitUntilDeadline(lock, condition_, deadline, ready);
}
