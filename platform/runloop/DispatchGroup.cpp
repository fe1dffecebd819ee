/*
 * Counts entered work under one lock; the leave that brings the count to zero wakes the waiters
 * and submits the stored blocks to their queues.
 */
#include "platform/runloop/DispatchGroup.h"

#include "platform/runloop/ClockWait.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/Misuse.h"

namespace platform {

void DispatchGroup::enter() {
    platform::MutexLock guard(lock_);
    ++count_;
}

void DispatchGroup::leave() {
    decltype(notifications_) ready;
    {
        // Declared before the guard, so it is destroyed after the lock is let go.
        DeferredMisuse misuse;
        platform::MutexLock guard(lock_);
        if (count_ == 0) {
            misuse.set("dispatch group left more often than entered; ignored");
            return;
        }
        if (--count_ > 0)
            return;
        ready.swap(notifications_);
        notifyWaiters(empty_); // under the lock: a woken waiter may destroy the group
    }
    // Touches only the local list, since a woken waiter may already have destroyed the group.
    for (auto& [queue, block] : ready)
        queue->async(std::move(block));
}

bool DispatchGroup::wait(Deadline deadline) {
    platform::UniqueLock guard(lock_);
    return waitUntilDeadline(guard, empty_, deadline, [&] {
        lock_.assertHeld(); // the wait asks with the lock taken again
        return count_ == 0;
    });
}

void DispatchGroup::notify(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block) {
    if (!queue)
        return;
    {
        platform::MutexLock guard(lock_);
        // Checked under the lock leave() takes, so a block cannot be stored just after the last
        // leave emptied the list.
        if (count_ > 0) {
            notifications_.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

} // namespace platform
