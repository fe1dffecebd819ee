#pragma once
// The locks shared state is guarded with: a plain mutex, a recursive monitor
// (a lock its holder may take again, as a callback re-entering its owner
// does), and a condition whose timed waits follow the platform clock.

#include "platform/runloop/ClockWait.h"
#include "platform/runloop/Deadline.h"

#include <condition_variable>
#include <mutex>

namespace platform {

using Mutex = std::mutex;
using RecursiveMonitor = std::recursive_mutex;

// A condition variable for a Mutex or RecursiveMonitor (held once) whose
// deadline is on the platform clock.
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
