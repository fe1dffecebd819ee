/*
 * Exercises a cache that keeps each object in a memory level and a disk level, through both its
 * blocking and its callback forms. The tests write and read through the combined cache, then look
 * into each level separately to see where the object ended up. Each cache is built from a name and
 * the fixture's root directory, and a second cache with the same name and root sees the same disk
 * entries. Callback tests wait on a latch before they go on, because the callbacks run on the
 * cache's own queue.
 */
#include "CLDCore/ObjectCache/CLDObjectCache.h"
#include "cldcore/CLDModelTestModels.h"
#include "cldcore/CacheTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/DispatchQueue.h"

#include <future>

using platform::Date;
using platform::Value;

using ObjectCacheTest = CacheTest;

TEST_F(ObjectCacheTest, BlockingFormsReachBothLevels) {
    EXPECT_FALSE(CLDObjectCache::create("", root()));
    auto cache = CLDObjectCache::create("both", root());
    ASSERT_TRUE(cache);
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test. The address after "0x" differs from run to run.
    EXPECT_EQ(cache->description().rfind("com.walkietalkie.cloud.ObjectCache.both.0x", 0), 0u);

    auto person = std::make_shared<TestPerson>();
    person->name = "Ann";
    EXPECT_TRUE(cache->setObject(Value(person), "p"));
    // Comparing the pointers shows that memory hands back the very object stored, not an
    // unarchived copy.
    EXPECT_EQ(cache->memoryCache()->objectForKey("p").as<TestPerson>(), person);
    auto url = cache->diskCache()->fileURLForKey("p");
    ASSERT_TRUE(url);
    EXPECT_TRUE(platform::FileManager::fileExists(url->path()));
    EXPECT_GT(cache->diskByteCount(), 0u);
    EXPECT_EQ(cache->objectForKey("p").as<TestPerson>(), person); // from memory

    // A plain platform::Object has no archived form, so the store reports failure.
    EXPECT_FALSE(cache->setObject(Value(std::make_shared<platform::Object>()), "unarchivable"));

    cache->removeObjectForKey("p");
    EXPECT_TRUE(cache->memoryCache()->objectForKey("p").isNil());
    EXPECT_FALSE(cache->diskCache()->fileURLForKey("p"));
    EXPECT_TRUE(cache->objectForKey("p").isNil());
}

TEST_F(ObjectCacheTest, DiskOnlyEntriesArePromotedIntoMemory) {
    auto cache = CLDObjectCache::create("promote", root());
    // Stores through the disk level directly, which leaves memory empty. The lookup through the
    // combined cache then has to read the disk, and it copies what it finds into memory.
    ASSERT_TRUE(cache->diskCache()->setObject(Value("on disk"), "k"));
    EXPECT_TRUE(cache->memoryCache()->objectForKey("k").isNil());
    EXPECT_EQ(cache->objectForKey("k"), Value("on disk"));
    EXPECT_EQ(cache->memoryCache()->objectForKey("k"), Value("on disk"));

    // A miss at both levels leaves nothing behind in memory.
    EXPECT_TRUE(cache->objectForKey("absent").isNil());
    EXPECT_TRUE(cache->memoryCache()->objectForKey("absent").isNil());

    // A memory warning empties only the fast level; the next lookup reads the disk again.
    ASSERT_TRUE(cache->setObject(Value("kept"), "w"));
    platform::NotificationCenter::defaultCenter().post(CLDApplicationDidReceiveMemoryWarningNotification);
    EXPECT_TRUE(cache->memoryCache()->objectForKey("w").isNil());
    EXPECT_EQ(cache->objectForKey("w"), Value("kept"));

    // A new cache over the same directory finds the entries.
    auto reopened = CLDObjectCache::create("promote", root());
    EXPECT_EQ(reopened->objectForKey("w"), Value("kept"));
}

