#include "platform/runloop/DispatchSemaphore.h"

#include "platform/runloop/ClockWait.h"
#include "platform/runloop/Misuse.h"

namespace platform {

DispatchSemaphore::DispatchSemaphore(long value) : value_(value) {
    if (value < 0) {
        reportMisuse("dispatch semaphore created with a negative value; using 0");
        value_ = 0;
    }
}

bool DispatchSemaphore::signal() {
    // Notified under the lock: a woken waiter may destroy the semaphore at once.
    std::lock_guard guard(lock_);
    ++value_;
    if (waiters_ == 0)
        return false;
    notifyOneWaiter(available_);
    return true;
}

bool DispatchSemaphore::wait(Deadline deadline) {
    std::unique_lock guard(lock_);
    ++waiters_;
    const bool acquired = waitUntilDeadline(guard, available_, deadline, [&] { return value_ > 0; });
    --waiters_;
    if (acquired)
        --value_;
    return acquired;
}

} // namespace platform
