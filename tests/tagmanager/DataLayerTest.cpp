// The data layer: deep merges, reads by dotted key, listeners and their
// pushes, lifetimes and the restore of saved values.

#include "RecordingLogger.h"
#include "support/ThreadState.h"
#include "TagManager/DataLayer/TAGDataLayer.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/JSON.h"
#include "tagmanager/ValueBuilders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <numeric>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace {

using platform::Value;

class FunctionListener : public TAGDataLayerListener {
public:
    explicit FunctionListener(std::function<void(const Value&)> onChange) : onChange_(std::move(onChange)) {}
    void changed(const Value& update) override { onChange_(update); }

private:
    std::function<void(const Value&)> onChange_;
};

// A store that records saves and delivers its saved pairs when the test says so, on a thread of its own.
class ControlledStore : public TAGDataLayerPersistentStore {
public:
    void saveKeyValues(const std::vector<TAGKeyValue>& pairs, uint64_t lifetime) override {
        std::lock_guard guard(lock);
        saved.push_back({pairs, lifetime});
    }
    void loadSaved(std::function<void(std::vector<TAGKeyValue>)> onLoaded) override {
        std::lock_guard guard(lock);
        deliver = std::move(onLoaded);
    }
    void clearKeysWithPrefix(const std::string& prefix) override {
        std::lock_guard guard(lock);
        cleared.push_back(prefix);
    }
    std::thread deliverOnThread(std::vector<TAGKeyValue> pairs) {
        std::function<void(std::vector<TAGKeyValue>)> callback;
        {
            std::lock_guard guard(lock);
            callback = std::move(deliver);
        }
        return std::thread([callback, pairs] { callback(pairs); });
    }

    std::mutex lock;
    std::function<void(std::vector<TAGKeyValue>)> deliver;
    std::vector<std::pair<std::vector<TAGKeyValue>, uint64_t>> saved;
    std::vector<std::string> cleared;
};

TEST(DataLayerTest, KeyExpansion) {
    EXPECT_EQ(TAGDataLayer::expandKey("a.b.c", Value("v")), jsonValue(R"({"a":{"b":{"c":"v"}}})"));
    EXPECT_EQ(TAGDataLayer::expandKey("key", Value(1)), jsonValue(R"({"key":1})"));
    EXPECT_EQ(TAGDataLayer::expandKey("a..b", Value(1)), jsonValue(R"({"a":{"":{"b":1}}})"));
}

TEST(DataLayerTest, MergesAsSpecified) {
    struct Case {
        const char* name;
        std::vector<const char*> pushes;
        const char* key;
        const char* expected; // JSON, or nullptr for no value
    } cases[] = {
        {"dotted top-level key", {R"({"a.b":1})"}, "a", R"({"b":1})"},
        {"dotted read", {R"({"a.b":1})"}, "a.b", "1"},
        {"read through a number", {R"({"a.b":1})"}, "a.b.c", nullptr},
        {"list merge keeps the tail", {R"({"list":[1,2,3]})", R"({"list":[9]})"}, "list", "[9,2,3]"},
        {"map replaced by number", {R"({"a":{"b":1}})", R"({"a":5})"}, "a", "5"},
        {"number replaced by fresh map", {R"({"a":{"b":1}})", R"({"a":5})", R"({"a":{"c":2}})"}, "a", R"({"c":2})"},
        {"maps merge deeply", {R"({"a":{"b":1}})", R"({"a":{"c":{"d":2}}})"}, "a", R"({"b":1,"c":{"d":2}})"},
        {"list of maps", {R"({"l":[{"x":1}]})", R"({"l":[{"y":2}]})"}, "l", R"([{"x":1,"y":2}])"},
        {"null stops the walk", {R"({"a":null})"}, "a.b", "null"},
    };
    for (const auto& c : cases) {
        auto dataLayer = TAGDataLayer::create();
        for (const char* push : c.pushes) dataLayer->push(jsonValue(push));
        Value got = dataLayer->get(c.key);
        if (c.expected)
            EXPECT_EQ(got, jsonValue(c.expected)) << c.name << ": " << got;
        else
            EXPECT_TRUE(got.isNil()) << c.name << ": " << got;
    }
}

