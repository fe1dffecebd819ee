#pragma once
// Where a piece of work runs. Every continuation of a task is handed to an
// executor, which runs it at once or schedules it on a queue.

#include <functional>
#include <memory>

namespace platform {
class DispatchQueue;
class OperationQueue;
} // namespace platform

class CLDExecutor;
using CLDExecutorPtr = std::shared_ptr<CLDExecutor>;

class CLDExecutor {
public:
    using Work = std::function<void()>;
    using Block = std::function<void(Work)>;

    // Runs work inline while at least a tenth of the calling thread's stack
    // remains; otherwise hands it to the default-priority global queue, so
    // long chains of inline continuations cannot overflow the stack.
    static const CLDExecutorPtr& defaultExecutor();
    // Always runs work inline.
    static const CLDExecutorPtr& immediateExecutor();
    // Inline on the main thread, otherwise asynchronously on the main queue.
    static const CLDExecutorPtr& mainThreadExecutor();

    static CLDExecutorPtr executorWithBlock(Block block);
    // Each unit of work is submitted asynchronously to the queue.
    static CLDExecutorPtr executorWithDispatchQueue(std::shared_ptr<platform::DispatchQueue> queue);
    // Each unit of work becomes one block operation added to the queue.
    static CLDExecutorPtr executorWithOperationQueue(std::shared_ptr<platform::OperationQueue> queue);

    explicit CLDExecutor(Block block) : block_(std::move(block)) {}

    void execute(Work work) const { block_(std::move(work)); }

private:
    Block block_;
};
