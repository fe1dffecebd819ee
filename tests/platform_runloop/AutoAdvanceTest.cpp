/*
 * Checks that virtual time jumps to the next deadline by itself once every participating thread
 * waits, and stands still while one is working. Each timing test holds a clock object that turns
 * this on, starts timers, queues or threads with long delays, and blocks the main thread in a
 * platform wait. It then compares the virtual time passed with the exact sum expected, so hours of
 * schedule take little real time. The last test checks the bookkeeping of waiting threads on its
 * own, without a clock.
 */
#include "Support.h"

#include "platform/runloop/Activity.h"

#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/DispatchSemaphore.h"
#include "platform/runloop/OperationQueue.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/runloop/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;
using namespace runloop_test;

namespace {

// Virtual time that moves by itself whenever everything waits.
struct AutoAdvancingClock : VirtualClock {
    // The base is built first and destroyed last, so advancing is switched on only after
    // VirtualClock is set up and switched off before it is torn down.
    AutoAdvancingClock() { Clock::setAutoAdvance(true); }
    ~AutoAdvancingClock() { Clock::setAutoAdvance(false); }
};

constexpr double kRealSafety = 20; // seconds; only reached if auto-advance failed

} // namespace

TEST(AutoAdvance, RunsAMixedTwelveHourScheduleInOrderWithoutManualSteps) {
    AutoAdvancingClock clock;
    const Deadline start = deadlineNow();
    Trace trace;
    // Integer division drops the rest: 6 hours and 1 second is 21601 s, which gives "6".
    auto hours = [&] { return std::to_string((deadlineNow() - start) / (3600 * kSecond)); };
    int beats = 0;
    auto hourly = Timer::create(3600, true, [&](Timer& timer) {
        if (++beats == 12)
            timer.invalidate();
    });
    RunLoop::main()->addTimer(hourly);
    // The extra second keeps this and the other single events off the hourly beats, so no two fall
    // due together and the order of the trace is fixed.
    DispatchQueue::main()->asyncAfter(6 * 3600 + 1, [&] { trace.add("main after " + hours()); });
    auto worker = Thread::startWithRunLoop("auto worker");
    // perform() runs the block on the worker's loop, so the timer belongs to that thread and not
    // to the main one.
    worker->runLoop()->perform([&] {
        Timer::scheduled(3 * 3600 + 1, false, [&](Timer&) { trace.add("worker timer " + hours()); });
    });
    DispatchQueue::createSerial("auto serial")->asyncAfter(9 * 3600 + 1, [&] {
        trace.add("serial after " + hours());
    });

    const auto realStart = Clock::realMonotonicNanos();
    // The limit is virtual too, an hour past the twelfth beat. That beat is the last thing due, so
    // the run ends at 12 hours and not at 13.
    EXPECT_TRUE(RunLoop::main()->runUntil([&] { return beats == 12 && trace.size() == 3; }, 13 * 3600))
        << Activity::shared().describe();
    EXPECT_LT(Clock::realMonotonicNanos() - realStart, int64_t(kRealSafety * kSecond));
    EXPECT_EQ(trace.events(), (std::vector<std::string>{"worker timer 3", "main after 6", "serial after 9"}));
    EXPECT_EQ(deadlineNow() - start, 12 * 3600 * kSecond) << "time stops at the last deadline it needed";
    worker->cancel();
    worker->join();
}

TEST(AutoAdvance, TimeHoldsStillWhileAnyWorkerIsBusy) {
    AutoAdvancingClock clock;
    std::atomic<bool> workerDone{false};
    bool sawWorkerDone = false, fired = false;
    DispatchQueue::global()->async([&] {
        // A plain sleep does not tell the platform that the thread waits, so it counts as work. If
        // time moved anyway, the one-second block would run first and find workerDone false.
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // busy, outside any platform wait
        workerDone = true;
    });
    DispatchQueue::main()->asyncAfter(1.0, [&] {
        sawWorkerDone = workerDone;
        fired = true;
    });
    EXPECT_TRUE(RunLoop::main()->runUntil([&] { return fired; }, kRealSafety))
        << Activity::shared().describe();
    EXPECT_TRUE(sawWorkerDone);
}

