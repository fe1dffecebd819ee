/*
 * Exercises threads with the run loops, timers, locks and clock they work with: identity, stack
 * bounds, refused misuse, waits under virtual time and blocking calls onto a loop. Work goes to a
 * second thread, and the test waits or joins before it reads the results. Refusals are read from a
 * MisuseLog, which has to be alive when the misuse happens.
 */
#include "Support.h"
#include "support/ThreadState.h"

#include "platform/runloop/DispatchSemaphore.h"
#include "platform/runloop/Locks.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/runloop/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;
using namespace runloop_test;

TEST(Thread, MainThreadIsTheInitialThread) {
    EXPECT_TRUE(isMainThread());
    EXPECT_TRUE(Thread::current()->isMain());
    EXPECT_EQ(Thread::current(), Thread::mainThread());
    EXPECT_EQ(Thread::current()->runLoop(), RunLoop::main());
    EXPECT_TRUE(RunLoop::main()->isCurrent());
    bool otherIsMain = true;
    std::thread([&] { otherIsMain = isMainThread() || RunLoop::current()->isMain(); }).join();
    EXPECT_FALSE(otherIsMain);
}

TEST(Thread, WorkerWithRunLoopFiresItsTimersOnItsOwnThread) {
    auto worker = Thread::startWithRunLoop("timer worker");
    auto loop = worker->runLoop();
    EXPECT_FALSE(loop->isCurrent());
    DispatchSemaphore fired;
    std::atomic<bool> onWorker{false};
    // The timer is scheduled from a block running on the worker, so it lands on the worker's loop
    // and not on the test's.
    loop->perform([&] {
        Timer::scheduled(0.001, false, [&](Timer&) {
            // Stored before the signal, so the test reads the final value once its wait returns.
            onWorker = Thread::current() == worker && RunLoop::current() == loop;
            fired.signal();
        });
    });
    EXPECT_TRUE(fired.wait(deadlineAfter(30)));
    EXPECT_TRUE(onWorker);
    // Cancel has to come before join, which would otherwise wait on a loop that keeps running.
    worker->cancel();
    worker->join();
    EXPECT_TRUE(loop->isDead());
}

TEST(Thread, StackBoundsDescribeTheRequestedStack) {
    constexpr size_t kStack = 512 * 1024;
    Thread::StackBounds bounds;
    uintptr_t local = 0;
    auto thread = Thread::create(
        [&] {
            int marker = 0;
            local = reinterpret_cast<uintptr_t>(&marker);
            bounds = Thread::currentStackBounds();
        },
        "stack");
    thread->setStackSize(kStack);
    thread->start();
    thread->join();
    EXPECT_GE(bounds.size, kStack); // sanitizers may add room of their own
    EXPECT_LT(bounds.size, 4 * kStack);
    // The base is the high end of the stack: valid addresses run from base - size up to base, and
    // the marker must lie between them.
    EXPECT_LT(local, bounds.base);
    EXPECT_GT(local, bounds.base - bounds.size);
    const auto mainBounds = Thread::currentStackBounds();
    EXPECT_GT(mainBounds.size, 0u);
    EXPECT_LT(reinterpret_cast<uintptr_t>(&local), mainBounds.base);
}

TEST(Thread, MisuseIsRefused) {
    MisuseLog log;
    auto thread = Thread::create([] {}, "twice");
    // Asking for the loop before the start gives null and also leaves the third message checked
    // below.
    EXPECT_EQ(thread->runLoop(), nullptr);
    thread->start();
    thread->start();
    thread->join();
    thread->setStackSize(1 << 20);
    EXPECT_TRUE(log.contains("started twice"));
    EXPECT_TRUE(log.contains("set after it started"));
    EXPECT_TRUE(log.contains("asked for before it started"));
    // The inner join must return with a refusal, or the outer one would never finish.
    auto self = Thread::create([&] { Thread::current()->join(); }, "self join");
    self->start();
    self->join();
    EXPECT_TRUE(log.contains("cannot wait for itself"));
}

TEST(Thread, SleepAndConditionFollowVirtualTime) {
    VirtualClock clock;
    std::atomic<bool> woke{false};
    std::atomic<pid_t> sleeping = 0;
    const Deadline wakeAt = deadlineAfter(3600);
    std::thread sleeper([&] {
        sleeping = ::gettid();
        Thread::sleepUntil(wakeAt);
        woke = true;
    });
    EXPECT_TRUE(testsupport::asleepBefore(sleeping, [&] { return woke.load(); }));
    // Moves virtual time by the 3600 seconds the sleeper waits for, so no real hour passes.
    Clock::advance(3600 * kSecond);
    sleeper.join();
    EXPECT_TRUE(woke);

    Mutex mutex;
    Condition condition;
    UniqueLock lock(mutex);
    EXPECT_FALSE(condition.waitUntil(lock, deadlineNow(), [] { return false; }));
    bool flag = false;
    std::thread setter([&] {
        MutexLock guard(mutex);
        flag = true;
        condition.broadcast();
    });
    // The mutex is held since before the setter started, so the flag can change only once this
    // wait releases it and the broadcast cannot be missed.
    EXPECT_TRUE(condition.waitUntil(lock, kDistantFuture, [&] { return flag; }));
    lock.unlock();
    setter.join();
}

TEST(Thread, PerformAndWaitRunsOnTheLoopThreadAndNeverHangsOnAnEndedOne) {
    auto worker = Thread::startWithRunLoop("perform and wait");
    auto loop = worker->runLoop();
    bool onWorker = false;
    EXPECT_TRUE(loop->performAndWait([&] { onWorker = loop->isCurrent(); }));
    EXPECT_TRUE(onWorker);
    bool inline_ = false;
    // Called on the loop's own thread, the block must run in place: waiting for a queued block
    // would stall the one thread able to run it.
    EXPECT_TRUE(RunLoop::current()->performAndWait([&] { inline_ = true; }));
    EXPECT_TRUE(inline_);

    worker->cancel();
    worker->join();
    MisuseLog log;
    bool ran = false;
    // With its thread ended, the loop answers false and drops the block instead of waiting
    // forever.
    EXPECT_FALSE(loop->performAndWait([&] { ran = true; }));
    EXPECT_FALSE(ran);
}
