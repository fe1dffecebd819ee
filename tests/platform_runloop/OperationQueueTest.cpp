/*
 * Checks how many operations a queue runs at once, in what order, and what cancelling, suspending,
 * throwing or dropping the queue does to those that wait. Work is added as a plain block or as an
 * operation object, and both take up the same slots and the same count. Many tests allow one
 * operation at a time to make the order certain, or hold work back by suspension or a gate until
 * the case is set up. Waiting for the queue to finish is what lets most tests read their captured
 * locals without a lock; on the main queue they run the main loop instead. DeferredOperation
 * supplies the asynchronous case, where main() returns before the work ends.
 */
#include "platform/runloop/Timer.h"
#include <type_traits>
#include "Support.h"

#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/OperationQueue.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace platform;
using namespace runloop_test;

TEST(OperationQueue, ConcurrencyOfOneRunsStrictlyInOrder) {
    auto queue = OperationQueue::create("serial.operations");
    // Set before the first operation is added, since the vector below is written without a lock
    // and relies on there being one operation at a time.
    queue->setMaxConcurrentOperationCount(1);
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 300; ++i)
        queue->addOperation([&, i] {
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            EXPECT_EQ(OperationQueue::currentQueue(), queue);
            order.push_back(i);
            inside.fetch_sub(1);
        });
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 300u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(queue->operationCount(), 0u);
    EXPECT_EQ(OperationQueue::currentQueue(), nullptr);
}

TEST(OperationQueue, MaximumConcurrencyIsRespected) {
    auto queue = OperationQueue::create("bounded");
    queue->setMaxConcurrentOperationCount(3);
    std::atomic<int> inside{0}, peak{0};
    for (int i = 0; i < 60; ++i)
        queue->addOperation([&] {
            const int now = ++inside;
            int seen = peak;
            // Raises the peak to this operation's count unless a higher one is stored. A failed
            // exchange reloads seen: with now at 2 and the peak raised to 3 by another operation,
            // the loop stops without writing.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            // Keeps operations inside long enough to overlap; without it the peak might stay at 1
            // and the limit would hardly be tried.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            --inside;
        });
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_LE(peak, 3);
    // Scheduling does not promise that three ever meet, so only 1 is demanded here. The gated test
    // below checks the exact number.
    EXPECT_GE(peak, 1);
}

TEST(OperationQueue, OperationsOneUnderAtAndOneOverTheMaximumRunAsManyAsItAllows) {
    for (const int maximum : {1, 3}) {
        // Gives 0, 1 and 2 operations for a maximum of 1, and 2, 3 and 4 for a maximum of 3. The
        // case of 0 also covers waiting for a queue that never had work.
        for (const int added : {maximum - 1, maximum, maximum + 1}) {
            SCOPED_TRACE(testing::Message() << added << " operations on a queue of at most " << maximum);
            auto queue = OperationQueue::create("bounded.gated");
            queue->setMaxConcurrentOperationCount(maximum);
            // Every operation holds its slot until the gate opens, so what runs at once is known, not sampled.
            std::mutex lock;
            std::condition_variable changed;
            int inside = 0;
            bool open = false;
            for (int i = 0; i < added; ++i) {
                queue->addOperation([&] {
                    std::unique_lock guard(lock);
                    ++inside;
                    changed.notify_all();
                    // The wait lets go of the lock while it blocks, so other operations can enter
                    // and count themselves while this one keeps its slot.
                    changed.wait(guard, [&] { return open; });
                });
            }
            // With a maximum of 3, two operations give 2 running, three give 3 and four still give
            // 3.
            const int running = std::min(added, maximum);
            {
                std::unique_lock guard(lock);
                ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return inside == running; }));
            }
            // The count covers waiting operations as well as running ones: with four added and
            // three inside, it is 4.
            EXPECT_EQ(queue->operationCount(), size_t(added));
            {
                // The flag changes under the lock, so no operation can find it false and then fall
                // asleep after the notification has gone out.
                std::lock_guard guard(lock);
                EXPECT_EQ(inside, running); // the one over the maximum waits
                open = true;
            }
            changed.notify_all();
            queue->waitUntilAllOperationsAreFinished();
            // The operation that had to wait gets a slot once another ends, finds the gate open
            // and passes straight through, so all are counted in the end.
            EXPECT_EQ(inside, added);
        }
    }
}

