/*
 * Lets one thread at a time claim runner_ and run the block, while other callers wait for runner_
 * to return to zero.
 */
#include "platform/runloop/DispatchOnce.h"

#include "platform/runloop/ClockWait.h"

#include "platform/foundation/CurrentThread.h"
#include "platform/runloop/Misuse.h"

namespace platform {

void DispatchOnce::operator()(const std::function<void()>& block) {
    if (done())
        return;
    DeferredMisuse misuse;
    platform::UniqueLock guard(lock_);
    if (runner_ == currentThreadId()) {
        misuse.set("once-only block asked for itself while running; refused");
        return;
    }
    waitUntilDeadline(guard, finished_, kDistantFuture, [&] {
        lock_.assertHeld(); // the wait asks with the lock taken again
        return runner_ == 0;
    });
    // After a success the waiters return here; after a throw done_ is still false, and the next
    // one runs the block.
    if (done())
        return;
    runner_ = currentThreadId();
    // Unlocked, so a block that asks again reaches the runner_ check instead of blocking on lock_.
    guard.unlock();
    try {
        block();
    } catch (...) {
        guard.lock();
        runner_ = 0;
        notifyWaiters(finished_);
        throw;
    }
    guard.lock();
    done_.store(true, std::memory_order_release);
    runner_ = 0;
    notifyWaiters(finished_);
}

} // namespace platform
