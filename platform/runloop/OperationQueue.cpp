#include "platform/runloop/OperationQueue.h"

#include "platform/runloop/ClockWait.h"

#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/Misuse.h"
#include "platform/runloop/Thread.h"
#include "platform/runloop/WorkerPool.h"

#include <atomic>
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
    {
        platform::MutexLock guard(lock_);
        pending_.push_back(operation);
    }
    pump();
}

void OperationQueue::addOperation(std::function<void()> block) {
    addOperation(BlockOperation::create(std::move(block)));
}

void OperationQueue::cancelAllOperations() {
    platform::MutexLock guard(lock_);
    for (auto& operation : pending_)
        operation->cancel();
}

size_t OperationQueue::operationCount() const {
    platform::MutexLock guard(lock_);
    return pending_.size() + running_;
}

void OperationQueue::setSuspended(bool suspended) {
    {
        platform::MutexLock guard(lock_);
        suspended_ = suspended;
    }
    pump();
}

bool OperationQueue::isSuspended() const {
    platform::MutexLock guard(lock_);
    return suspended_;
}

void OperationQueue::pump() {
    std::vector<std::shared_ptr<Operation>> ready;
    {
        platform::MutexLock guard(lock_);
        while (!pending_.empty() && mayStartAnother()) {
            ready.push_back(std::move(pending_.front()));
            pending_.pop_front();
            ++running_;
        }
    }
    auto self = shared_from_this();
    for (auto& operation : ready)
        runsOn_->async([self, operation] { self->run(operation); });
}

// An operation that finishes within its start (every synchronous one) hands
// its slot straight to the next pending operation on this worker, for up to
// a batch of them, instead of sending each one through the pool: the usual
// case of a serial delegate queue whose operations post the next ones.
void OperationQueue::run(std::shared_ptr<Operation> operation) {
    constexpr int kInlineBatch = 16;
    auto self = shared_from_this();
    for (int ran = 1; operation; ++ran) {
        // 0 running, 1 finished within start, 2 left running (it reports later).
        auto outcome = std::make_shared<std::atomic<int>>(0);
        operation->queueDone_ = [self, outcome] {
            int running = 0;
            if (!outcome->compare_exchange_strong(running, 1))
                self->operationFinished();
        };
        currentQueues.push_back(this);
        operation->start();
        currentQueues.pop_back();
        int running = 0;
        if (outcome->compare_exchange_strong(running, 2))
            return;
        operation = nullptr;
        bool idle = false;
        {
            platform::MutexLock guard(lock_);
            --running_;
            if (ran < kInlineBatch && !pending_.empty() && mayStartAnother()) {
                operation = std::move(pending_.front());
                pending_.pop_front();
                ++running_;
            }
            idle = running_ == 0 && pending_.empty();
        }
        if (idle)
            notifyWaiters(idle_);
        if (!operation)
            pump();
    }
}

void OperationQueue::operationFinished() {
    bool idle = false;
    {
        platform::MutexLock guard(lock_);
        --running_;
        idle = running_ == 0 && pending_.empty();
    }
    if (idle)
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
    waitUntilDeadline(guard, idle_, kDistantFuture, [&] {
        lock_.assertHeld(); // the wait asks with the lock taken again
        return running_ == 0 && pending_.empty();
    });
}

} // namespace platform
