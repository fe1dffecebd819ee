#pragma once
// A unit of work for an OperationQueue. Subclasses put the work in main();
// BlockOperation runs closures. A cancelled operation that has not started
// finishes without running its work. An asynchronous operation is still
// executing when main() returns (it has started work elsewhere) and finishes
// when it calls finish(); its queue keeps its slot until then. The completion
// block runs once the operation has finished, on the thread that finished it.

#include "platform/foundation/Mutex.h"
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class Operation : public std::enable_shared_from_this<Operation> {
public:
    virtual ~Operation() = default;

    // Called on the thread that made the change whenever isCancelled,
    // isExecuting or isFinished changes. Set it before the operation starts.
    std::function<void(Operation&)> onStateChange;

    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    bool isExecuting() const;
    bool isFinished() const;

    // Set before the operation is added to a queue.
    void setCompletionBlock(std::function<void()> block);
    // Waits until the operation has finished; refused (logged) from inside it.
    void waitUntilFinished();
    // Runs the operation on the calling thread (what a queue does for it).
    void start();

protected:
    virtual void main() = 0;
    virtual bool isAsynchronous() const { return false; }
    // Ends an asynchronous operation; later calls do nothing.
    void finish();

private:
    friend class OperationQueue;
    bool claim(); // false when already handed to a queue
    void notifyStateChange();

    std::function<void()> queueDone_; // set by the queue running it

    std::atomic<bool> cancelled_{false};
    std::atomic<bool> claimed_{false};
    mutable platform::Mutex lock_;
    std::condition_variable_any finishedChanged_;
    enum class State { Ready, Executing, Finished } state_ WT_GUARDED_BY(lock_) = State::Ready;
    std::function<void()> completion_ WT_GUARDED_BY(lock_);
};

class BlockOperation : public Operation {
    struct Key {
        explicit Key() = default;
    };

public:
    static std::shared_ptr<BlockOperation> create(std::function<void()> block);
    explicit BlockOperation(Key) {}
    // Adds another closure; all run in order when the operation runs.
    void addExecutionBlock(std::function<void()> block);

protected:
    void main() override;

private:
    platform::Mutex blocksLock_;
    std::vector<std::function<void()>> blocks_ WT_GUARDED_BY(blocksLock_);
};

} // namespace platform