TEST(DataLayerTest, NotPresentMarkerLeavesListElementsAlone) {
    auto dataLayer = TAGDataLayer::create();
    dataLayer->push(jsonValue(R"({"list":[1]})"));
    auto update = Value::makeDictionary(
        {{Value("list"), Value::makeArray({TAGDataLayer::objectNotPresent(), Value(5)})}});
    dataLayer->push(update);
    EXPECT_EQ(dataLayer->get("list"), jsonValue("[1,5]"));

    auto empty = TAGDataLayer::create();
    empty->push(update);
    EXPECT_EQ(empty->get("list"), jsonValue("[null,5]"));
}

TEST(DataLayerTest, ReadersAndPushersShareNoContainers) {
    auto dataLayer = TAGDataLayer::create();
    Value pushed = jsonValue(R"({"m":{"k":[1]}})");
    dataLayer->push(pushed);
    pushed.get(Value("m")).set(Value("k"), Value("changed by the caller"));
    Value read = dataLayer->get("m");
    read.set(Value("k"), Value("changed by a reader"));
    EXPECT_EQ(dataLayer->get("m"), jsonValue(R"({"k":[1]})"));
}

TEST(DataLayerTest, ListenersHearUpdatesAsPushedAndTheirPushesAreQueued) {
    auto dataLayer = TAGDataLayer::create();
    std::vector<Value> heard;
    auto listener = std::make_shared<FunctionListener>([&](const Value& update) {
        heard.push_back(update);
        if (update.contains(Value("event"))) {
            // Queued, merged after this update and its listeners are done.
            dataLayer->push(jsonValue(R"({"reaction":1})"));
            EXPECT_TRUE(dataLayer->get("reaction").isNil());
        }
    });
    dataLayer->registerListener(listener);
    dataLayer->push(jsonValue(R"({"event":"e","a.b":2})"));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], jsonValue(R"({"event":"e","a.b":2})"));
    EXPECT_EQ(heard[1], jsonValue(R"({"reaction":1})"));
    EXPECT_EQ(dataLayer->get("reaction"), Value(1));

    dataLayer->unregisterListener(listener);
    dataLayer->push(jsonValue(R"({"x":1})"));
    EXPECT_EQ(heard.size(), 2u);
}

// A listener runs with no lock of the data layer held: it may start work on
// another thread that pushes, runs a block in the turn and reads, and wait
// for it. What that thread hands over is merged and heard in order, after the
// update in progress, before the first push returns.
TEST(DataLayerTest, AListenerMayWaitForAnotherThreadThatUsesTheDataLayer) {
    auto dataLayer = TAGDataLayer::create();
    std::vector<Value> heard;
    std::vector<std::string> ran;
    bool finished = false;
    dataLayer->registerListener(std::make_shared<FunctionListener>([&](const Value& update) {
        heard.push_back(update);
        ran.push_back("heard " + update.description());
        if (!update.contains(Value("start"))) return;
        auto done = std::make_shared<std::promise<Value>>();
        std::future<Value> seen = done->get_future();
        // Detached and bounded only so that a lock held around the listener fails the test instead of hanging it.
        std::thread([dataLayer, done, &ran] {
            dataLayer->push(jsonValue(R"({"helper":1})"));
            dataLayer->runWhilePushing([&ran] { ran.push_back("block"); });
            done->set_value(dataLayer->get("start"));
        }).detach();
        finished = seen.wait_for(std::chrono::seconds(30)) == std::future_status::ready && seen.get() == Value(1);
    }));
    dataLayer->push(jsonValue(R"({"start":1})"));
    EXPECT_TRUE(finished);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1], jsonValue(R"({"helper":1})"));
    EXPECT_EQ(ran.back(), "block");
    EXPECT_EQ(dataLayer->get("helper"), Value(1));
}

