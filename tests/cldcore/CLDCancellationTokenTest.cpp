#include <type_traits>
#include "CLDCore/Utility/CLDCancellationToken.h"
#include "CLDCore/Utility/CLDTask.h"

#include "platform/foundation/Clock.h"
#include "platform/runloop/Deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using platform::Value;

namespace {

void expectRaises(const std::function<void()>& operation, const std::string& name,
                  const std::string& reason) {
    try {
        operation();
        ADD_FAILURE() << "expected " << name;
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), name);
        EXPECT_EQ(e.reason(), reason);
    }
}

TEST(CLDCancellationToken, CancelNotifiesRegisteredObserversOnce) {
    CLDCancellationTokenSource source;
    std::vector<int> calls;
    auto first = source.token()->registerCancellationObserverWithBlock([&] { calls.push_back(1); });
    auto second = source.token()->registerCancellationObserverWithBlock([&] { calls.push_back(2); });
    auto removed = source.token()->registerCancellationObserverWithBlock([&] { calls.push_back(3); });
    removed->dispose();
    EXPECT_FALSE(source.isCancellationRequested());
    source.cancel();
    source.cancel();
    EXPECT_TRUE(source.isCancellationRequested());
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    // Registering after cancellation gives an observer that is never called.
    source.token()->registerCancellationObserverWithBlock([&] { calls.push_back(4); });
    source.cancel();
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

TEST(CLDCancellationToken, EachMadeSourceCancelsOnlyItsOwnToken) {
    const auto first = CLDCancellationTokenSource::cancellationTokenSource();
    const auto second = CLDCancellationTokenSource::cancellationTokenSource();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->token(), second->token());
    first->cancel();
    EXPECT_TRUE(first->token()->isCancellationRequested());
    EXPECT_FALSE(second->token()->isCancellationRequested());
}

TEST(CLDCancellationToken, ObserversMayUseTheTokenAndTheirRegistration) {
    CLDCancellationTokenSource source;
    bool sawRequested = false;
    CLDCancellationTokenRegistrationPtr registration;
    registration = source.token()->registerCancellationObserverWithBlock([&] {
        sawRequested = source.token()->isCancellationRequested();
        registration->dispose();
    });
    source.cancel();
    EXPECT_TRUE(sawRequested);
    EXPECT_TRUE(registration->isDisposed());
}

// The observer runs with the registration's lock let go: work it hands to
// another thread that reads the registration, and waits for, goes ahead;
// a dispose from another thread still returns only once the observer has.
// Were the lock held across the observer, the reader would wait on it for
// good: the observer then gives up on it after a generous bound and leaves
// it behind (no future whose destructor would wait for it), so the test
// fails in its own time instead of hanging until the suite's time-out.
TEST(CLDCancellationToken, AnObserverMayWaitOnAThreadThatUsesItsRegistration) {
    CLDCancellationTokenSource source;
    CLDCancellationTokenRegistrationPtr registration;
    bool readElsewhere = false;
    std::atomic<bool> observerReturned{false};
    std::thread disposer;
    std::atomic<bool> disposeReturnedAfterObserver{false};
    registration = source.token()->registerCancellationObserverWithBlock([&] {
        auto answer = std::make_shared<std::promise<bool>>();
        auto read = answer->get_future();
        std::thread reader([answer, registration] { answer->set_value(registration->isDisposed()); });
        const bool answered = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (answered)
            reader.join();
        else
            reader.detach(); // stuck on the lock: left behind, holding only what it shares
        readElsewhere = answered && !read.get();
        std::promise<void> started;
        disposer = std::thread([&] {
            started.set_value();
            registration->dispose();
            disposeReturnedAfterObserver = observerReturned.load();
        });
        started.get_future().wait();
        observerReturned = true;
    });
    source.cancel();
    disposer.join();
    EXPECT_TRUE(readElsewhere);
    EXPECT_TRUE(registration->isDisposed());
    EXPECT_TRUE(disposeReturnedAfterObserver) << "dispose waits for a running observer";
}

TEST(CLDCancellationToken, DisposalRefusesFurtherUse) {
    CLDCancellationTokenSource source;
    int calls = 0;
    auto a = source.token()->registerCancellationObserverWithBlock([&] { ++calls; });
    auto b = source.token()->registerCancellationObserverWithBlock([&] { ++calls; });
    source.dispose();
    EXPECT_TRUE(a->isDisposed());
    EXPECT_TRUE(b->isDisposed());
    a->notifyDelegate(); // its observer is gone
    EXPECT_EQ(calls, 0);
    const std::string kName = "NSInternalInconsistencyException", kReason = "Object already disposed";
    const std::function<void()> refused[] = {
        [&] { source.isCancellationRequested(); },
        [&] { source.cancel(); },
        [&] { source.cancelAfterDelay(10); },
        [&] { source.token()->unregisterRegistration(a); },
    };
    for (const auto& operation : refused)
        expectRaises(operation, kName, kReason);
    source.dispose(); // a second dispose does nothing
    source.token()->registerCancellationObserverWithBlock([] {});
    b->dispose();
}

