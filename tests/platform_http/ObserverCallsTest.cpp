// Observers of task counters and progress are called with no lock held: an
// observer may hand work on the same object to another thread and wait for
// it. Every wait here is bounded, so a lock held across the call fails the
// test instead of hanging it.

#include "platform/http/ObserverList.h"
#include "platform/http/Progress.h"
#include "support/OtherThread.h"
#include "support/ServerSuite.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace platform;
using platform::http_detail::ObserverList;
using testing_support::OtherThread;
using testing_support::SessionUnderTest;

namespace {

using ObserverCallsTest = testing_support::ServerSuite;

} // namespace

TEST(ObserverListTest, AnObserverMayWaitForAnotherThreadUsingTheSameList) {
    ObserverList<int> list;
    std::vector<int> heard;
    std::atomic<int> otherThreadHeard = 0;
    std::atomic<bool> finished = false;
    OtherThread other;
    list.add([&](int value) {
        heard.push_back(value);
        if (value != 1) return;
        // Another thread adds an observer, notifies through the list and removes the observer it added.
        finished = other.runAndWait([&] {
            const int token = list.add([&](int) { ++otherThreadHeard; });
            list.notify(2);
            list.remove(token);
        });
    });
    list.notify(1);
    EXPECT_TRUE(finished);
    EXPECT_EQ(heard, (std::vector<int>{1, 2}));
    EXPECT_EQ(otherThreadHeard, 1);
}

TEST(ObserverListTest, RemovalDuringANotificationSkipsTheRemovedAndDoesNotWaitForItself) {
    ObserverList<> list;
    std::vector<std::string> calls;
    int second = 0;
    int self = 0;
    std::atomic<bool> finished = false;
    list.add([&] {
        calls.push_back("first");
        list.remove(second); // not running: removed at once, and skipped by this notification
    });
    second = list.add([&] { calls.push_back("second"); });
    self = list.add([&] {
        calls.push_back("self");
        list.remove(self); // its own call is in progress on this very thread
        finished = true;
    });
    list.notify();
    list.notify();
    EXPECT_TRUE(finished);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self", "first"}));
}

TEST_F(ObserverCallsTest, ACounterObserverMayWaitForAnotherThreadUsingTheSameTask) {
    SessionUnderTest s;
    auto task = s.session->dataTask(URLRequest(url("/bytes?n=1000")));
    std::atomic<int> waits = 0;
    std::atomic<int> finished = 0;
    OtherThread other;
    task->addCounterObserver([&](TaskCounter counter, int64_t) {
        if (counter != TaskCounter::BytesReceived || waits.exchange(1) != 0) return;
        finished = other.runAndWait([&] { task->removeCounterObserver(task->addCounterObserver([](TaskCounter, int64_t) {})); });
    });
    EXPECT_EQ(s.run(task), 0);
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(task->countOfBytesReceived(), 1000);
}

// Progress comes from the engine's pass over the transfers; the observer
// hears of it on the delegate queue, so a request of another session (the
// engine is shared) goes out and completes while it waits.
TEST_F(ObserverCallsTest, ACounterObserverMayWaitForAnotherRequestOnTheSameEngine) {
    SessionUnderTest s;
    SessionUnderTest second;
    auto task = s.session->dataTask(URLRequest(url("/bytes?n=1000")));
    auto other = second.session->dataTask(URLRequest(url("/bytes?n=10")));
    std::atomic<int> waits = 0;
    std::atomic<bool> otherCompleted = false;
    std::atomic<bool> finished = false;
    OtherThread thread;
    task->addCounterObserver([&](TaskCounter counter, int64_t) {
        if (counter != TaskCounter::BytesReceived || waits.exchange(1) != 0) return;
        finished = thread.runAndWait([&] { otherCompleted = second.run(other) == 0; });
    });
    EXPECT_EQ(s.run(task), 0);
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(otherCompleted);
    EXPECT_EQ(other->countOfBytesReceived(), 10);
    EXPECT_EQ(task->countOfBytesReceived(), 1000);
}

TEST(ProgressTest, AFractionObserverMayWaitForAnotherThreadChangingTheSameProgress) {
    Progress progress;
    progress.setTotalUnitCount(10);
    std::vector<double> heard;
    std::atomic<bool> finished = false;
    OtherThread other;
    progress.addFractionObserver([&](const Progress& changed) {
        heard.push_back(changed.fractionCompleted());
        if (heard.size() != 1) return;
        finished = other.runAndWait([&] {
            progress.removeFractionObserver(progress.addFractionObserver([](const Progress&) {}));
            progress.setCompletedUnitCount(10);
        });
    });
    progress.setCompletedUnitCount(5);
    EXPECT_TRUE(finished);
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_EQ(progress.fractionCompleted(), 1.0);
}
