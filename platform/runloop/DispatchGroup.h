#pragma once
// Tracks a set of blocks (or any entered work) and tells when all are done.
// Leaving more often than entering is refused with a logged message.

#include "platform/foundation/Mutex.h"
#include "platform/runloop/Deadline.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

class DispatchQueue;

class DispatchGroup {
public:
    static std::shared_ptr<DispatchGroup> create() { return std::make_shared<DispatchGroup>(); }

    void enter();
    void leave();
    // Waits until the group is empty (true) or the deadline passes (false).
    bool wait(Deadline deadline = kDistantFuture);
    // Submits the block to the queue once the group is empty (at once if it is).
    void notify(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block);

private:
    platform::Mutex lock_;
    std::condition_variable_any empty_;
    long count_ WT_GUARDED_BY(lock_) = 0;
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> notifications_ WT_GUARDED_BY(lock_);
};

} // namespace platform
