#pragma once
// A unit of work for an OperationQueue. Subclasses put the work in main();
// BlockOperation runs closures. A cancelled operation that has not started
// finishes without running its work. The completion block runs after the work,
// on the thread that ran it.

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

    void cancel() { cancelled_ = true; }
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

private:
    friend class OperationQueue;
    bool claim(); // false when already handed to a queue

    std::atomic<bool> cancelled_{false};
    std::atomic<bool> claimed_{false};
    mutable std::mutex lock_;
    std::condition_variable finishedChanged_;
    enum class State { Ready, Executing, Finished } state_ = State::Ready;
    std::function<void()> completion_;
};

class BlockOperation : public Operation {
public:
    static std::shared_ptr<BlockOperation> create(std::function<void()> block);
    // Adds another closure; all run in order when the operation runs.
    void addExecutionBlock(std::function<void()> block);

protected:
    void main() override;

private:
    std::mutex blocksLock_;
    std::vector<std::function<void()>> blocks_;
};

} // namespace platform