TEST(OperationQueue, CancelledOperationsSkipTheirWorkButComplete) {
    auto queue = OperationQueue::create("cancel");
    // Suspended first, so that none can start before the cancel; otherwise the number that ran
    // would depend on timing.
    queue->setSuspended(true);
    std::atomic<int> ran{0}, completed{0};
    std::vector<std::shared_ptr<BlockOperation>> operations;
    for (int i = 0; i < 5; ++i) {
        auto operation = BlockOperation::create([&] { ++ran; });
        operation->setCompletionBlock([&] { ++completed; });
        operations.push_back(operation);
        queue->addOperation(operation);
    }
    EXPECT_EQ(queue->operationCount(), 5u);
    // Cancelling does not make operations vanish: each of the five still ends as finished and runs
    // its completion block, so whoever waits for a completion is not left hanging.
    queue->cancelAllOperations();
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(completed, 5);
    for (auto& operation : operations)
        EXPECT_TRUE(operation->isFinished() && operation->isCancelled());
}

TEST(OperationQueue, MainQueueRunsOnTheMainThread) {
    auto main = OperationQueue::mainQueue();
    EXPECT_EQ(main->maxConcurrentOperationCount(), 1);
    std::atomic<int> ran{0};
    std::thread other([&] {
        for (int i = 0; i < 3; ++i)
            main->addOperation([&, i] {
                EXPECT_TRUE(isMainThread());
                EXPECT_EQ(OperationQueue::currentQueue(), main);
                // The main queue takes one operation at a time in the order added, so operation i
                // finds that exactly i have run before it.
                EXPECT_EQ(ran.fetch_add(1), i);
            });
    });
    other.join();
    EXPECT_TRUE(RunLoop::main()->runUntil([&] { return ran == 3; }, 30));
    // A second wait is needed because an operation raises ran inside its own body, before the
    // queue has counted it as done.
    EXPECT_TRUE(RunLoop::main()->runUntil([&] { return main->operationCount() == 0; }, 30));
}

TEST(OperationQueue, WaitsThatWouldDeadlockAreRefused) {
    MisuseLog log;
    auto queue = OperationQueue::create("self-wait");
    std::atomic<bool> returned{false};
    queue->addOperation([&] {
        // The calling operation is itself unfinished, so this wait could never end. Because it is
        // refused, the call returns, the operation completes and the wait on the test thread below
        // can end too.
        OperationQueue::currentQueue()->waitUntilAllOperationsAreFinished();
        returned = true;
    });
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(log.contains("waited for from one of its own operations"));

    // This block can run only on the main thread, which would be stuck in the wait that follows.
    // After the refusal the main loop is run to clear the block, so that it does not stay behind
    // on the shared queue.
    OperationQueue::mainQueue()->addOperation([] {});
    OperationQueue::mainQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(log.contains("main operation queue waited for on the main thread"));
    RunLoop::main()->runUntil([] { return OperationQueue::mainQueue()->operationCount() == 0; }, 30);

    auto operation = BlockOperation::create([] {});
    queue->addOperation(operation);
    queue->addOperation(operation);
    EXPECT_TRUE(log.contains("added to a queue twice"));
    // With no slot at all, waiting operations could never start. The value is refused, and the
    // wait below still returns.
    queue->setMaxConcurrentOperationCount(0);
    EXPECT_TRUE(log.contains("count 0 refused"));
    queue->waitUntilAllOperationsAreFinished();
}

namespace {

// Starts its work on another queue and finishes from there.
class DeferredOperation : public Operation {
public:
    explicit DeferredOperation(std::string name, Trace& trace) : name_(std::move(name)), trace_(trace) {}

protected:
    // Tells the queue that the return of main() is not the end of the work: the operation goes on
    // executing until finish() is called.
    bool isAsynchronous() const override { return true; }
    void main() override {
        trace_.add(name_ + " started");
        // The delayed block holds this pointer, so the operation stays alive after main() has
        // returned. shared_from_this() needs a shared pointer to own the object already, which is
        // why the tests create it with make_shared.
        auto self = std::static_pointer_cast<DeferredOperation>(shared_from_this());
        DispatchQueue::global()->asyncAfter(0.002, [self] {
            // Recorded before finish(), because finishing frees the slot and may let the waiting
            // test go on, so an event added later could come out of order or too late.
            self->trace_.add(self->name_ + " finishing");
            self->finish();
        });
    }

private:
    std::string name_;
    // A reference, so the trace has to outlive the operation's delayed block; the tests see to
    // that by waiting for the queue.
    Trace& trace_;
};

} // namespace

