/*
 * Tests an in-memory cache whose entries carry a cost and a date of last use, and which drops
 * entries by cost, date, age or application signal. Time is moved with advanceSeconds(), so the
 * order and age of entries follow from the steps of each test. Work on the cache is queued, and
 * keysOf() waits for its enumeration, so calling it also shows that earlier changes have taken
 * effect. Callbacks arrive on the cache's queue, and the tests wait for them with a Latch.
 */
#include "CLDCore/ObjectCache/CLDMemoryCache.h"
#include "cldcore/CacheTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/DispatchQueue.h"

#include <atomic>
#include <set>

using platform::Date;
using platform::Value;

namespace {

// The block fills a local set by reference, which requires enumerateObjects() to finish before it
// returns. A set also makes the result independent of the order of enumeration.
std::set<std::string> keysOf(CLDMemoryCache& cache) {
    std::set<std::string> keys;
    cache.enumerateObjects(
        [&keys](const CLDMemoryCache::Ptr&, const std::string& key, const Value&) { keys.insert(key); });
    return keys;
}

} // namespace

using MemoryCacheTest = CacheTest;

TEST_F(MemoryCacheTest, CostsAreReplacedAndBoundedOldestFirst) {
    auto cache = CLDMemoryCache::create();
    cache->setObject("x", "a", 5);
    // The second cost replaces the first: the total is 7, not 12.
    cache->setObject("y", "a", 7);
    EXPECT_EQ(cache->totalCost(), 7u);
    EXPECT_EQ(cache->objectForKey("a"), Value("y"));

    auto bounded = CLDMemoryCache::create();
    bounded->setCostLimit(10);
    // With a limit of 10, a and b fit at 8. Adding c makes 12, so a, the oldest, goes and 8
    // remains.
    for (const char* key : {"a", "b", "c"}) {
        bounded->setObject(key, key, 4);
        // Gives each entry a date of its own; with equal dates "oldest" would not be defined.
        advanceSeconds(1);
    }
    EXPECT_EQ(keysOf(*bounded), (std::set<std::string>{"b", "c"}));
    EXPECT_EQ(bounded->totalCost(), 8u);
}