size_t loopErrors(const RecordingLogger& logger) {
    const auto lines = logger.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("error: Seems like an infinite loop of pushing to the data layer?", 0) == 0;
    });
}

// A listener that pushes once more for each update it hears of its own chain,
// up to `chain` pushes: pushes nested up to the bound are merged and heard,
// the one past it is dropped and logged, and the push that set it off returns
// normally either way.
TEST(DataLayerTest, ListenerPushChainsAreBoundedByDepth) {
    constexpr int bound = TAGDataLayer::kMaximumPushDepth;
    for (int chain : {bound - 1, bound, bound + 1}) {
        LogRecording log;
        auto dataLayer = TAGDataLayer::create();
        int heard = 0;
        dataLayer->registerListener(std::make_shared<FunctionListener>([&](const Value& update) {
            ++heard;
            const Value n = update.get(Value("n"));
            if (n.isNil()) return;
            const int64_t depth = n.integerValue();
            if (depth < chain) dataLayer->push(Value::makeDictionary({{"n", depth + 1}}));
        }));
        EXPECT_NO_THROW(dataLayer->push(jsonValue(R"({"n":0})"))) << chain;
        const int merged = std::min(chain, bound);
        EXPECT_EQ(heard, merged + 1) << chain;
        EXPECT_EQ(dataLayer->get("n"), Value(int64_t(merged))) << chain;
        EXPECT_EQ(loopErrors(*log), chain > bound ? 1u : 0u) << chain;
        // The turn ended cleanly: the next push, from another thread, is merged and heard.
        std::thread([&] { dataLayer->push(jsonValue(R"({"next":1})")); }).join();
        EXPECT_EQ(dataLayer->get("next"), Value(1)) << chain;
        EXPECT_EQ(heard, merged + 2) << chain;
    }
}

// Eight threads push while a listener answers every update it hears with a
// push of its own (one level deep, no loop), and one thread's update sets off
// a real loop: whichever thread's turn hears them, nothing is thrown, every
// update but the loop's last is heard, each thread's updates are heard in the
// order it pushed them, and the loop alone is cut, once, at the bound.
TEST(DataLayerTest, EightPushingThreadsAndAListenerThatPushesBack) {
    constexpr int threads = 8;
    constexpr int perThread = 2000;
    LogRecording log;
    auto dataLayer = TAGDataLayer::create();
    // Touched only in the turn, which runs one update at a time.
    std::vector<std::vector<int64_t>> heardFrom(threads), echoedFrom(threads);
    int64_t loopHeard = 0;
    dataLayer->registerListener(std::make_shared<FunctionListener>([&](const Value& update) {
        if (const Value loop = update.get(Value("loop")); !loop.isNil()) {
            ++loopHeard;
            dataLayer->push(Value::makeDictionary({{"loop", loop.integerValue() + 1}}));
        } else if (const Value echo = update.get(Value("echo")); !echo.isNil()) {
            echoedFrom[echo.get(Value("t")).integerValue()].push_back(echo.get(Value("k")).integerValue());
        } else {
            heardFrom[update.get(Value("t")).integerValue()].push_back(update.get(Value("k")).integerValue());
            dataLayer->push(Value::makeDictionary({{"echo", update}}));
        }
    }));
    std::atomic<int> thrown = 0;
    std::vector<std::thread> pushers;
    for (int t = 0; t < threads; ++t) {
        pushers.emplace_back([&, t] {
            for (int64_t k = 0; k < perThread; ++k) {
                try {
                    if (t == 0 && k == perThread / 2) dataLayer->push(jsonValue(R"({"loop":0})"));
                    dataLayer->push(Value::makeDictionary({{"t", int64_t(t)}, {"k", k}}));
                } catch (...) {
                    ++thrown;
                }
            }
        });
    }
    for (auto& pusher : pushers) pusher.join();
    EXPECT_EQ(thrown, 0);
    std::vector<int64_t> inOrder(perThread);
    std::iota(inOrder.begin(), inOrder.end(), 0);
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(heardFrom[t], inOrder) << "thread " << t;
        EXPECT_EQ(echoedFrom[t], inOrder) << "thread " << t;
    }
    EXPECT_EQ(loopHeard, TAGDataLayer::kMaximumPushDepth + 1);
    EXPECT_EQ(loopErrors(*log), 1u);
}

