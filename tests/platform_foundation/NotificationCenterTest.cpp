/*
 * Pins down which observers a post reaches and when they are called. Each test builds its own
 * center, registers lambdas that record into locals by reference, posts, and compares the record
 * with an expected order or total. Observers go by token or by owner pointer, even from inside a
 * running delivery. An observer given an executor is called only when the job handed to that
 * executor runs.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;

namespace {
struct Sender : Object {};
} // namespace

TEST(NotificationCenter, DeliversByNameAndSender) {
    NotificationCenter center;
    auto a = std::make_shared<Sender>();
    auto b = std::make_shared<Sender>();
    std::vector<std::string> seen;
    center.addObserver("AudioLevel", nullptr,
                       [&](const Notification& n) { seen.push_back("any:" + n.name); });
    center.addObserver("AudioLevel", a, [&](const Notification& n) {
        seen.push_back("a:" + n.userInfo["level"].description());
    });
    center.addObserver("", b, [&](const Notification& n) { seen.push_back("b:" + n.name); });
    center.post("AudioLevel", a, Value::makeDictionary({{"level", 0.5}}));
    center.post("AudioLevel", b);
    center.post("Other", b);
    center.post("Other");
    // The first post reaches two observers in the order they were added. The last one has neither
    // a matching name nor a sender, so it adds nothing.
    EXPECT_EQ(seen, (std::vector<std::string>{"any:AudioLevel", "a:0.5", "any:AudioLevel", "b:AudioLevel",
                                              "b:Other"}));
}

TEST(NotificationCenter, RemovalByTokenAndOwner) {
    NotificationCenter center;
    int owner = 0;
    int calls = 0;
    const auto token = center.addObserver("n", nullptr, [&](const Notification&) { ++calls; });
    center.addObserver(&owner, "n", nullptr, [&](const Notification&) { calls += 10; });
    center.addObserver(&owner, "m", nullptr, [&](const Notification&) { calls += 100; });
    center.post("n");
    EXPECT_EQ(calls, 11);
    center.removeObserver(token);
    center.removeObserver(&owner, "n");
    // Dropping the owner's "n" observer leaves its "m" one, so these two posts add 0 and 100 to
    // the 11.
    center.post("n");
    center.post("m");
    EXPECT_EQ(calls, 111);
    center.removeObserver(&owner);
    center.post("m");
    EXPECT_EQ(calls, 111);
}

TEST(NotificationCenter, ChangesDuringAPostAreSafe) {
    NotificationCenter center;
    std::vector<std::string> seen;
    // Declared before the first observer because that lambda captures it by reference; the real
    // token arrives only once the second observer is added.
    NotificationCenter::Token second = 0;
    center.addObserver("n", nullptr, [&](const Notification&) {
        seen.push_back("first");
        center.removeObserver(second); // not called any more in this post
        center.addObserver("n", nullptr, [&](const Notification&) { seen.push_back("added"); });
    });
    second = center.addObserver("n", nullptr, [&](const Notification&) { seen.push_back("second"); });
    center.post("n");
    EXPECT_EQ(seen, (std::vector<std::string>{"first"}));
    seen.clear();
    center.post("n");
    // This post adds yet another observer, which again waits for the next post, so "added" appears
    // once.
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "added"}));
}

TEST(NotificationCenter, ExecutorsCarryTheDelivery) {
    NotificationCenter center;
    std::vector<std::function<void()>> queue;
    int calls = 0;
    center.addObserver(
        "n", nullptr, [&](const Notification&) { ++calls; },
        [&](std::function<void()> job) { queue.push_back(std::move(job)); });
    center.post("n");
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(queue.size(), 1u);
    queue.front()();
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, PostsFromManyThreads) {
    NotificationCenter center;
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto token = center.addObserver("n", nullptr, [&](const Notification&) { ++calls; });
                center.post("n");
                center.removeObserver(token);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // A post reaches at least its own thread's observer, giving 4 * 200 = 800, and may also reach
    // those other threads have registered just then, so no exact total holds.
    EXPECT_GE(calls.load(), 800);
}
