#include "CLDCore/Utility/CLDExecutor.h"
#include "CLDCore/Utility/CLDTask.h"

#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/OperationQueue.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using platform::Value;

namespace {

constexpr double kTimeoutSeconds = 20;

// Waits on the main thread, running its loop so main-queue work can run.
bool runMainUntil(const std::function<bool()>& predicate) {
    return platform::RunLoop::main()->runUntil(predicate, kTimeoutSeconds);
}

TEST(CLDExecutor, SharedExecutorsAreMadeOnce) {
    EXPECT_EQ(CLDExecutor::defaultExecutor(), CLDExecutor::defaultExecutor());
    EXPECT_EQ(CLDExecutor::immediateExecutor(), CLDExecutor::immediateExecutor());
    EXPECT_EQ(CLDExecutor::mainThreadExecutor(), CLDExecutor::mainThreadExecutor());
    EXPECT_NE(CLDExecutor::defaultExecutor(), CLDExecutor::immediateExecutor());
}

TEST(CLDExecutor, InlineExecutorsRunBeforeReturning) {
    for (const auto& executor : {CLDExecutor::defaultExecutor(), CLDExecutor::immediateExecutor(),
                                 CLDExecutor::mainThreadExecutor()}) {
        ASSERT_TRUE(platform::isMainThread());
        bool ran = false;
        executor->execute([&] { ran = true; });
        EXPECT_TRUE(ran);
    }
    std::vector<int> seen;
    auto custom = CLDExecutor::executorWithBlock([&](CLDExecutor::Work work) {
        seen.push_back(1);
        work();
    });
    custom->execute([&] { seen.push_back(2); });
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(CLDExecutor, MainThreadExecutorHopsToTheMainQueue) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> done{false};
    std::thread other([&] {
        CLDExecutor::mainThreadExecutor()->execute([&] {
            ranOnMain = platform::isMainThread();
            done = true;
        });
    });
    other.join();
    ASSERT_TRUE(runMainUntil([&] { return done.load(); }));
    EXPECT_TRUE(ranOnMain);
}

TEST(CLDExecutor, DispatchQueueExecutorRunsOnItsQueue) {
    auto queue = platform::DispatchQueue::createSerial("test.executor");
    auto executor = CLDExecutor::executorWithDispatchQueue(queue);
    std::mutex lock;
    std::vector<int> order;
    std::vector<bool> onQueue;
    CLDTaskPtr last;
    for (int i = 0; i < 20; ++i)
        last = CLDTask::taskWithResult(Value(i))->continueWithExecutor(executor, [&](const CLDTaskPtr& task) {
            std::lock_guard guard(lock);
            order.push_back(static_cast<int>(task->result().integerValue()));
            onQueue.push_back(queue->isCurrent());
            return Value();
        });
    last->waitUntilFinished();
    std::lock_guard guard(lock);
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], i); // a serial queue keeps the order
    for (bool b : onQueue)
        EXPECT_TRUE(b);
}

TEST(CLDExecutor, OperationQueueExecutorAddsOneOperationPerUnit) {
    auto queue = platform::OperationQueue::create("test.operations");
    queue->setMaxConcurrentOperationCount(1);
    auto executor = CLDExecutor::executorWithOperationQueue(queue);
    std::mutex lock;
    std::vector<int> order;
    for (int i = 0; i < 20; ++i)
        executor->execute([&, i] {
            std::lock_guard guard(lock);
            EXPECT_EQ(platform::OperationQueue::currentQueue(), queue);
            order.push_back(i);
        });
    queue->waitUntilAllOperationsAreFinished();
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);

    auto task = CLDTask::taskFromExecutor(executor, [] { return Value("from queue"); });
    task->waitUntilFinished();
    EXPECT_EQ(task->result(), Value("from queue"));
}

// Stack left below the caller's frame on the calling thread.
[[gnu::noinline]] size_t stackRemaining() {
    const auto bounds = platform::Thread::currentStackBounds();
    return bounds.size - (bounds.base - reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
}

struct DeepChain {
    std::thread::id origin;
    size_t stackSize = 0; // as the thread reports it (sanitizers may enlarge it)
    std::atomic<bool> switched{false};
    size_t lowestInline = SIZE_MAX;
    size_t perLevel = 0; // stack one level of the chain takes
    int depth = 0;
    CLDTaskCompletionSource done;

    // Each level continues a completed task, so the default executor runs the
    // next level inline, deeper on the same stack, until the stack runs low.
    void level() {
        CLDTask::taskWithResult(Value())->continueWithBlock([this](const CLDTaskPtr&) {
            if (std::this_thread::get_id() != origin) {
                switched = true;
                done.setResult(Value(depth));
                return Value();
            }
            const size_t remaining = stackRemaining();
            if (lowestInline != SIZE_MAX)
                perLevel = lowestInline - remaining;
            lowestInline = remaining;
            ++depth;
            level();
            return Value();
        });
    }
};

TEST(CLDExecutor, DefaultExecutorLeavesALowStackForTheGlobalQueue) {
    constexpr size_t kStack = 512 * 1024;
    DeepChain chain;
    auto thread = platform::Thread::create([&] {
        chain.origin = std::this_thread::get_id();
        chain.stackSize = platform::Thread::currentStackBounds().size;
        chain.level();
    });
    thread->setStackSize(kStack);
    thread->start();
    chain.done.task()->waitUntilFinished();
    thread->join();
    EXPECT_TRUE(chain.switched);
    EXPECT_GT(chain.depth, 10);
    // The executor decides a little deeper than the block measures, within
    // one level: the last inline level is within a level of the threshold of
    // a tenth of the stack (52,428 bytes of 512 KiB), so the switch came neither early
    // nor late.
    ASSERT_GE(chain.stackSize, kStack);
    ASSERT_GT(chain.perLevel, 0u);
    EXPECT_LT(chain.lowestInline, chain.stackSize / 10 + chain.perLevel);
    EXPECT_GT(chain.lowestInline + chain.perLevel, chain.stackSize / 10);
}

} // namespace
