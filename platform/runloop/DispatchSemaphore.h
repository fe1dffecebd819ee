#pragma once
// A counting semaphore. wait() takes one unit, blocking until one is signalled
// or the deadline (on the platform clock) passes.

#include "platform/foundation/Mutex.h"
#include "platform/runloop/Deadline.h"
#include "platform/runloop/SpinWait.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform {

class DispatchSemaphore {
public:
    // A negative initial value is refused (logged) and taken as 0.
    explicit DispatchSemaphore(long value = 0);
    static std::shared_ptr<DispatchSemaphore> create(long value = 0) {
        return std::make_shared<DispatchSemaphore>(value);
    }

    // Adds a unit; returns true if a waiting thread was woken.
    bool signal();
    // Takes a unit; false when the deadline passed first.
    bool wait(Deadline deadline = kDistantFuture);

private:
    bool tryTake() WT_REQUIRES(lock_);
    bool spin(Deadline deadline);

    platform::Mutex lock_;
    std::condition_variable_any available_;
    std::atomic<long> value_; // changed under lock_, read without it while spinning
    long waiters_ WT_GUARDED_BY(lock_) = 0;
    // A waiter watches for a unit for up to 30 us before it sleeps.
    AdaptiveSpin spin_{std::chrono::microseconds(30)};
};

} // namespace platform
