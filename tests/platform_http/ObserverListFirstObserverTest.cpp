// An observer list makes what removal waits on with its first observer. That
// first observer may come while another thread notifies through the list,
// and be removed from a third thread while its call runs: the removal still
// waits until the call has ended. Waits are bounded, so a removal that waits
// on nothing fails the test instead of hanging it.

#include "platform/http/ObserverList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using platform::http_detail::ObserverList;

TEST(ObserverListFirstObserverTest, AddedWhileAnotherThreadNotifiesAndWaitedForAtRemoval) {
    ObserverList<int> list;
    std::promise<void> entered, released;
    std::shared_future<void> release = released.get_future().share();
    std::atomic<bool> ended = false, stop = false;
    std::atomic<int> calls = 0;

    // Notifies with nothing registered until the first observer comes.
    std::thread notifier([&] {
        for (int round = 0; round < 10'000'000 && !stop; ++round) list.notify(round);
    });
    const int token = list.add([&](int) {
        if (calls++ != 0) return;
        entered.set_value();
        release.wait_for(std::chrono::seconds(10));
        ended = true;
    });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    std::atomic<bool> removing = false;
    auto removed = std::async(std::launch::async, [&] {
        removing = true;
        list.remove(token);
        return ended.load(); // the call must have ended by now
    });
    while (!removing) std::this_thread::yield();
    released.set_value();
    ASSERT_EQ(removed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(removed.get()) << "removal returned while the observer ran";
    const int heard = calls;
    stop = true;
    notifier.join();
    EXPECT_EQ(calls, heard) << "never called once removed";
}