// A listener's exception is the listener's: the other listeners still hear
// the update, the thread whose push the turn runs on sees nothing, and what
// was queued behind it is merged in the same turn.
TEST(DataLayerTest, AListenersExceptionStaysWithTheListener) {
    LogRecording log;
    auto dataLayer = TAGDataLayer::create();
    int othersHeard = 0;
    dataLayer->registerListener(std::make_shared<FunctionListener>([&](const Value& update) {
        if (update.contains(Value("throw"))) {
            dataLayer->push(jsonValue(R"({"queued":1})"));
            platform::Exception::raise("ListenerFault", "thrown by a listener");
        }
    }));
    dataLayer->registerListener(std::make_shared<FunctionListener>([&](const Value&) { ++othersHeard; }));
    EXPECT_NO_THROW(dataLayer->push(jsonValue(R"({"throw":1})")));
    EXPECT_EQ(othersHeard, 2);
    EXPECT_EQ(dataLayer->get("queued"), Value(1));
    EXPECT_TRUE(log->contains("error: A data-layer listener threw: thrown by a listener"));

    dataLayer->runWhilePushing([] { throw std::runtime_error("thrown by a block"); });
    EXPECT_TRUE(log->contains("error: A data-layer block threw: thrown by a block"));
    dataLayer->push(jsonValue(R"({"after":1})"));
    EXPECT_EQ(othersHeard, 3);
}

TEST(DataLayerTest, LifetimeParsing) {
    LogRecording log;
    struct Case {
        const char* text;
        std::optional<uint64_t> milliseconds;
    } cases[] = {
        {"250", 250},
        {"30 s", 30000},
        {"2m", 120000},
        {"1h", 3600000},
        {"3d", 259200000},
        {"0d", std::nullopt},
        {"-5s", std::nullopt},
        {" 5s", std::nullopt},
        {"5w", std::nullopt},
        {"s", std::nullopt},
        // Saturates instead of overflowing.
        {"9223372036854775807d", UINT64_MAX},
        {"99999999999999999999999h", UINT64_MAX},
        {"213503982334d", 213503982334ull * 86400000ull},
    };
    for (const auto& c : cases) EXPECT_EQ(TAGDataLayer::parseLifetime(c.text), c.milliseconds) << c.text;
    EXPECT_TRUE(log->contains("warning: non-positive lifetime: 0d"));
    EXPECT_TRUE(log->contains("info: unknown lifetime: -5s"));
}

TEST(DataLayerTest, UpdatesWithALifetimeAreSavedFlattened) {
    auto store = std::make_shared<ControlledStore>();
    auto dataLayer = TAGDataLayer::create(store);
    store->deliverOnThread({}).join();
    dataLayer->push(jsonValue(R"({"x":1,"m":{"y":[1,2]},"tm":{"lifetime":"1h","other":2}})"));
    dataLayer->push(jsonValue(R"({"unsaved":1})"));
    dataLayer->push(jsonValue(R"({"bad":1,"tm":{"lifetime":"soon"}})"));
    dataLayer->pushValue(Value(60000), "tm.lifetime");
    ASSERT_EQ(store->saved.size(), 2u);
    EXPECT_EQ(store->saved[0].second, 3600000u);
    std::vector<TAGKeyValue> expected{{"m.y", jsonValue("[1,2]")}, {"tm.other", Value(2)}, {"x", Value(1)}};
    EXPECT_EQ(store->saved[0].first, expected);
    EXPECT_EQ(store->saved[1].second, 60000u);
    EXPECT_TRUE(store->saved[1].first.empty());
    EXPECT_EQ(dataLayer->get("bad"), Value(1)); // merged though not saved

    dataLayer->clearPersistentKeysWithPrefix("m.y");
    EXPECT_TRUE(dataLayer->get("m.y").isNull());
    EXPECT_EQ(store->cleared, std::vector<std::string>{"m.y"});
}