TEST(OperationQueue, AsynchronousOperationHoldsItsSlotUntilItFinishes) {
    Trace trace, states;
    auto queue = OperationQueue::create("async operations");
    queue->setMaxConcurrentOperationCount(1);
    auto first = std::make_shared<DeferredOperation>("first", trace);
    // Called at each change of state. Finished is asked first, and two entries are expected: one
    // when the work starts and one when finish() is called, with none for the return of main().
    first->onStateChange = [&](Operation& operation) {
        states.add(std::string(operation.isFinished()    ? "finished"
                               : operation.isExecuting() ? "executing"
                                                         : "other"));
    };
    first->setCompletionBlock([&] { trace.add("first completion"); });
    queue->addOperation(first);
    queue->addOperation(std::make_shared<DeferredOperation>("second", trace));
    queue->waitUntilAllOperationsAreFinished();
    // The first completion comes before the second start: the slot is passed on only after the
    // completion block has run.
    EXPECT_EQ(trace.events(),
              (std::vector<std::string>{"first started", "first finishing", "first completion",
                                        "second started", "second finishing"}));
    EXPECT_EQ(states.events(), (std::vector<std::string>{"executing", "finished"}));
    EXPECT_TRUE(first->isFinished());
}

// Made only by their factories, so that a shared pointer always owns them.
static_assert(!std::is_constructible_v<platform::OperationQueue, std::string, std::shared_ptr<platform::DispatchQueue>, bool>);
// These traits judge from outside the class, so a private constructor reads as not constructible.
static_assert(!std::is_default_constructible_v<platform::BlockOperation>);
static_assert(!std::is_constructible_v<platform::Timer, platform::Deadline, int64_t, bool, platform::Timer::Callback>);

// Operations posted by a running operation (a delegate queue's usual load)
// run after it on one worker; an asynchronous one among them still holds the
// slot until it finishes, and the queue reads as idle only at the very end.
TEST(OperationQueue, OperationsPostedFromOperationsRunInOrderAroundAnAsynchronousOne) {
    Trace trace;
    auto queue = OperationQueue::create("chained operations");
    queue->setMaxConcurrentOperationCount(1);
    queue->addOperation([&] {
        trace.add("first");
        // Added while the first operation holds the only slot, so none of the three can start
        // before it returns. The count reaches 4 here and is down to 1 when the last one looks; as
        // it does not touch 0 in between, the wait outside cannot return early.
        queue->addOperation([&] { trace.add("second"); });
        queue->addOperation(std::make_shared<DeferredOperation>("deferred", trace));
        queue->addOperation([&] {
            trace.add("last");
            EXPECT_EQ(queue->operationCount(), 1u) << "only this one is left";
        });
    });
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(trace.events(), (std::vector<std::string>{"first", "second", "deferred started", "deferred finishing",
                                                        "last"}));
    EXPECT_EQ(queue->operationCount(), 0u);
}


// Blocks added as they are wait without an operation object: cancelling the
// queue's waiting work skips them as it skips operations, and the count of
// what is left goes down as each is passed over.
TEST(OperationQueue, CancelledBlocksAndOperationsSkipTheirWorkInOrder) {
    Trace trace;
    auto queue = OperationQueue::create("cancel blocks");
    queue->setMaxConcurrentOperationCount(1);
    queue->setSuspended(true);
    queue->addOperation([&] { trace.add("block before"); });
    auto operation = BlockOperation::create([&] { trace.add("operation"); });
    operation->setCompletionBlock([&] { trace.add("operation completed"); });
    queue->addOperation(operation);
    queue->addOperation([&] { trace.add("block after"); });
    EXPECT_EQ(queue->operationCount(), 3u);
    queue->cancelAllOperations();
    // The cancel reaches what was waiting when it was called and is not a lasting state of the
    // queue, so this later block runs.
    queue->addOperation([&] { trace.add("added after the cancel"); });
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    // The cancelled operation still runs its completion block. The cancelled plain blocks have
    // none, so they leave no event at all.
    EXPECT_EQ(trace.events(), (std::vector<std::string>{"operation completed", "added after the cancel"}));
    EXPECT_TRUE(operation->isCancelled() && operation->isFinished());
    EXPECT_EQ(queue->operationCount(), 0u);
}