TEST(AutoAdvance, TimedWaitsOnTheMainThreadEndAtTheirVirtualDeadline) {
    AutoAdvancingClock clock;
    const Deadline start = deadlineNow();
    DispatchSemaphore semaphore(0);
    // Nothing signals the semaphore, so the wait can only time out. The offsets then add up: 3600,
    // plus 60 is 3660, plus 30 is 3690 seconds.
    EXPECT_FALSE(semaphore.wait(deadlineAfter(3600)));
    EXPECT_EQ(deadlineNow() - start, 3600 * kSecond);
    Thread::sleepFor(60);
    EXPECT_EQ(deadlineNow() - start, 3660 * kSecond);
    EXPECT_FALSE(RunLoop::main()->runUntil([] { return false; }, 30));
    EXPECT_EQ(deadlineNow() - start, 3690 * kSecond);
}

TEST(AutoAdvance, BlockingWaitsOfQueuesAndThreadsLetTimeMove) {
    AutoAdvancingClock clock;
    const Deadline start = deadlineNow();
    auto operations = OperationQueue::create("sleepy operations");
    // One at a time makes the sleeps add up to 3600 + 1800 = 5400 seconds; side by side they would
    // end at 3600.
    operations->setMaxConcurrentOperationCount(1);
    operations->addOperation([] { Thread::sleepFor(3600); });
    operations->addOperation([] { Thread::sleepFor(1800); });
    operations->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(deadlineNow() - start, 5400 * kSecond);

    auto serial = DispatchQueue::createSerial("sleepy serial");
    serial->async([] { Thread::sleepFor(600); });
    // The empty block runs only after the sleeping one on the same serial queue, so sync() returns
    // 600 seconds later, at 6000.
    serial->sync([] {});
    EXPECT_EQ(deadlineNow() - start, 6000 * kSecond);

    auto sleeper = Thread::create([] { Thread::sleepFor(60); }, "sleeper");
    sleeper->start();
    sleeper->join();
    EXPECT_EQ(deadlineNow() - start, 6060 * kSecond);
}

// The activity keeps the waiting threads in a list of their own: waits that
// end in any order leave exactly the others counted, and a wait begun twice
// counts once. (An activity of the test's own: the process's shared one
// also counts the waits of threads earlier tests left running.)
TEST(AutoAdvance, WaitsEndingInAnyOrderLeaveTheOthersCounted) {
    // Covers ending first the oldest, the newest and the middle entry, the last with either
    // neighbour following.
    const std::vector<std::vector<int>> endOrders = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}};
    for (const auto& order : endOrders) {
        SCOPED_TRACE(testing::Message() << "ending " << order[0] << order[1] << order[2]);
        Activity activity;
        const auto waiting = [&] {
            const std::string text = activity.describe();
            // Reads the number after "waiting ", which is 8 characters long. A missing label gives
            // -1, which the check for 0 below catches.
            const auto at = text.find("waiting ");
            return at == std::string::npos ? -1 : std::stoi(text.substr(at + 8));
        };
        const int before = waiting();
        ASSERT_EQ(before, 0);
        Activity::Waiter waiters[3];
        for (auto& waiter : waiters)
            activity.beginWait(waiter, kDistantFuture);
        activity.beginWait(waiters[1], kDistantFuture);
        EXPECT_EQ(waiting(), before + 3);
        for (size_t ended = 0; ended < order.size(); ++ended) {
            activity.endWait(waiters[order[ended]]);
            // Ending a wait twice must change nothing. For the order 1, 0, 2 the counts after each
            // pair of calls are 2, 1 and 0.
            activity.endWait(waiters[order[ended]]);
            EXPECT_EQ(waiting(), before + 2 - int(ended));
        }
    }
}
