/*
 * Tests a dictionary that locks internally, first from one thread and then from four at once. Keys
 * and objects are both Values, a missing key reads as nil, and storing nil under a new key adds no
 * entry.
 */
#include "CLDCore/Utility/CLDSynchronizedMutableDictionary.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using platform::Value;

namespace {

TEST(CLDSynchronizedMutableDictionary, BasicOperations) {
    CLDSynchronizedMutableDictionary map;
    EXPECT_TRUE(map.objectForKey("missing").isNil());
    EXPECT_TRUE(map.allKeys().empty());
    map.setObjectForKey(Value("first"), Value("key"));
    map.setObjectForKey(Value("second"), Value("key"));
    map.setObjectForKey(Value(1), Value(2)); // keys need not be text
    EXPECT_EQ(map.objectForKey("key"), Value("second"));
    EXPECT_EQ(map.objectForKey(Value(2)), Value(1));
    // The second store under "key" replaced the first, so two keys remain from three stores.
    EXPECT_EQ(map.allKeys().size(), 2u);
    map.removeObjectForKey("key");
    map.removeObjectForKey("never there");
    EXPECT_TRUE(map.objectForKey("key").isNil());
    map.setObjectForKey(Value(), Value("nil object")); // ignored
    EXPECT_EQ(map.allKeys(), std::vector<Value>{Value(2)});
}

TEST(CLDSynchronizedMutableDictionary, ConcurrentUse) {
    CLDSynchronizedMutableDictionary map;
    constexpr int kThreads = 4, kOperations = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kOperations; ++i) {
                // Thread and index make this key unique, so no other thread can change it between
                // the store and the read below.
                const Value own = "t" + std::to_string(t) + "-" + std::to_string(i);
                map.setObjectForKey(Value(i), own);
                map.setObjectForKey(Value(t), Value("shared"));
                EXPECT_EQ(map.objectForKey(own), Value(i));
                if (i % 2)
                    map.removeObjectForKey(own);
                if (i % 10 == 0)
                    map.allKeys();
            }
        });
    for (auto& t : threads)
        t.join();
    const auto keys = map.allKeys();
    // Each thread removes its 100 odd-numbered keys and leaves 100, which makes 4 * 100 plus
    // "shared", or 401.
    EXPECT_EQ(keys.size(), 1u + kThreads * kOperations / 2);
    // Which thread wrote last is not fixed, but the value must be one of the thread numbers 0 to
    // 3.
    const Value last = map.objectForKey("shared");
    EXPECT_TRUE(last.isInteger());
    EXPECT_LT(last.integerValue(), kThreads);
}

} // namespace
