/*
 * Checks the ordering, exclusion, blocking and refusal rules of dispatch queues and of the groups,
 * semaphores and once guards used with them. Most tests queue blocks that write to locals captured
 * by reference, then wait on a group, a semaphore or a sync call before they read those locals:
 * that wait is the synchronisation. Blocks for the main queue run while the test thread drives the
 * main run loop, so those tests call runUntil instead of blocking. Waits of 10 to 60 seconds are
 * limits for a failing run, while those of 0.01 or 0.3 seconds are expected to run out.
 */
#include "Support.h"
#include "support/ThreadState.h"

#include "platform/runloop/DispatchGroup.h"
#include "platform/runloop/DispatchOnce.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/DispatchSemaphore.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace platform;
using namespace runloop_test;

TEST(DispatchQueue, SerialQueueKeepsOrderAndExclusionUnderLoadFromManyThreads) {
    auto queue = DispatchQueue::createSerial("serial.load");
    constexpr int kThreads = 6, kEach = 300;
    // One vector for each producer, sized before any thread starts, so the outer vector never
    // reallocates while blocks write to its elements.
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto group = DispatchGroup::create();
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                queue->async(group, [&, t, i] {
                    // fetch_add returns the count before the addition: 0 means this block is
                    // alone, 1 or more that another is still between the two counter updates.
                    if (inside.fetch_add(1) != 0)
                        overlapped = true;
                    seen[size_t(t)].push_back(i); // unsynchronised on purpose: the queue is the lock
                    inside.fetch_sub(1);
                });
        });
    for (auto& producer : producers)
        producer.join();
    // The producers are joined first, so all 6 * 300 = 1800 blocks have entered the group by now.
    // A wait begun earlier could find the group empty for a moment and return too soon.
    ASSERT_TRUE(group->wait(deadlineAfter(30)));
    EXPECT_FALSE(overlapped);
    for (auto& perThread : seen) {
        ASSERT_EQ(perThread.size(), size_t(kEach));
        // Each producer queued i = 0 to 299 in that order, so its vector must come out sorted. No
        // order is expected between producers.
        EXPECT_TRUE(std::is_sorted(perThread.begin(), perThread.end()));
    }
}

