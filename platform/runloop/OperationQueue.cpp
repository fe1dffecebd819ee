#include "platform/runloop/OperationQueue.h"

#include "platform/runloop/ClockWait.h"

#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/Misuse.h"
#include "platform/runloop/Thread.h"
#include "platform/runloop/WorkerPool.h"

#include <atomic>
#include <exception>
#include <vector>

namespace platform {
namespace {
thread_local std::vector<OperationQueue*> currentQueues;
} // namespace

OperationQueue::OperationQueue(Key, std::string name, std::shared_ptr<DispatchQueue> runsOn, bool isMain)
    : name_(std::move(name)), runsOn_(std::move(runsOn)), isMain_(isMain),
      maxConcurrent_(isMain ? 1 : kDefaultMaxConcurrentOperationCount) {}

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name) {
    return std::make_shared<OperationQueue>(Key{}, std::move(name), DispatchQueue::global(), false);
}

std::shared_ptr<OperationQueue> OperationQueue::mainQueue() {
    static auto* queue = new std::shared_ptr<OperationQueue>(
        std::make_shared<OperationQueue>(Key{}, "main", DispatchQueue::main(), true));
    return *queue;
}

std::shared_ptr<OperationQueue> OperationQueue::currentQueue() {
    if (!currentQueues.empty())
        return currentQueues.back()->shared_from_this();
    return nullptr;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    if (isMain_) {
        reportMisuse("the main operation queue runs one operation at a time; change refused");
        return;
    }
    if (count == 0 || count < kDefaultMaxConcurrentOperationCount) {
        reportMisuse("maximum concurrent operation count " + std::to_string(count) + " refused");
        return;
    }
    {
        platform::MutexLock guard(lock_);
        maxConcurrent_ = count;
    }
    pump();
}

int OperationQueue::maxConcurrentOperationCount() const {
    platform::MutexLock guard(lock_);
    return maxConcurrent_;
}

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
    if (!operation)
        return;
    if (!operation->claim()) {
        reportMisuse("operation added to a queue twice; refused");
        return;
    }
    size_t slots = 0;
    {
        platform::MutexLock guard(lock_);
        pending_.push_back({operation, nullptr});
        slots = takeSlots();
    }
    postSlots(slots);
}

// A block waits as it is: no operation object, no list of blocks, nothing
// copied when it runs.
void OperationQueue::addOperation(std::function<void()> block) {
    if (!block)
        return;
    size_t slots = 0;
    {
        platform::MutexLock guard(lock_);
        pending_.push_back({nullptr, std::move(block)});
        slots = takeSlots();
    }
    postSlots(slots);
}

void OperationQueue::cancelAllOperations() {
    std::vector<std::shared_ptr<Operation>> operations;
    {
        platform::MutexLock guard(lock_);
        for (auto& item : pending_) {
            item.cancelled = true;
            if (item.operation)
                operations.push_back(item.operation);
        }
    }
    // An operation tells its observers as it is cancelled: not under the queue's lock.
    for (auto& operation : operations)
        operation->cancel();
}

size_t OperationQueue::operationCount() const {
    platform::MutexLock guard(lock_);
    return pending_.size() + running_ - postedSlots_;
}

void OperationQueue::setSuspended(bool suspended) {
    {
        platform::MutexLock guard(lock_);
        suspended_ = suspended;
    }
    pump();
}

// Takes a slot for each item the queue may start now and posts it; a slot
// takes the item at the front when it runs, so the items start in order.
void OperationQueue::pump() {
    size_t slots = 0;
    {
        platform::MutexLock guard(lock_);
        slots = takeSlots();
    }
    postSlots(slots);
}

size_t OperationQueue::takeSlots() {
    size_t slots = 0;
    while (itemWithoutSlot() && mayStartAnother()) {
        ++running_;
        ++postedSlots_;
        ++slots;
    }
    if (slots > 0 && !self_)
        self_ = shared_from_this();
    return slots;
}

void OperationQueue::postSlots(size_t slots) {
    for (; slots > 0; --slots)
        runsOn_->async([this] { runSlot(); });
}

