#include "platform/runloop/DispatchSemaphore.h"

#include "platform/runloop/ClockWait.h"
#include "platform/runloop/Misuse.h"
#include "platform/runloop/SpinWait.h"

#include <chrono>

namespace platform {

DispatchSemaphore::DispatchSemaphore(long value) : value_(value) {
    if (value < 0) {
        reportMisuse("dispatch semaphore created with a negative value; using 0");
        value_ = 0;
    }
}

// Units are taken and given only under the lock, so that a waiter that takes
// one (and may then destroy the semaphore) returns only after the signalling
// thread has let go of it; spinning merely reads the count.
bool DispatchSemaphore::tryTake() {
    const long value = value_.load(std::memory_order_relaxed);
    if (value <= 0)
        return false;
    value_.store(value - 1, std::memory_order_relaxed);
    return true;
}

bool DispatchSemaphore::signal() {
    // Notified under the lock: a woken waiter may destroy the semaphore at once.
    platform::MutexLock guard(lock_);
    value_.store(value_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (waiters_ == 0)
        return false;
    notifyOneWaiter(available_);
    return true;
}

bool DispatchSemaphore::spin(Deadline deadline) {
    // Only on the real clock: a virtual deadline says nothing about real time.
    if (Clock::isVirtual())
        return false;
    const int64_t now = Clock::monotonicNanos();
    if (deadline <= now)
        return false;
    return spin_.spin(
        [this] {
            if (value_.load(std::memory_order_relaxed) <= 0)
                return false;
            platform::MutexLock guard(lock_);
            return tryTake();
        },
        std::chrono::nanoseconds(deadline - now));
}

bool DispatchSemaphore::wait(Deadline deadline) {
    {
        platform::MutexLock guard(lock_);
        if (tryTake())
            return true;
    }
    if (spin(deadline))
        return true;
    platform::UniqueLock guard(lock_);
    ++waiters_;
    // The wait may test its condition more than once: it only looks.
    const bool acquired =
        waitUntilDeadline(guard, available_, deadline, [&] { return value_.load(std::memory_order_relaxed) > 0; });
    --waiters_;
    return acquired && tryTake();
}

} // namespace platform
