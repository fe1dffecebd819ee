#pragma once
// Internal: condition-variable waits with deadlines on the platform clock.
// In real mode the wait sleeps until the deadline; in virtual mode the clock
// only moves when advanced, so the wait re-reads it every millisecond.

#include "platform/foundation/Clock.h"
#include "platform/runloop/Deadline.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// Waits until `ready()` holds (returns true) or the deadline passes (returns
// the last value of `ready()`).
template <typename Lock, typename Condition, typename Predicate>
bool waitUntilDeadline(Lock& lock, Condition& condition, Deadline deadline, Predicate ready) {
    using std::chrono::nanoseconds;
    constexpr int64_t kVirtualPoll = 1'000'000;
    constexpr int64_t kRealSlice = 100'000'000; // notices a switch to virtual time
    while (!ready()) {
        if (deadline == kDistantFuture && !Clock::isVirtual()) {
            condition.wait(lock);
            continue;
        }
        const int64_t now = Clock::monotonicNanos();
        if (now >= deadline) return ready();
        const int64_t slice = Clock::isVirtual() ? kVirtualPoll : std::min(deadline - now, kRealSlice);
        condition.wait_for(lock, nanoseconds(slice));
    }
    return true;
}

} // namespace platform