// Sync callers take their turn among other threads' blocks, on their own
// thread, after everything they queued before; pauses let the queue go idle
// so that producers keep racing its restart.
TEST(DispatchQueue, SyncAndAsyncFromManyThreadsKeepOrderAndExclusion) {
    auto queue = DispatchQueue::createSerial("serial.mixed");
    constexpr int kThreads = 4, kRounds = 300;
    std::atomic<int> inside{0};
    std::atomic<int> faults{0};
    std::vector<int> ran(kThreads, 0); // unsynchronised on purpose: the queue is the lock
    const auto exclusive = [&](auto&& body) {
        if (inside.fetch_add(1) != 0)
            ++faults;
        body();
        inside.fetch_sub(1);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // The async adds one and the sync from the same thread must find it: 1 in round 0,
                // 300 in round 299. A smaller number means that the sync overtook the block queued
                // before it.
                queue->async([&, t] { exclusive([&] { ++ran[size_t(t)]; }); });
                queue->sync([&, t, round] {
                    exclusive([&] {
                        if (ran[size_t(t)] != round + 1)
                            ++faults;
                    });
                });
                if (round % 16 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(faults.load(), 0);
    // The vector is read through the queue too, under the same exclusion that its writers had.
    queue->sync([&] { EXPECT_EQ(ran, std::vector<int>(kThreads, kRounds)); });
}

TEST(DispatchQueue, BarrierWaitsForABlockAlreadyRunning) {
    auto queue = DispatchQueue::createConcurrent("concurrent.running");
    // The test relies on a default semaphore starting without units: with one in the gate, the
    // block would run through instead of staying on its worker.
    DispatchSemaphore started, gate, barrierRan;
    std::atomic<bool> blockFinished{false};
    std::atomic<bool> barrierSawBlockFinished{false};
    queue->async([&] {
        started.signal();
        gate.wait();
        blockFinished = true;
    });
    // Without this handshake the barrier could be queued before the block had begun, and the test
    // would no longer cover a block that is already running.
    ASSERT_TRUE(started.wait(deadlineAfter(10)));
    queue->asyncBarrier([&] {
        // Copied inside the barrier, so that it records what was true when the barrier began and
        // not what is true by the end of the test.
        barrierSawBlockFinished = blockFinished.load();
        barrierRan.signal();
    });
    // A barrier that ignored the running block would run at once: give it ample time to.
    const bool ranBesideTheBlock = barrierRan.wait(deadlineAfter(0.3));
    EXPECT_FALSE(ranBesideTheBlock);
    // Opened whichever way the check above went, since the block cannot end otherwise.
    gate.signal();
    // If the barrier did run early, the wait above has taken its only unit, and a second wait
    // would just run out its ten seconds.
    if (!ranBesideTheBlock) {
        ASSERT_TRUE(barrierRan.wait(deadlineAfter(10)));
    }
    EXPECT_TRUE(barrierSawBlockFinished);
}

TEST(DispatchQueue, BarrierRunsAloneBetweenEarlierAndLaterBlocks) {
    auto queue = DispatchQueue::createConcurrent("concurrent.barrier");
    std::atomic<int> readers{0}, finishedBefore{0}, startedAfter{0};
    std::atomic<bool> barrierAlone{true};
    // Written by the barrier alone and read after the test has waited for it; -1 would show that
    // it never ran.
    int beforeSeenByBarrier = -1, afterSeenByBarrier = -1;
    auto group = DispatchGroup::create();
    // Blocks queued before the barrier count themselves at their end, so 20 means that all have
    // finished; those queued after it count at their start, so 0 means that none has begun.
    // Counted the other way round, a half-run block would go unnoticed.
    auto reader = [&](std::atomic<int>* counter, bool countAtEnd) {
        // The two parameters are captured by copy because they are gone once reader returns, long
        // before the block runs.
        return [&, counter, countAtEnd] {
            if (!countAtEnd)
                ++*counter;
            ++readers;
            std::this_thread::yield();
            --readers;
            if (countAtEnd)
                ++*counter;
        };
    };
    for (int i = 0; i < 20; ++i)
        queue->async(group, reader(&finishedBefore, true));
    queue->asyncBarrier([&] {
        if (readers != 0)
            barrierAlone = false;
        beforeSeenByBarrier = finishedBefore;
        afterSeenByBarrier = startedAfter;
    });
    for (int i = 0; i < 20; ++i)
        queue->async(group, reader(&startedAfter, false));
    ASSERT_TRUE(group->wait(deadlineAfter(30)));
    // The barrier was queued without the group, so the wait above covers the 40 readers but not
    // the barrier.
    queue->syncBarrier([] {}); // the barrier itself is done too
    EXPECT_TRUE(barrierAlone);
    EXPECT_EQ(beforeSeenByBarrier, 20);
    EXPECT_EQ(afterSeenByBarrier, 0);
}

TEST(DispatchQueue, GroupNotifiesOnceAfterManyAsyncsOnTheMainQueue) {
    auto group = DispatchGroup::create();
    std::atomic<int> done{0};
    int notified = 0, doneWhenNotified = -1;
    auto queues = {DispatchQueue::global(DispatchPriority::High), DispatchQueue::global(),
                   DispatchQueue::global(DispatchPriority::Background), DispatchQueue::createConcurrent("c")};
    for (int i = 0; i < 500; ++i)
        for (auto& queue : queues)
            queue->async(group, [&] { ++done; });
    // Registered after all 500 * 4 = 2000 blocks have entered the group. Registered sooner, it
    // could fire at a moment when the blocks so far had finished and more were to come.
    group->notify(DispatchQueue::main(), [&] {
        EXPECT_TRUE(isMainThread());
        ++notified;
        doneWhenNotified = done;
    });
    EXPECT_TRUE(RunLoop::main()->runUntil([&] { return notified == 1; }, 30));
    EXPECT_EQ(doneWhenNotified, 2000);
    // Gives a second notification, should there be one, time to reach the main loop before the
    // count is checked again.
    RunLoop::main()->runUntil(deadlineAfter(0.01));
    EXPECT_EQ(notified, 1);
}

TEST(DispatchQueue, GroupMisuseAndTimeouts) {
    MisuseLog log;
    auto group = DispatchGroup::create();
    group->leave();
    EXPECT_TRUE(log.contains("left more often than entered"));
    EXPECT_TRUE(group->wait(deadlineNow())) << "an unbalanced leave must not make the group negative";
    // Had the refused leave taken the count to -1, this enter would bring it back to 0 and the
    // wait below would succeed. It must time out instead.
    group->enter();
    EXPECT_FALSE(group->wait(deadlineAfter(0.01)));
    group->leave();
    EXPECT_TRUE(group->wait());
}

TEST(DispatchSemaphore, WaitTimesOutOnTheVirtualClockAndCountsSignals) {
    VirtualClock clock;
    auto semaphore = DispatchSemaphore::create(0);
    std::atomic<int> result{-1};
    // The deadline is taken before the waiter starts: a waiter scheduled late
    // must not measure its five seconds from after the advance.
    const Deadline deadline = deadlineAfter(5);
    std::atomic<pid_t> waiting = 0;
    std::thread waiter([&] {
        waiting = ::gettid();
        result = semaphore->wait(deadline) ? 1 : 0;
    });
    EXPECT_TRUE(testsupport::asleepBefore(waiting, [&] { return result != -1; }))
        << "virtual time has not moved, so the wait goes on";
    // Moves time by exactly the five seconds of the deadline, so the wait has to end when the
    // deadline is reached, not only once it has passed.
    Clock::advance(5 * kSecond);
    waiter.join();
    EXPECT_EQ(result, 0);

    // The waiter is joined, so neither signal has a thread to wake and both return false. They
    // leave two units: two polls succeed and the third fails. A wait that timed out must not have
    // used up a unit in advance, or the second poll would fail already.
    EXPECT_FALSE(semaphore->signal());
    EXPECT_FALSE(semaphore->signal());
    EXPECT_TRUE(semaphore->wait(deadlineNow()));
    EXPECT_TRUE(semaphore->wait(deadlineNow()));
    EXPECT_FALSE(semaphore->wait(deadlineNow()));
}

// Every unit signalled is taken exactly once, on either clock (the virtual
// one polls the count, the real one may spin on it first). A lost unit leaves
// the wait to the watchdog, which moves virtual time past the deadline.
TEST(DispatchSemaphore, RoundTripsThroughASerialQueueLoseNoSignal) {
    for (const bool virtualTime : {false, true}) {
        SCOPED_TRACE(virtualTime ? "virtual clock" : "real clock");
        // Engaged in the second pass only. Declared before the queue and the watchdog, it outlives
        // both within that pass.
        std::optional<VirtualClock> clock;
        if (virtualTime)
            clock.emplace();
        auto queue = DispatchQueue::createSerial("round.trips");
        std::atomic<bool> finished{false};
        // Sleeps on the real clock in either pass: 3000 * 10 ms is 30 seconds. The 60 virtual
        // seconds it then adds go past a 30 second deadline taken in the loop below.
        std::thread watchdog([&] {
            for (int i = 0; i < 3000 && !finished; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!finished)
                Clock::advance(60 * kSecond);
        });
        int taken = 0;
        for (int i = 0; i < 300; ++i) {
            // A new semaphore each round, destroyed as soon as its one unit has been taken.
            DispatchSemaphore done(0);
            queue->async([&done] { done.signal(); });
            if (!done.wait(deadlineAfter(30)))
                break;
            ++taken;
        }
        // Set on both ways out of the loop; without it the join would last until the watchdog had
        // slept its full 30 seconds.
        finished = true;
        watchdog.join();
        EXPECT_EQ(taken, 300);
    }
}

TEST(DispatchSemaphore, SignalWakesAWaiterOnAnotherThread) {
    DispatchSemaphore semaphore(0);
    // The short delay makes it likely that the waiter is already blocked. The test passes in
    // either order, as a unit signalled early is kept for the wait.
    DispatchQueue::global()->asyncAfter(0.001, [&] { semaphore.signal(); });
    EXPECT_TRUE(semaphore.wait(deadlineAfter(30)));
}

TEST(DispatchQueue, SyncOntoAQueueTheThreadIsRunningIsRefused) {
    auto serial = DispatchQueue::createSerial("serial.self");
    // Blocks of inner take their turn on serial, so a thread running either one holds what the
    // other needs. That is why both directions are refused below.
    auto inner = DispatchQueue::createSerial("serial.inner", serial);
    auto concurrent = DispatchQueue::createConcurrent("concurrent.self");
    // The attempt is made from inside a sync block on runOn, so the calling thread is running that
    // queue, and the queues it targets, at that moment.
    struct Case {
        const char* name;
        std::shared_ptr<DispatchQueue> runOn;
        std::function<void()> attempt;
        bool refused;
    };
    // A plain sync may run beside the block that is active on a concurrent queue. A barrier must
    // wait for that block to end, while the block is itself waiting for the barrier.
    const std::vector<Case> cases = {
        {"serial onto itself", serial, [&] { serial->sync([] {}); }, true},
        {"serial onto its own target", inner, [&] { serial->sync([] {}); }, true},
        {"target onto a queue targeting it", serial, [&] { inner->sync([] {}); }, true},
        {"barrier onto the running concurrent queue", concurrent, [&] { concurrent->syncBarrier([] {}); },
         true},
        {"plain sync onto the running concurrent queue", concurrent, [&] { concurrent->sync([] {}); }, false},
        {"serial onto another serial queue", concurrent, [&] { serial->sync([] {}); }, false},
    };
    for (const auto& c : cases) {
        std::atomic<int> outcome{-1};
        c.runOn->sync([&] {
            // Caught inside the block, so that the inner call is judged and the outer sync returns
            // normally. An outcome still at -1 would mean that the attempt never ran to a result.
            try {
                c.attempt();
                outcome = 0;
            } catch (const std::logic_error& error) {
                EXPECT_NE(std::string(error.what()).find("would deadlock"), std::string::npos);
                outcome = 1;
            }
        });
        EXPECT_EQ(outcome, c.refused ? 1 : 0) << c.name;
    }
    EXPECT_THROW(DispatchQueue::main()->sync([] {}), std::logic_error) << "main queue from the main thread";
}

TEST(DispatchQueue, SyncRunsOnCallerAfterEarlierBlocksAndReturnsExceptions) {
    auto queue = DispatchQueue::createSerial("serial.sync");
    std::vector<int> order;
    queue->async([&] { order.push_back(1); });
    queue->async([&] { order.push_back(2); });
    std::thread::id ranOn;
    queue->sync([&] {
        order.push_back(3);
        ranOn = std::this_thread::get_id();
        EXPECT_TRUE(queue->isCurrent());
        EXPECT_EQ(DispatchQueue::current(), queue);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(queue->isCurrent());
    // The exception reaches the caller with its type kept. The sync after it would hang if the
    // queue still counted as taken.
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("inside"); }), std::runtime_error);
    bool after = false;
    queue->sync([&] { after = true; });
    EXPECT_TRUE(after) << "a throwing sync block releases the queue";
}

TEST(DispatchQueue, SyncOntoMainFromAnotherThreadRunsOnMainThread) {
    std::atomic<bool> done{false};
    bool onMain = false;
    std::thread other([&] {
        DispatchQueue::main()->sync([&] { onMain = isMainThread(); });
        done = true;
    });
    // The main thread has to run its loop before it joins: the block waits for the main thread,
    // and the other thread waits for the block, so joining first would never end.
    EXPECT_TRUE(RunLoop::main()->runUntil([&] { return done.load(); }, 30));
    other.join();
    EXPECT_TRUE(onMain);
}

TEST(DispatchQueue, AfterFiresAcrossThreadsInDeadlineOrderOnVirtualTime) {
    VirtualClock clock;
    Trace trace;
    const Deadline start = deadlineNow();
    auto serial = DispatchQueue::createSerial("serial.after");
    // Scheduled in the order 3 s, 1 s, 2 s + 1 ns, so the expected firing order cannot come from
    // the order of these calls.
    std::thread scheduler([&] {
        DispatchQueue::main()->after(start + 3 * kSecond, [&] { trace.add("main@3"); });
        serial->after(start + 1 * kSecond, [&] { trace.add("serial@1"); });
        DispatchQueue::global()->after(start + 2'000'000'001, [&] { trace.add("global@2s+1ns"); });
    });
    scheduler.join();
    RunLoop::main()->runUntil(deadlineNow());
    EXPECT_EQ(trace.size(), 0u);
    // Time reaches 1 s, 2 s, 2 s + 1 ns and 3 s + 1 ns, with 1, 1, 2 and 3 events in all. The
    // second step stops one nanosecond short of the global block's deadline, and the third lands
    // exactly on it.
    const std::vector<std::pair<int64_t, size_t>> steps = {{kSecond, 1}, {kSecond, 1}, {1, 2}, {kSecond, 3}};
    for (const auto& [step, expected] : steps) {
        const size_t want = expected;
        Clock::advance(step);
        // Two of the blocks run on workers, so an event may arrive a moment after the advance; the
        // loop runs until it has.
        EXPECT_TRUE(RunLoop::main()->runUntil([&] { return trace.size() == want; }, 30)) << want;
    }
    EXPECT_EQ(trace.events(), (std::vector<std::string>{"serial@1", "global@2s+1ns", "main@3"}));
}

TEST(DispatchQueue, TargetQueueSerialisesQueuesThatTargetIt) {
    auto target = DispatchQueue::createSerial("target");
    // This queue is concurrent and could run several of its blocks at once. The exclusion checked
    // here comes from the serial target, on which each of those blocks needs a turn.
    auto a = DispatchQueue::createConcurrent("a", target);
    auto b = DispatchQueue::createSerial("b");
    b->setTarget(target);
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto group = DispatchGroup::create();
    auto work = [&] {
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        // Holds for the blocks of a and b too: a queue counts as current while a block of a queue
        // targeting it runs.
        EXPECT_TRUE(target->isCurrent());
        std::this_thread::yield();
        inside.fetch_sub(1);
    };
    for (int i = 0; i < 100; ++i) {
        a->async(group, work);
        b->async(group, work);
        target->async(group, work);
    }
    ASSERT_TRUE(group->wait(deadlineAfter(30)));
    EXPECT_FALSE(overlapped);

    MisuseLog log;
    // b already targets this queue, so pointing it back at b would close a loop. The refused call
    // leaves the earlier target in place, here the global queue.
    target->setTarget(b);
    EXPECT_TRUE(log.contains("cycle"));
    EXPECT_EQ(target->target(), DispatchQueue::global());
}

// A serial queue drains its blocks several at a time on one worker; a block
// that moves the queue to another target must send every later block there.
TEST(DispatchQueue, RetargetingFromABlockAppliesToTheBlocksAfterIt) {
    auto queue = DispatchQueue::createSerial("moving");
    auto target = DispatchQueue::createSerial("new.target");
    DispatchSemaphore gate(0);
    auto group = DispatchGroup::create();
    std::atomic<int> outsideTarget{0};
    queue->async(group, [&] { gate.wait(); }); // holds the queue until all are queued
    queue->async(group, [&] { queue->setTarget(target); });
    // These 40 are queued while the old target is still in force, so the target must be looked up
    // again after the move and not fixed when a block is queued.
    for (int i = 0; i < 40; ++i)
        queue->async(group, [&] {
            if (!target->isCurrent())
                ++outsideTarget;
        });
    gate.signal();
    ASSERT_TRUE(group->wait(deadlineAfter(30)));
    EXPECT_EQ(outsideTarget, 0);
}

// A waiter that takes the unit may destroy the semaphore at once, while the
// signalling thread is still returning from signal().
TEST(DispatchSemaphore, AWaiterMayDestroyItRightAfterItsWaitReturns) {
    for (int i = 0; i < 2000; ++i) {
        auto semaphore = std::make_unique<DispatchSemaphore>(0);
        // The block takes a raw pointer on purpose: a shared owner would keep the semaphore alive
        // through signal() and remove the very case under test.
        DispatchQueue::global()->async([raw = semaphore.get()] { raw->signal(); });
        ASSERT_TRUE(semaphore->wait(deadlineAfter(30)));
        // signal() must not touch the object once its unit can be taken; 2000 rounds give the two
        // threads many chances to meet at that point.
        semaphore.reset();
    }
}

TEST(DispatchQueue, SpecificValuesFollowTheTargetChain) {
    // The key is the address, not the value, so it needs static storage to stay unique and valid.
    static const int kKey = 0;
    auto outer = DispatchQueue::createSerial("outer");
    auto inner = DispatchQueue::createSerial("inner", outer);
    outer->setSpecific(&kKey, std::make_shared<std::string>("outer value"));
    EXPECT_EQ(DispatchQueue::currentSpecific(&kKey), nullptr);
    std::string seen;
    inner->sync(
        [&] { seen = *std::static_pointer_cast<std::string>(DispatchQueue::currentSpecific(&kKey)); });
    EXPECT_EQ(seen, "outer value");
    // specific() looks at this one queue, whereas currentSpecific() went on to the target and
    // found the outer value. Once inner has its own value, the nearer one wins.
    EXPECT_EQ(inner->specific(&kKey), nullptr);
    inner->setSpecific(&kKey, std::make_shared<std::string>("inner value"));
    inner->sync(
        [&] { seen = *std::static_pointer_cast<std::string>(DispatchQueue::currentSpecific(&kKey)); });
    EXPECT_EQ(seen, "inner value");
}

TEST(DispatchOnce, RunsOnceAcrossThreadsAndRefusesRecursion) {
    DispatchOnce once;
    std::atomic<int> runs{0};
    auto group = DispatchGroup::create();
    for (int i = 0; i < 50; ++i)
        DispatchQueue::global()->async(group, [&] {
            // Returning from the call means that the block has finished, on this thread or
            // another, so all 50 callers must find it done.
            once([&] { ++runs; });
            EXPECT_TRUE(once.done());
        });
    ASSERT_TRUE(group->wait(deadlineAfter(30)));
    EXPECT_EQ(runs, 1);

    MisuseLog log;
    DispatchOnce recursive;
    // The inner call comes while the outer one is still running, so waiting for it would never
    // end. It is reported and returns, which lets the outer call complete and count as done.
    recursive([&] { recursive([] {}); });
    EXPECT_TRUE(log.contains("asked for itself"));
    EXPECT_TRUE(recursive.done());
}

TEST(DispatchQueue, BlockedPoolWorkersDoNotStarveTheWorkTheyWaitFor) {
    // More waiting blocks than the pool has threads, each waiting for a block
    // queued after all of them.
    constexpr int kWaiters = 64;
    auto semaphore = DispatchSemaphore::create(0);
    auto group = DispatchGroup::create();
    for (int i = 0; i < kWaiters; ++i)
        DispatchQueue::global()->async(group, [&] { EXPECT_TRUE(semaphore->wait(deadlineAfter(60))); });
    // One unit for each of the 64 waiters, queued behind them all. If blocked waiters held every
    // thread the pool would provide, no signal could run and the waits would last until their
    // deadline.
    for (int i = 0; i < kWaiters; ++i)
        DispatchQueue::global()->async([&] { semaphore->signal(); });
    EXPECT_TRUE(group->wait(deadlineAfter(60)));
}
