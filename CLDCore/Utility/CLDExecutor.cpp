#include "CLDCore/Utility/CLDExecutor.h"

#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/OperationQueue.h"
#include "platform/runloop/Thread.h"

namespace {

// Bytes of the calling thread's stack still free below this function's frame.
// Never inlined, so the frame address is that of a real frame on the stack.
[[gnu::noinline]] size_t remainingStackBytes(const platform::Thread::StackBounds& bounds) {
    const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const uintptr_t used = bounds.base > frame ? bounds.base - frame : 0;
    return used < bounds.size ? bounds.size - used : 0;
}

bool stackIsRunningLow() {
    const auto bounds = platform::Thread::currentStackBounds(); // cached per thread
    if (bounds.size == 0)
        return false; // unknown stack: keep running inline
    return remainingStackBytes(bounds) < bounds.size / 10;
}

} // namespace

// The executors are never destroyed: tasks continue on any thread until the
// process ends.
const CLDExecutorPtr& CLDExecutor::defaultExecutor() {
    static const auto& executor = *new CLDExecutorPtr(executorWithBlock([](Work work) {
        if (stackIsRunningLow())
            platform::DispatchQueue::global()->async(std::move(work));
        else
            work();
    }));
    return executor;
}

const CLDExecutorPtr& CLDExecutor::immediateExecutor() {
    static const auto& executor = *new CLDExecutorPtr(executorWithBlock([](Work work) { work(); }));
    return executor;
}

const CLDExecutorPtr& CLDExecutor::mainThreadExecutor() {
    static const auto& executor = *new CLDExecutorPtr(executorWithBlock([](Work work) {
        if (platform::isMainThread())
            work();
        else
            platform::DispatchQueue::main()->async(std::move(work));
    }));
    return executor;
}

CLDExecutorPtr CLDExecutor::executorWithBlock(Block block) {
    return std::make_shared<CLDExecutor>(std::move(block));
}

CLDExecutorPtr CLDExecutor::executorWithDispatchQueue(std::shared_ptr<platform::DispatchQueue> queue) {
    return executorWithBlock([queue = std::move(queue)](Work work) { queue->async(std::move(work)); });
}

CLDExecutorPtr CLDExecutor::executorWithOperationQueue(std::shared_ptr<platform::OperationQueue> queue) {
    return executorWithBlock([queue = std::move(queue)](Work work) { queue->addOperation(std::move(work)); });
}