TEST(CLDCancellationToken, DelayArgumentRules) {
    CLDCancellationTokenSource source;
    expectRaises([&] { source.cancelAfterDelay(-2); }, "NSInvalidArgumentException", "Delay must be >= -1");
    source.cancelAfterDelay(-1); // only withdraws
    EXPECT_FALSE(source.isCancellationRequested());
    int calls = 0;
    source.token()->registerCancellationObserverWithBlock([&] { ++calls; });
    source.cancelAfterDelay(0); // at once
    EXPECT_TRUE(source.isCancellationRequested());
    EXPECT_EQ(calls, 1);
}

// Delayed cancellation and delayed tasks on the virtual clock.
class VirtualClockTest : public testing::Test {
protected:
    static constexpr int64_t kMilli = 1'000'000;
    void SetUp() override {
        platform::Clock::useVirtual();
        start_ = platform::deadlineNow();
    }
    void TearDown() override { platform::Clock::useReal(); }

    // Waits (in real time, bounded) for a cancellation and tells the virtual
    // time at which its observer ran, in milliseconds after the start.
    struct CancellationProbe {
        std::mutex lock;
        std::condition_variable changed;
        int64_t firedAt = -1;
        int calls = 0;
        int64_t waitMillis(int64_t start) {
            std::unique_lock guard(lock);
            changed.wait_for(guard, std::chrono::seconds(20), [&] { return calls > 0; });
            return firedAt < 0 ? -1 : (firedAt - start) / kMilli;
        }
    };
    void observe(CLDCancellationTokenSource& source, CancellationProbe& probe) {
        source.token()->registerCancellationObserverWithBlock([&probe] {
            std::lock_guard guard(probe.lock);
            probe.firedAt = platform::deadlineNow();
            ++probe.calls;
            probe.changed.notify_all();
        });
    }

    platform::Deadline start_ = 0;
};

TEST_F(VirtualClockTest, DelayedCancellationFiresFromAnyThread) {
    CLDCancellationTokenSource source;
    CancellationProbe probe;
    observe(source, probe);
    // Scheduled from a plain thread that never runs a run loop.
    std::thread([&] { source.cancelAfterDelay(250); }).join();
    platform::Clock::advance(100 * kMilli);
    platform::Clock::advance(150 * kMilli);
    EXPECT_EQ(probe.waitMillis(start_), 250);
    EXPECT_EQ(probe.calls, 1);
}

TEST_F(VirtualClockTest, LaterScheduleReplacesAndMinusOneWithdraws) {
    CLDCancellationTokenSource source;
    CancellationProbe probe;
    observe(source, probe);
    source.cancelAfterDelay(100);
    source.cancelAfterDelay(300); // replaces the 100 ms schedule
    platform::Clock::advance(200 * kMilli);
    source.cancelAfterDelay(-1); // withdraws the 300 ms schedule
    platform::Clock::advance(200 * kMilli);
    source.cancelAfterDelay(50);
    platform::Clock::advance(50 * kMilli);
    EXPECT_EQ(probe.waitMillis(start_), 450);
    EXPECT_EQ(probe.calls, 1);
}

TEST_F(VirtualClockTest, DisposalWithdrawsADelayedCancellation) {
    std::atomic<bool> fired{false};
    {
        CLDCancellationTokenSource source;
        source.token()->registerCancellationObserverWithBlock([&] { fired = true; });
        source.cancelAfterDelay(100);
        source.dispose();
        platform::Clock::advance(200 * kMilli);
    }
    // A token released before its schedule comes due is not kept alive by it.
    std::weak_ptr<CLDCancellationToken> weak;
    {
        CLDCancellationTokenSource released;
        weak = released.token();
        released.cancelAfterDelay(100);
    }
    EXPECT_TRUE(weak.expired());
    // Let both schedules run their course: a task delayed past them completes
    // after they have been handled on the same timer.
    auto after = CLDTask::taskWithDelay(300);
    platform::Clock::advance(300 * kMilli);
    after->waitUntilFinished();
    EXPECT_FALSE(fired);
}

TEST_F(VirtualClockTest, DelayedTasks) {
    auto plain = CLDTask::taskWithDelay(500);
    CLDCancellationTokenSource cancelledLater;
    auto watched = CLDTask::taskWithDelay(500, cancelledLater.token());
    CLDCancellationTokenSource cancelledBefore;
    cancelledBefore.cancel();
    EXPECT_TRUE(CLDTask::taskWithDelay(500, cancelledBefore.token())->isCancelled());

    EXPECT_FALSE(plain->isCompleted());
    cancelledLater.cancel(); // consulted only when the delay ends
    EXPECT_FALSE(watched->isCompleted());
    platform::Clock::advance(500 * kMilli);
    plain->waitUntilFinished();
    watched->waitUntilFinished();
    EXPECT_EQ(plain->result(), Value());
    EXPECT_FALSE(plain->isCancelled());
    EXPECT_TRUE(watched->isCancelled());
}

} // namespace

// Only a source makes a token, so that a shared pointer always owns it.
static_assert(!std::is_default_constructible_v<CLDCancellationToken>);