TEST(DataLayerTest, PushesWaitForTheRestoreAndRestoredListenersDoNotDeadlock) {
    auto store = std::make_shared<ControlledStore>();
    auto dataLayer = TAGDataLayer::create(store);
    EXPECT_FALSE(dataLayer->persistentStoreLoaded());
    // A listener that pushes while the saved values are being restored.
    dataLayer->registerListener(std::make_shared<FunctionListener>([&](const Value& update) {
        if (update.contains(Value("saved"))) dataLayer->push(jsonValue(R"({"seen":true})"));
    }));
    std::atomic<bool> pushed = false;
    std::atomic<pid_t> pusher = 0;
    std::thread waiting([&] {
        pusher = ::gettid();
        dataLayer->push(jsonValue(R"({"later":1})"));
        pushed = true;
    });
    // Blocked until the restore is done: seen asleep before the push returns.
    EXPECT_TRUE(testsupport::asleepBefore(pusher, [&] { return pushed.load(); }));
    store->deliverOnThread({{"saved.a", Value(1)}, {"saved.b", Value("x")}}).join();
    waiting.join();
    EXPECT_TRUE(dataLayer->persistentStoreLoaded());
    EXPECT_EQ(dataLayer->get("saved"), jsonValue(R"({"a":1,"b":"x"})"));
    EXPECT_EQ(dataLayer->get("seen"), Value(true));
    EXPECT_EQ(dataLayer->get("later"), Value(1));
    EXPECT_TRUE(store->saved.empty()); // restored pairs are not saved again
}

TEST(DataLayerTest, WithoutAStoreTheDataLayerIsReadyAtOnce) {
    auto dataLayer = TAGDataLayer::create();
    EXPECT_TRUE(dataLayer->persistentStoreLoaded());
    dataLayer->pushValue(Value("v"), "a.b");
    EXPECT_EQ(dataLayer->get("a.b"), Value("v"));
}

TEST(DataLayerTest, PushesFromSeveralThreadsWhileOthersRead) {
    auto dataLayer = TAGDataLayer::create();
    std::atomic<int> heard = 0;
    dataLayer->registerListener(std::make_shared<FunctionListener>([&](const Value&) { ++heard; }));
    auto pusher = [&](const char* key) {
        for (int i = 0; i < 200; ++i)
            dataLayer->push(Value::makeDictionary({{Value(key), Value::makeArray({Value(i), Value(i)})}}));
    };
    std::atomic<bool> done = false;
    std::thread reader([&] {
        while (!done) (void)dataLayer->get("a").count();
    });
    std::thread first(pusher, "a"), second(pusher, "b");
    first.join();
    second.join();
    done = true;
    reader.join();
    EXPECT_EQ(heard, 400);
    EXPECT_EQ(dataLayer->get("a"), jsonValue("[199,199]"));
    EXPECT_EQ(dataLayer->get("b"), jsonValue("[199,199]"));
}

TEST(DataLayerTest, KeyValuePairsCompareByKeyAndValue) {
    EXPECT_EQ((TAGKeyValue{"k", Value(1)}), (TAGKeyValue{"k", Value(1)}));
    EXPECT_NE((TAGKeyValue{"k", Value(1)}), (TAGKeyValue{"k", Value(2)}));
    EXPECT_NE((TAGKeyValue{"k", Value(1)}), (TAGKeyValue{"j", Value(1)}));
}

} // namespace