std::shared_ptr<OperationQueue> OperationQueue::slotGivenBack() {
    --running_;
    // The caller goes on using the queue once the lock is let go (the idle
    // wake-up, the next pump) while another slot may end and drop the
    // queue's hold on itself: every caller holds the queue until then. The
    // slot given back last takes that hold; the others share it, which
    // costs a count, not a block of memory.
    return running_ == 0 ? std::move(self_) : shared_from_this();
}

// An operation that finishes within its start (every block, every
// synchronous operation) hands its slot straight to the next pending item
// on this worker, for up to a batch of them, instead of sending each one
// through the pool: the usual case of a serial delegate queue whose
// operations post the next ones.
void OperationQueue::runSlot() {
    constexpr int kInlineBatch = 16;
    std::shared_ptr<OperationQueue> self; // dropped last: it may be the queue's last owner
    Pending item;
    {
        platform::MutexLock guard(lock_);
        item = std::move(pending_.front());
        pending_.pop_front();
        --postedSlots_;
    }
    for (int ran = 1;; ++ran) {
        if (!runOne(item))
            return;
        bool more = false;
        bool idle = false;
        bool notify = false;
        {
            platform::MutexLock guard(lock_);
            // This slot is still counted in running_.
            const bool slotStillAllowed = maxConcurrent_ < 0 || running_ <= size_t(maxConcurrent_);
            if (ran < kInlineBatch && itemWithoutSlot() && !suspended_ && slotStillAllowed) {
                item = std::move(pending_.front()); // the slot stays taken
                pending_.pop_front();
                more = true;
            } else {
                self = slotGivenBack();
            }
            idle = running_ == 0 && pending_.empty();
            notify = idleAndAwaited();
        }
        if (notify)
            notifyWaiters(idle_);
        if (!more) {
            // An idle queue has nothing to start; what is added from here
            // on starts itself.
            if (!idle)
                pump();
            return;
        }
    }
}

bool OperationQueue::runOne(Pending& item) {
    currentQueues.push_back(this);
    struct Leave {
        ~Leave() { currentQueues.pop_back(); }
    } leave;
    if (!item.operation) {
        if (!item.cancelled) {
            try {
                item.block();
            } catch (const std::exception& e) {
                reportUncaughtException("uncaught exception in an operation of queue '" + name_ + "': " + e.what());
            } catch (...) {
                reportUncaughtException("uncaught exception in an operation of queue '" + name_ + "'");
            }
        }
        item.block = nullptr; // what it captured goes before the next one runs
        return true;
    }
    // cancelAllOperations cancels it too, after letting go of the lock: it
    // may have been taken here in between, and must not start uncancelled.
    if (item.cancelled)
        item.operation->cancel();
    // 0 running, 1 finished within start, 2 left running (it reports later).
    auto outcome = std::make_shared<std::atomic<int>>(0);
    item.operation->queueDone_ = [self = shared_from_this(), outcome] {
        int running = 0;
        if (!outcome->compare_exchange_strong(running, 1))
            self->operationFinished();
    };
    item.operation->start();
    item.operation = nullptr;
    int running = 0;
    return !outcome->compare_exchange_strong(running, 2);
}

void OperationQueue::operationFinished() {
    std::shared_ptr<OperationQueue> self; // dropped last: it may be the queue's last owner
    bool notify = false;
    {
        platform::MutexLock guard(lock_);
        self = slotGivenBack();
        notify = idleAndAwaited();
    }
    if (notify)
        notifyWaiters(idle_);
    pump();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    for (auto* queue : currentQueues) {
        if (queue == this) {
            reportMisuse("operation queue '" + name_ +
                         "' waited for from one of its own operations; refused");
            return;
        }
    }
    if (isMain_ && isMainThread()) {
        if (operationCount() > 0)
            reportMisuse("main operation queue waited for on the main thread; refused");
        return;
    }
    platform::UniqueLock guard(lock_);
    // Counted under the lock the wait lets go of atomically: whoever makes
    // the queue idle after this sees the count and notifies.
    ++idleWaiters_;
    waitUntilDeadline(guard, idle_, kDistantFuture, [&] {
        lock_.assertHeld(); // the wait asks with the lock taken again
        return running_ == 0 && pending_.empty();
    });
    --idleWaiters_;
}

} // namespace platform