// A block that throws is reported and its slot goes to the next one: the
// queue neither stalls nor loses what follows.
TEST(OperationQueue, ABlockThatThrowsIsReportedAndTheQueueGoesOn) {
    MisuseLog log;
    Trace trace;
    auto queue = OperationQueue::create("throwing");
    queue->setMaxConcurrentOperationCount(1);
    // An exception that left a worker's thread function would end the program through
    // std::terminate. The queue has to stop it around the block and pass its text to the report.
    queue->addOperation([] { throw std::runtime_error("broken block"); });
    queue->addOperation([&] { trace.add("next"); });
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(trace.events(), (std::vector<std::string>{"next"}));
    EXPECT_TRUE(log.contains("broken block"));
    EXPECT_EQ(queue->operationCount(), 0u);
}

// The queue's owner may let it go with work still waiting: the work runs all
// the same (the queue holds itself while any of it is taken), and the queue
// goes once it is done.
TEST(OperationQueue, AQueueLetGoWithWorkWaitingRunsItAllThenGoes) {
    for (const int maximum : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "at most " << maximum << " at a time");
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
        int ran = 0;
        // Watches the queue without keeping it alive: it expires when the last shared pointer has
        // gone.
        std::weak_ptr<OperationQueue> weak;
        {
            // The test's own reference ends with this scope while the gate is still shut. At most
            // one operation has started by then for a maximum of 1, and at most three for 3, so at
            // least nine or seven are still waiting.
            auto queue = OperationQueue::create("let go");
            queue->setMaxConcurrentOperationCount(maximum);
            weak = queue;
            for (int i = 0; i < 10; ++i) {
                queue->addOperation([&] {
                    std::unique_lock guard(lock);
                    changed.wait(guard, [&] { return open; });
                    ++ran;
                    // Notified with the lock still held, so the test thread cannot see the tenth
                    // count, return and destroy the condition variable before this call is over.
                    changed.notify_all();
                });
            }
        }
        {
            std::lock_guard guard(lock);
            open = true;
        }
        changed.notify_all();
        std::unique_lock guard(lock);
        // No queue pointer is left to wait on, so the test waits for the operations' own count.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return ran == 10; }));
        guard.unlock();
        // The last slot drops the queue right after its block: waited for, up to a minute.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!weak.expired() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        EXPECT_TRUE(weak.expired());
    }
}

// Slots end on several workers at once while nothing else holds the queue:
// a slot that gave its place back must not touch the queue after another
// slot, ending last, has let it go. Many rounds, so that under the address
// sanitizer a use after the queue is freed shows.
TEST(OperationQueue, SlotsEndingTogetherOnAQueueLetGoUseItOnlyWhileItLives) {
    // There are 16 operations a round, so with a maximum of 2 or 8 not all can run at once, and
    // freed places must be used again before the queue goes.
    for (const int maximum : {OperationQueue::kDefaultMaxConcurrentOperationCount, 2, 8}) {
        SCOPED_TRACE(testing::Message() << "at most " << maximum << " at a time");
        for (int round = 0; round < 200; ++round) {
            std::atomic<int> ran{0};
            std::weak_ptr<OperationQueue> weak;
            {
                auto queue = OperationQueue::create("ending together");
                queue->setMaxConcurrentOperationCount(maximum);
                weak = queue;
                // Held back until all 16 are waiting, so that the resume lets several slots start
                // close together. The test's reference goes right after it, which leaves the
                // running slots to keep the queue alive.
                queue->setSuspended(true);
                for (int i = 0; i < 16; ++i)
                    queue->addOperation([&] { ++ran; });
                queue->setSuspended(false);
            }
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // Both conditions are needed: the last block counts itself before its slot lets go of
            // the queue. The time limit turns a queue that is never freed into a failed check
            // instead of a hang.
            while ((ran < 16 || !weak.expired()) && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            ASSERT_EQ(ran, 16);
            ASSERT_TRUE(weak.expired());
        }
    }
}
