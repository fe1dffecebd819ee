#pragma once
// Runs a block exactly once, however many threads ask at the same time; the
// others wait until it has finished. A block that asks its own DispatchOnce
// again is refused (logged) instead of deadlocking. If the block throws, the
// next caller tries again.

#include "platform/foundation/Mutex.h"
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sys/types.h>

namespace platform {

class DispatchOnce {
public:
    void operator()(const std::function<void()>& block);
    bool done() const { return done_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> done_{false};
    platform::Mutex lock_;
    std::condition_variable_any finished_;
    pid_t runner_ WT_GUARDED_BY(lock_) = 0;
};

} // namespace platform