TEST_F(MemoryCacheTest, TrimsByCostByDateAndByAge) {
    struct Case {
        const char* what;
        std::function<void(CLDMemoryCache&)> trim;
        std::set<std::string> kept;
    };
    // Costs are a 2, b 5 and c 3, 10 in all. trimToCost(6) drops b and stops at 5, while
    // trimToCostByDate(6) drops a, is still at 8, drops b and stops at 3. The cut 1.5 s back falls
    // between a, set 2 s ago, and b, set 1 s ago. The distant past empties the cache although no
    // entry is that old, and no date changes nothing.
    const Case cases[] = {
        {"most expensive first", [](CLDMemoryCache& c) { c.trimToCost(6); }, {"a", "c"}},
        {"oldest first", [](CLDMemoryCache& c) { c.trimToCostByDate(6); }, {"c"}},
        {"within the bound already", [](CLDMemoryCache& c) { c.trimToCost(100); }, {"a", "b", "c"}},
        {"by date",
         [](CLDMemoryCache& c) { c.trimToDate(Date::now().addingTimeInterval(-1.5)); },
         {"b", "c"}},
        {"the distant past", [](CLDMemoryCache& c) { c.trimToDate(Date::distantPast()); }, {}},
        {"no date", [](CLDMemoryCache& c) { c.trimToDate(std::nullopt); }, {"a", "b", "c"}},
        {"everything", [](CLDMemoryCache& c) { c.removeAllObjects(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto cache = CLDMemoryCache::create();
        cache->setObject(1, "a", 2); // oldest, cheapest
        advanceSeconds(1);
        cache->setObject(2, "b", 5);
        advanceSeconds(1);
        cache->setObject(3, "c", 3);
        c.trim(*cache);
        EXPECT_EQ(keysOf(*cache), c.kept);
        // The expected total is rebuilt from the kept keys, for example 2 + 3 = 5 for a and c, so
        // a removal that forgot to lower the total would fail.
        uint64_t total = 0;
        for (const auto& key : c.kept)
            total += key == "a" ? 2 : key == "b" ? 5 : 3;
        EXPECT_EQ(cache->totalCost(), total);
    }
}

TEST_F(MemoryCacheTest, ALookupRefreshesTheEntry) {
    auto cache = CLDMemoryCache::create();
    cache->setObject(1, "old");
    advanceSeconds(10);
    cache->setObject(2, "new");
    advanceSeconds(10);
    // At 20 s the lookup moves "old" from 0 s to 20 s. The trim cuts at 15 s, so "new", last used
    // at 10 s, is the one to go.
    EXPECT_EQ(cache->objectForKey("old"), Value(1));
    EXPECT_TRUE(cache->objectForKey("missing").isNil());
    // The date refresh is an exclusive task queued behind the lookup; the
    // trim below is queued after it.
    cache->trimToDate(Date::now().addingTimeInterval(-5));
    EXPECT_EQ(keysOf(*cache), (std::set<std::string>{"old"}));
}

TEST_F(MemoryCacheTest, AgeLimitRemovesEntriesAsTimePasses) {
    auto cache = CLDMemoryCache::create();
    Latch removed;
    // Counts down for "first" alone, so the removal of another entry cannot end the wait early.
    cache->setBlock(CLDMemoryCache::Slot::DidRemove,
                    [&removed](const CLDMemoryCache::Ptr&, const std::string& key, const Value&) {
                        if (key == "first")
                            removed.countDown();
                    });
    cache->setObject(1, "first");
    advanceSeconds(1);
    cache->setAgeLimit(10);
    keysOf(*cache); // the limit is in place (its chain next runs at 11 s)
    advanceSeconds(5);
    // Set at 6 s, after the 1 s cut used by the run at 11 s, so it outlives "first", which was set
    // at 0 s.
    cache->setObject(2, "second");
    advanceSeconds(6); // the chain runs at 11 s and removes what was last used before 1 s
    EXPECT_TRUE(removed.wait());
    EXPECT_EQ(keysOf(*cache), (std::set<std::string>{"second"}));
    cache->setAgeLimit(0);
}

TEST_F(MemoryCacheTest, ApplicationSignalsEmptyTheCacheWhenAsked) {
    for (bool empties : {true, false}) {
        SCOPED_TRACE(empties);
        auto cache = CLDMemoryCache::create();
        cache->removeAllObjectsOnMemoryWarning = empties;
        cache->removeAllObjectsOnEnteringBackground = empties;
        // Expects both signals to reach their blocks in both passes: the flags decide whether the
        // cache is emptied, not whether the blocks are told.
        Latch told(2);
        cache->setBlock(CLDMemoryCache::CacheSlot::DidReceiveMemoryWarning,
                        [&told](const CLDMemoryCache::Ptr&) { told.countDown(); });
        cache->setBlock(CLDMemoryCache::CacheSlot::DidEnterBackground,
                        [&told](const CLDMemoryCache::Ptr&) { told.countDown(); });
        cache->setObject(1, "a");
        platform::NotificationCenter::defaultCenter().post(CLDApplicationDidReceiveMemoryWarningNotification);
        EXPECT_EQ(keysOf(*cache).size(), empties ? 0u : 1u);
        // In the emptying pass the first signal removed the entry, so it is put back to give the
        // second signal something to remove.
        cache->setObject(1, "a");
        platform::NotificationCenter::defaultCenter().post(CLDApplicationDidEnterBackgroundNotification);
        EXPECT_EQ(keysOf(*cache).size(), empties ? 0u : 1u);
        EXPECT_TRUE(told.wait());
    }
}

TEST_F(MemoryCacheTest, CallbacksRunOnTheCacheQueueAndChangesRunAlone) {
    auto cache = CLDMemoryCache::create();
    std::atomic<int> added{0};
    std::atomic<bool> exclusive{true};
    std::atomic<int> inside{0};
    cache->setBlock(CLDMemoryCache::Slot::WillAdd,
                    [&](const CLDMemoryCache::Ptr& c, const std::string&, const Value&) {
                        // WillAdd raises the count and DidAdd lowers it. If a second add began
                        // between the two, fetch_add would return 1 instead of 0 and clear the
                        // flag.
                        if (inside.fetch_add(1) != 0 || !c->queue()->isCurrent())
                            exclusive = false;
                    });
    cache->setBlock(CLDMemoryCache::Slot::DidAdd,
                    [&](const CLDMemoryCache::Ptr&, const std::string&, const Value&) {
                        inside.fetch_sub(1);
                        ++added;
                    });
    Latch done(40);
    for (int i = 0; i < 40; ++i) {
        // Forty adds over eight keys write each key five times. Every add costs 1 and replaces the
        // earlier one, so the total ends at 8.
        const std::string key = "k" + std::to_string(i % 8);
        cache->setObject(i, key, 1, [&done](const CLDMemoryCache::Ptr& c, const std::string&, const Value&) {
            EXPECT_TRUE(c->queue()->isCurrent());
            done.countDown();
        });
        // Mixes lookups in among the adds, so that changes have reads to be kept apart from.
        cache->objectForKey(key, [](const CLDMemoryCache::Ptr&, const std::string&, const Value&) {});
    }
    // The blocks use locals of this test by reference, so the completions are awaited before the
    // counters are read. The count of 40 relies on DidAdd running before the completion of the
    // same add.
    EXPECT_TRUE(done.wait());
    EXPECT_TRUE(exclusive);
    EXPECT_EQ(added, 40);
    EXPECT_EQ(cache->totalCost(), 8u);
    cache->setObject(Value(), "nil", 1); // nothing to store: returns at once
    EXPECT_TRUE(cache->objectForKey("nil").isNil());
}