TEST_F(ObjectCacheTest, ALookupRacingAWriteNeverBringsBackTheOldValue) {
    // The lookup misses memory and reads the disk before a store (or a
    // removal) reaches it; its answer must not be put into memory after the
    // write, where it would stay for good.
    struct Case {
        // A write counts its latch down from its completion callback. The expected value is what
        // both the memory level and the combined cache must hold afterwards; a nil Value stands
        // for a removed key.
        const char* name;
        std::function<void(const CLDObjectCache::Ptr&, Latch&)> write;
        Value expected;
    };
    const Case cases[] = {
        {"store", [](const auto& cache, Latch& done) {
             cache->setObject(Value("new"), "k", [&done](auto&&...) { done.countDown(); });
         }, Value("new")},
        {"removal", [](const auto& cache, Latch& done) {
             cache->removeObjectForKey("k", [&done](auto&&...) { done.countDown(); });
         }, Value()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = CLDObjectCache::create(std::string("race-") + c.name, root());
        ASSERT_TRUE(cache->diskCache()->setObject(Value("old"), "k"));
        std::promise<void> open;
        auto gate = open.get_future().share();
        // The gate is a shared future captured by value, so the queued block keeps its own handle
        // on it. The disk read started below cannot run until the promise is set.
        CLDDiskCache::sharedQueue()->async([gate] { gate.wait(); }); // holds the disk level
        Latch looked, written;
        cache->objectForKey("k", [&looked](auto&&...) { looked.countDown(); });
        // The lookup passes the cache's queue, where it notes the writes so
        // far, then the memory level's, which queues the disk read behind the
        // gate: once both have drained, the write below comes after it.
        cache->queue()->syncBarrier([] {});
        cache->memoryCache()->queue()->syncBarrier([] {});
        c.write(cache, written);
        open.set_value();
        // Both waits have to finish before the iteration ends, since the callbacks refer to
        // latches that live on this stack frame.
        ASSERT_TRUE(looked.wait());
        ASSERT_TRUE(written.wait());
        // Memory is looked at first. A lookup through the combined cache could itself fill memory
        // from disk, and so hide what the race left there.
        EXPECT_EQ(cache->memoryCache()->objectForKey("k"), c.expected);
        EXPECT_EQ(cache->objectForKey("k"), c.expected);
    }
}

TEST_F(ObjectCacheTest, AsynchronousFormsCallBackOnTheCacheQueue) {
    auto cache = CLDObjectCache::create("async", root());
    Latch stored;
    cache->setObject(Value(1), "a",
                     [&stored](const CLDObjectCache::Ptr& c, const std::string& key, const Value& object) {
                         EXPECT_TRUE(c->queue()->isCurrent());
                         EXPECT_EQ(key, "a");
                         EXPECT_EQ(object, Value(1));
                         // By the time the callback runs, the object can already be read from
                         // memory; the disk entry is checked after the latch opens.
                         EXPECT_EQ(c->memoryCache()->objectForKey("a"), Value(1));
                         stored.countDown();
                     });
    EXPECT_TRUE(stored.wait());
    EXPECT_TRUE(cache->diskCache()->fileURLForKey("a"));

    Latch found;
    cache->objectForKey("a", [&found](const CLDObjectCache::Ptr& c, const std::string&, const Value& object) {
        EXPECT_TRUE(c->queue()->isCurrent());
        EXPECT_EQ(object, Value(1));
        found.countDown();
    });
    EXPECT_TRUE(found.wait());

    Latch removed;
    cache->removeObjectForKey(
        "a", [&removed](const CLDObjectCache::Ptr& c, const std::string&, const Value& object) {
            EXPECT_TRUE(c->queue()->isCurrent());
            EXPECT_TRUE(object.isNil());
            removed.countDown();
        });
    EXPECT_TRUE(removed.wait());
    EXPECT_FALSE(cache->diskCache()->fileURLForKey("a"));

    // With no callback there is no latch to wait on. The blocking read that follows still finds 2,
    // so it has to come after the queued write at the disk level.
    cache->setObject(Value(2), "b", nullptr); // no callback: both levels still store
    EXPECT_EQ(cache->diskCache()->objectForKey("b"), Value(2));
    Latch emptied;
    cache->removeAllObjects([&emptied](const CLDObjectCache::Ptr& c) {
        EXPECT_TRUE(c->queue()->isCurrent());
        emptied.countDown();
    });
    EXPECT_TRUE(emptied.wait());
    EXPECT_TRUE(cache->objectForKey("b").isNil());
}

TEST_F(ObjectCacheTest, TrimsBothLevelsByDate) {
    auto cache = CLDObjectCache::create("trim", root());
    ASSERT_TRUE(cache->setObject(Value("old"), "old"));
    advanceSeconds(10);
    ASSERT_TRUE(cache->setObject(Value("new"), "new"));
    // The two stores lie ten seconds apart, and a cut-off five seconds before now falls between
    // them: "old" goes from both levels and "new" stays.
    cache->trimToDate(Date::now().addingTimeInterval(-5));
    EXPECT_TRUE(cache->memoryCache()->objectForKey("old").isNil());
    EXPECT_FALSE(cache->diskCache()->fileURLForKey("old"));
    EXPECT_EQ(cache->objectForKey("new"), Value("new"));
    // No date means no trimming.
    cache->trimToDate(std::nullopt);
    EXPECT_EQ(cache->objectForKey("new"), Value("new"));
    // The distant past is a special case. Nothing is older than that date, yet trimming to it
    // empties both levels.
    cache->trimToDate(Date::distantPast());
    EXPECT_TRUE(cache->memoryCache()->objectForKey("new").isNil());
    EXPECT_EQ(cache->diskByteCount(), 0u);
}
