#pragma once
// Runs operations on the worker pool (the main operation queue: on the main
// queue), at most maxConcurrentOperationCount at a time, in the order they
// were added. A maximum of 1 makes a serial queue. Waiting for a queue from
// inside one of its own operations, or for the main operation queue on the
// main thread, is refused with a logged message instead of deadlocking.

#include "platform/foundation/Mutex.h"
#include "platform/runloop/Operation.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class DispatchQueue;

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    static constexpr int kDefaultMaxConcurrentOperationCount = -1; // as many as the pool runs

    static std::shared_ptr<OperationQueue> create(std::string name = {});
    static std::shared_ptr<OperationQueue> mainQueue();
    // The queue running the calling thread's operation, or null.
    static std::shared_ptr<OperationQueue> currentQueue();

    const std::string& name() const { return name_; }
    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;

    void addOperation(const std::shared_ptr<Operation>& operation);
    void addOperation(std::function<void()> block);
    void cancelAllOperations();
    // Operations not yet finished (waiting or running).
    size_t operationCount() const;
    void setSuspended(bool suspended);
    void waitUntilAllOperationsAreFinished();

private:
    struct Key {
        explicit Key() = default;
    };

public:
    OperationQueue(Key, std::string name, std::shared_ptr<DispatchQueue> runsOn, bool isMain);

private:
    // What waits in the queue: an operation, or a block added as it is (it
    // needs no object of its own; cancelling it before it starts skips it).
    struct Pending {
        std::shared_ptr<Operation> operation;
        std::function<void()> block;
        bool cancelled = false;
    };

    void pump() WT_EXCLUDES(lock_);
    // Under lock_: takes a slot for each item the queue may start now; the
    // caller posts that many (postSlots) once the lock is let go. An
    // operation added takes its slots under the lock it is queued with.
    size_t takeSlots() WT_REQUIRES(lock_);
    void postSlots(size_t slots) WT_EXCLUDES(lock_);
    // Under lock_: the queue has nothing running or waiting and a thread
    // waits for that (only then is the condition worth notifying).
    bool idleAndAwaited() const WT_REQUIRES(lock_) { return idleWaiters_ > 0 && running_ == 0 && pending_.empty(); }
    // A slot taken by pump(), on the queue it runs on: runs the front item
    // and the ones after it while the queue allows.
    void runSlot() WT_EXCLUDES(lock_);
    // False when an asynchronous operation keeps the slot until it finishes.
    bool runOne(Pending& item);
    void operationFinished() WT_EXCLUDES(lock_);
    // Under lock_: not suspended, and a slot free for one more operation.
    bool mayStartAnother() const WT_REQUIRES(lock_) {
        return !suspended_ && (maxConcurrent_ < 0 || running_ < size_t(maxConcurrent_));
    }
    // Under lock_: an item no posted slot will take.
    bool itemWithoutSlot() const WT_REQUIRES(lock_) { return pending_.size() > postedSlots_; }
    // Under lock_: a slot is given back. The caller gets a hold on the queue
    // (once none is taken, the queue's hold on itself) and drops it after its
    // last use of the queue.
    std::shared_ptr<OperationQueue> slotGivenBack() WT_REQUIRES(lock_);

    const std::string name_;
    const std::shared_ptr<DispatchQueue> runsOn_;
    const bool isMain_;

    mutable platform::Mutex lock_;
    std::condition_variable_any idle_;
    std::deque<Pending> pending_ WT_GUARDED_BY(lock_);
    size_t running_ WT_GUARDED_BY(lock_) = 0;     // slots taken: posted, or running an item
    size_t postedSlots_ WT_GUARDED_BY(lock_) = 0; // posted slots that have not taken their item yet
    // While any slot is taken the queue holds itself, so that a posted slot
    // refers to it plainly (a shared pointer in each would cost a block of
    // memory per slot).
    std::shared_ptr<OperationQueue> self_ WT_GUARDED_BY(lock_);
    int maxConcurrent_ WT_GUARDED_BY(lock_);
    size_t idleWaiters_ WT_GUARDED_BY(lock_) = 0; // threads in waitUntilAllOperationsAreFinished
    bool suspended_ WT_GUARDED_BY(lock_) = false;
};

} // namespace platform
