/*
 * Runs the disk cache on a real directory and compares what it returns, lists and counts with the
 * files found there. A test makes a cache under the fixture's root, stores entries through the
 * calls that return a bool, then lists the keys or opens the files past the cache. Where age
 * decides the outcome, advanceSeconds moves time on between writes so that entries have different
 * dates. Work runs on a shared disk queue, so tests using a callback wait on a latch before they
 * look at its results, and the background task test drains the disk and trash queues in that
 * order.
 */
#include "CLDCore/ObjectCache/CLDDiskCache.h"
#include "cldcore/CLDModelTestModels.h"
#include "cldcore/CacheTestSupport.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedCoder.h"
#include "platform/security/Digest.h"
#include "platform/runloop/DispatchQueue.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>

using platform::Date;
using platform::Value;

namespace {

// Returns the keys in the order the cache enumerates them, which the tests expect to be by date.
// The callback fills a local vector by reference, so the enumeration has to be finished when the
// call returns. Each object arrives as nil: a listing gives keys and URLs, and a caller that wants
// the value must read it.
std::vector<std::string> keysOldestFirst(CLDDiskCache& cache) {
    std::vector<std::string> keys;
    cache.enumerateObjects([&keys](const CLDDiskCache::Ptr&, const std::string& key, const Value& object,
                                   const std::optional<platform::URL>& url) {
        EXPECT_TRUE(object.isNil());
        EXPECT_TRUE(url.has_value());
        keys.push_back(key);
    });
    return keys;
}

// Looks at the directory itself, past the cache's records, so leftover files show up.
// directory_iterator gives no fixed order, hence the sort. It throws when the directory is
// missing, so the checks on an emptied cache also need the directory to outlive its entries.
std::vector<std::string> fileNames(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Five kilobytes of text, so every entry file takes the same whole blocks.
Value payload(char fill) {
    return Value(std::string(5000, fill));
}

} // namespace

using DiskCacheTest = CacheTest;

// The second instance has the same name and root, so it must find the keys, their order and the
// objects left by the first. The key "%41" is itself an escape for "A": an encoding that left the
// percent sign alone would bring it back as "A".
TEST_F(DiskCacheTest, FileNamesAndRestoringKeysInANewInstance) {
    // With 300 bytes the key exceeds the 255 allowed for a file name below, so it cannot simply be
    // escaped into one.
    const std::string longKey(300, 'k');
    // A key that is not UTF-8 maps to its file name and back like any other.
    const std::vector<std::string> keys = {"a/b", "c:d", "e.f", "plain", "%41", "caf\xC3\xA9 x", "\xFF\xFE bytes", longKey};
    std::string directory;
    {
        auto cache = CLDDiskCache::create("restore", root());
        directory = cache->cacheURL().path();
        EXPECT_EQ(directory, root() + "/com.walkietalkie.cloud.DiskCache.restore");
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_TRUE(cache->setObject(Value("value " + std::to_string(i)), keys[i]));
            // Gives each entry its own date; with equal dates the order expected after reopening
            // would be undecided.
            advanceSeconds(1);
        }
        auto person = std::make_shared<TestPerson>();
        person->name = "Ann";
        EXPECT_TRUE(cache->setObject(Value(person), "model"));
        EXPECT_GT(cache->byteCount(), 0u);
    }
    for (const auto& name : fileNames(directory)) {
        SCOPED_TRACE(name);
        // The keys contain these characters themselves, so they must have been escaped. A slash
        // left in would point into a subdirectory.
        EXPECT_EQ(name.find_first_of(".:/"), std::string::npos);
        EXPECT_LE(name.size(), 255u);
    }
    auto reopened = CLDDiskCache::create("restore", root());
    auto restored = keysOldestFirst(*reopened);
    std::vector<std::string> expected = keys;
    expected.push_back("model");
    EXPECT_EQ(restored, expected);
    EXPECT_GT(reopened->byteCount(), 0u);
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(reopened->objectForKey(keys[i]), Value("value " + std::to_string(i))) << keys[i];
    auto person = reopened->objectForKey("model").as<TestPerson>();
    ASSERT_TRUE(person);
    EXPECT_EQ(person->name, Value("Ann"));
}

TEST_F(DiskCacheTest, MissingEmptyAndUnarchivableEntries) {
    auto cache = CLDDiskCache::create("missing", root());
    EXPECT_FALSE(CLDDiskCache::create("", root()));

    Latch read;
    cache->objectForKey("nothing", [&read](const CLDDiskCache::Ptr& c, const std::string&,
                                           const Value& object, const std::optional<platform::URL>& url) {
        EXPECT_TRUE(c->sharedQueue()->isCurrent());
        EXPECT_TRUE(object.isNil());
        EXPECT_TRUE(url.has_value()); // where it would be
        read.countDown();
    });
    // The callback form may return before the read is done. Waiting also keeps the latch, which
    // the callback holds by reference, alive until it has been used.
    EXPECT_TRUE(read.wait());
    // Unlike the callback, which is told where the file would be, this call gives a URL only for
    // an entry that exists.
    EXPECT_FALSE(cache->fileURLForKey("nothing"));

    EXPECT_FALSE(cache->setObject(Value("x"), "")); // the empty key has no file
    EXPECT_FALSE(cache->setObject(Value(), "nil"));
    EXPECT_FALSE(cache->setObject(Value(std::make_shared<platform::Object>()), "not archivable"));
    // The refused writes must leave neither a key nor any counted bytes behind.
    EXPECT_TRUE(keysOldestFirst(*cache).empty());
    EXPECT_EQ(cache->byteCount(), 0u);
}

TEST_F(DiskCacheTest, AnUndecodableFileIsDroppedWithItsRecords) {
    auto cache = CLDDiskCache::create("corrupt", root());
    ASSERT_TRUE(cache->setObject(payload('a'), "good"));
    ASSERT_TRUE(cache->setObject(payload('b'), "bad"));
    const uint64_t both = cache->byteCount();
    auto url = cache->fileURLForKey("bad");
    ASSERT_TRUE(url);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the cache reads it.
    std::ofstream(url->path(), std::ios::trunc) << "not an archive";
    EXPECT_TRUE(cache->objectForKey("bad").isNil());
    EXPECT_FALSE(platform::FileManager::fileExists(url->path()));
    EXPECT_EQ(keysOldestFirst(*cache), std::vector<std::string>{"good"});
    // Below the old total, the bad entry's size has been taken off; above zero, the good entry's
    // size is still counted.
    EXPECT_LT(cache->byteCount(), both);
    EXPECT_GT(cache->byteCount(), 0u);
}

// Whatever happened to an entry file on disk, a read gives the object that was
// stored or a miss (and the file goes): never a different object.
TEST_F(DiskCacheTest, ADamagedOrUncheckedEntryIsAMissNeverAnotherObject) {
    auto cache = CLDDiskCache::create("damaged", root());
    auto person = std::make_shared<TestPerson>();
    person->name = "Ann";
    person->age = 7;
    const std::vector<std::pair<std::string, Value>> entries = {
        {"text", payload('t')},
        {"numbers", Value::makeDictionary({{"count", Value(4)}, {"ratio", Value(0.5)}, {"on", Value(true)}})},
        {"model", Value(person)},
        {std::string(300, 'h'), Value("under a hashed name")},
    };
    // (the file's bytes, the random source, the object's archive without anything around it)
    using Damage = std::function<void(platform::Data&, std::mt19937&, const platform::Data&)>;
    // Builds a damage that flips count different bits. Positions are drawn until the set holds
    // enough of them, because flipping one bit twice would restore it and leave less damage than
    // named. The data must not be empty, or size * 8 - 1 would wrap around, and it must have at
    // least count bits, or the loop would not end.
    const auto flipBits = [](int count) -> Damage {
        return [count](platform::Data& bytes, std::mt19937& random, const platform::Data&) {
            std::set<size_t> bits;
            while (bits.size() < static_cast<size_t>(count))
                bits.insert(std::uniform_int_distribution<size_t>(0, bytes.size() * 8 - 1)(random));
            // Bit 19, for example, lies in byte 19 / 8 = 2 at position 19 % 8 = 3, so the mask is
            // 8.
            for (size_t bit : bits)
                bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        };
    };
    // Random damage is repeated because the result may depend on which bits are hit; the fixed
    // kinds do the same thing each time, so one round is enough.
    const struct {
        const char* name;
        Damage damage;
        int rounds;
    } damages[] = {
        {"three flipped bits", flipBits(3), 150},
        {"one flipped bit", flipBits(1), 50},
        {"cut short by a byte", [](platform::Data& bytes, std::mt19937&, const platform::Data&) { bytes.pop_back(); }, 1},
        {"a byte more", [](platform::Data& bytes, std::mt19937&, const platform::Data&) { bytes.push_back(0); }, 1},
        {"the bare archive, as entries were once written",
         [](platform::Data& bytes, std::mt19937&, const platform::Data& bare) { bytes = bare; }, 1},
    };
    // One generator is passed by reference through all the rounds, so each gets new bits, while
    // the fixed seed lets a failing run be repeated.
    std::mt19937 random(20261212);
    for (const auto& [key, object] : entries) {
        ASSERT_TRUE(cache->setObject(object, key));
        const auto url = cache->fileURLForKey(key);
        ASSERT_TRUE(url);
        const auto good = platform::FileManager::contents(url->path());
        ASSERT_TRUE(good);
        // What the file held before entries carried a checksum (a hashed
        // name's file also holds its key).
        const auto bare = platform::KeyedEncoder::archive(
            key.size() < 200 ? object
                             : Value::makeDictionary({{"CLDDiskCacheKey", key}, {"CLDDiskCacheObject", object}}));
        // The bound of 200 only has to part this test's keys: three have 4 to 7 bytes, the last
        // has 300 and so a hashed name.
        ASSERT_TRUE(bare);
        for (const auto& d : damages) {
            SCOPED_TRACE(std::string(d.name) + " of " + key.substr(0, 10));
            for (int round = 0; round < d.rounds; ++round) {
                // Starts again from the good bytes, so damage does not add up over the rounds.
                platform::Data bytes = *good;
                d.damage(bytes, random, *bare);
                ASSERT_TRUE(platform::FileManager::writeAtomically(url->path(), bytes));
                const Value read = cache->objectForKey(key);
                if (!read.isNil())
                    ADD_FAILURE() << "round " << round << " decoded " << read.description().substr(0, 60);
                // A nil result alone could come from records dropped in an earlier round. That the
                // file is gone shows the read really dealt with it, and the next round then writes
                // it anew.
                ASSERT_FALSE(platform::FileManager::fileExists(url->path())) << "round " << round;
            }
        }
        // The entry is kept again afterwards and reads back whole.
        ASSERT_TRUE(cache->setObject(object, key));
        EXPECT_EQ(cache->objectForKey(key), object);
    }
}

TEST_F(DiskCacheTest, AVanishedFileTakesItsRecordsWithIt) {
    // A file removed behind the cache's back: the failed read and the removal
    // both drop its size and date, so the byte count stays true and later
    // writes under a byte limit keep the other entries.
    auto cache = CLDDiskCache::create("vanished", root());
    ASSERT_TRUE(cache->setObject(payload('a'), "kept"));
    // The payloads are all of one length, so this size also stands for each entry written later.
    const uint64_t one = cache->byteCount();
    for (const char* key : {"read", "removed"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(cache->setObject(payload('b'), key));
        auto url = cache->fileURLForKey(key);
        ASSERT_TRUE(url);
        std::filesystem::remove(url->path());
        if (std::string(key) == "read")
            EXPECT_TRUE(cache->objectForKey(key).isNil());
        else
            cache->removeObjectForKey(key);
        EXPECT_EQ(cache->byteCount(), one);
        EXPECT_EQ(keysOldestFirst(*cache), std::vector<std::string>{"kept"});
    }
    // Room for three entries, with two expected. Had the sizes of both vanished files stayed in
    // the count, it would be at 3 * one already, the new write would make it 4 * one, and the trim
    // would take "kept".
    cache->setByteLimit(3 * one);
    ASSERT_TRUE(cache->setObject(payload('c'), "new"));
    EXPECT_EQ(keysOldestFirst(*cache), (std::vector<std::string>{"kept", "new"}));
}

TEST_F(DiskCacheTest, TheNameCannotLeadOutsideTheRoot) {
    const std::string rootPath = root() + "/inner";
    const std::string victim = root() + "/victim";
    std::filesystem::create_directories(victim);
    std::ofstream(victim + "/precious") << "keep me";
    // Joined unescaped to the directory prefix, this name would climb out: the first ".." leaves
    // the cache's directory for "inner", the second leaves "inner" for the root, and "victim" is
    // then the directory made above.
    auto cache = CLDDiskCache::create("/../../victim", rootPath);
    const std::string directory = cache->cacheURL().path();
    EXPECT_EQ(directory.rfind(rootPath + "/com.walkietalkie.cloud.DiskCache.", 0), 0u) << directory;
    // The search starts just past the slash after the root, so finding none means the cache's
    // directory is a single component directly below it.
    EXPECT_EQ(directory.find('/', rootPath.size() + 1), std::string::npos) << directory;
    ASSERT_TRUE(cache->setObject(Value("x"), "k"));
    // Emptying the cache is the step that would delete the other directory's file if the name had
    // led there.
    cache->removeAllObjects();
    EXPECT_TRUE(platform::FileManager::fileExists(victim + "/precious"));
    // Plain names keep the directory they always had.
    EXPECT_EQ(CLDDiskCache::create("Plain_Name-1", rootPath)->cacheURL().path(),
              rootPath + "/com.walkietalkie.cloud.DiskCache.Plain_Name-1");
}

// On the test's clock, a is written at 0 s, b at 1 s, a is read at 2 s and c is written at 3 s.
// Three entries exceed the limit of two, and b has the oldest access. By write date alone a would
// have gone, so the read is what saves it.
TEST_F(DiskCacheTest, ByteLimitRemovesOldestAccessFirst) {
    auto cache = CLDDiskCache::create("bytes", root());
    ASSERT_TRUE(cache->setObject(payload('a'), "a"));
    const uint64_t entry = cache->byteCount();
    ASSERT_GT(entry, 0u);
    advanceSeconds(1);
    ASSERT_TRUE(cache->setObject(payload('b'), "b"));
    advanceSeconds(1);
    EXPECT_EQ(cache->objectForKey("a"), payload('a')); // a is now newer than b
    advanceSeconds(1);
    cache->setByteLimit(2 * entry);
    std::vector<std::string> removed;
    cache->setBlock(CLDDiskCache::Slot::DidRemove,
                    [&removed](const CLDDiskCache::Ptr&, const std::string& key, const Value&,
                               const std::optional<platform::URL>&) { removed.push_back(key); });
    // Starts as true so that a callback that does not run fails the check below.
    bool removedBeforeCallback = true;
    Latch written;
    cache->setObject(payload('c'), "c",
                     [&](const CLDDiskCache::Ptr&, const std::string&, const Value&,
                         const std::optional<platform::URL>& url) {
                         EXPECT_TRUE(url.has_value());
                         removedBeforeCallback = !removed.empty();
                         written.countDown();
                     });
    EXPECT_TRUE(written.wait());
    // The latch opens before the trim, so it does not show that the trim is over. The listing is a
    // blocking call that comes after the trim, and therefore has to stay ahead of the look at
    // removed.
    EXPECT_EQ(keysOldestFirst(*cache), (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(removedBeforeCallback); // the trim runs after the write's callbacks
    EXPECT_EQ(removed, std::vector<std::string>{"b"});
    EXPECT_EQ(cache->byteCount(), 2 * entry);
}

TEST_F(DiskCacheTest, Trims) {
    struct Sizes {
        uint64_t small, mid, big;
    };
    struct Case {
        const char* what;
        std::function<void(CLDDiskCache&, const Sizes&)> trim;
        std::vector<std::string> kept;
    };
    // The first two cases use the same bound, one byte less than mid + big, so the order of
    // removal decides. Largest first drops big, and small + mid fits because small is less than
    // big. Oldest first drops small, but mid + big is still one byte over, so mid goes too and
    // only big is left.
    const Case cases[] = {
        {"largest first",
         [](CLDDiskCache& c, const Sizes& s) { c.trimToSize(s.mid + s.big - 1); },
         {"small", "mid"}},
        {"oldest first",
         [](CLDDiskCache& c, const Sizes& s) { c.trimToSizeByDate(s.mid + s.big - 1); },
         {"big"}},
        {"within the bound already",
         [](CLDDiskCache& c, const Sizes& s) { c.trimToSizeByDate(s.small + s.mid + s.big); },
         {"small", "mid", "big"}},
        {"size 0 empties", [](CLDDiskCache& c, const Sizes&) { c.trimToSize(0); }, {}},
        {"by date",
         [](CLDDiskCache& c, const Sizes&) { c.trimToDate(Date::now().addingTimeInterval(-2.5)); },
         {"mid", "big"}},
        {"the distant past empties",
         [](CLDDiskCache& c, const Sizes&) { c.trimToDate(Date::distantPast()); },
         {}},
        {"no date",
         [](CLDDiskCache& c, const Sizes&) { c.trimToDate(std::nullopt); },
         {"small", "mid", "big"}},
        {"everything", [](CLDDiskCache& c, const Sizes&) { c.removeAllObjects(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The address of c minus the start of the array is the case's index, so each case gets a
        // directory of its own and the entries of one are not counted in the next.
        auto cache = CLDDiskCache::create(std::string("trims") + std::to_string(&c - cases), root());
        // Stores length copies of the key's first letter and returns the space allocated to the
        // file, which is what byteCount adds up, not the text's length. A missing file gives 0.
        // Time moves on after each write, which sets the dates one second apart.
        const auto store = [&](const char* key, size_t length) {
            EXPECT_TRUE(cache->setObject(Value(std::string(length, key[0])), key));
            auto url = cache->fileURLForKey(key);
            auto attributes = url ? platform::FileManager::attributes(url->path()) : std::nullopt;
            advanceSeconds(1);
            return attributes ? attributes->allocatedSize : 0;
        };
        Sizes sizes;
        sizes.small = store("small", 5000);
        sizes.mid = store("mid", 20000);
        sizes.big = store("big", 60000);
        // The largest-first case relies on this: its bound only fits small + mid if small takes
        // less space than big.
        ASSERT_LT(sizes.small, sizes.big);
        EXPECT_EQ(cache->byteCount(), sizes.small + sizes.mid + sizes.big);
        // The clock is now 3 s past the first write, with small dated 0 s, mid 1 s and big 2 s.
        // The date case cuts at 3 - 2.5 = 0.5 s, so only small is older and goes.
        c.trim(*cache, sizes);
        EXPECT_EQ(keysOldestFirst(*cache), c.kept);
        if (c.kept.empty()) {
            EXPECT_EQ(cache->byteCount(), 0u);
            // Looks at the directory too, since a count of zero would not reveal files left
            // without records.
            EXPECT_TRUE(fileNames(cache->cacheURL().path()).empty());
        }
    }
}

TEST_F(DiskCacheTest, AgeLimitRemovesEntriesAsTimePasses) {
    auto cache = CLDDiskCache::create("age", root());
    Latch removed;
    cache->setBlock(CLDDiskCache::Slot::DidRemove,
                    [&removed](const CLDDiskCache::Ptr&, const std::string& key, const Value&,
                               const std::optional<platform::URL>&) {
                        if (key == "first")
                            removed.countDown();
                    });
    ASSERT_TRUE(cache->setObject(1, "first"));
    advanceSeconds(1);
    cache->setAgeLimit(10);
    keysOldestFirst(*cache); // the limit is in place (its chain next runs at 11 s)
    advanceSeconds(5);
    ASSERT_TRUE(cache->setObject(2, "second"));
    // Time goes from 6 s to 12 s and so passes the run at 11 s. At that moment "first" is 11 s
    // old, over the limit of 10, while "second" is only 5 s old and stays.
    advanceSeconds(6);
    EXPECT_TRUE(removed.wait());
    EXPECT_EQ(keysOldestFirst(*cache), std::vector<std::string>{"second"});
    cache->setAgeLimit(0);
}

TEST_F(DiskCacheTest, BlockingFormsRefuseToRunOnTheDiskQueue) {
    auto cache = CLDDiskCache::create("reentry", root());
    Latch done;
    bool refused = false;
    // This block runs on the disk queue. A blocking write from here would wait for a queue that is
    // busy with the block itself and could not finish, so the call has to return false at once.
    cache->removeAllObjects([&](const CLDDiskCache::Ptr& c) {
        refused = !c->setObject(Value("x"), "inside");
        done.countDown();
    });
    EXPECT_TRUE(done.wait());
    EXPECT_TRUE(refused);
}

namespace {
// Counts starts and ends so that a test can compare them. The counters are atomic because a task
// may begin on the calling thread and end on a queue. Returning the raised count gives each task
// its own identifier, starting at 1.
class CountingTaskManager : public CLDBackgroundTaskManager {
public:
    uint64_t beginBackgroundTask() override { return ++begun; }
    void endBackgroundTask(uint64_t) override { ++ended; }
    std::atomic<uint64_t> begun{0};
    std::atomic<uint64_t> ended{0};
};
} // namespace

TEST_F(DiskCacheTest, EveryBackgroundTaskEnds) {
    auto manager = std::make_shared<CountingTaskManager>();
    CLDDiskCache::setBackgroundTaskManager(manager);
    auto cache = CLDDiskCache::create("background", root());
    ASSERT_TRUE(cache->setObject(Value("x"), "a"));
    cache->removeObjectForKey("a");
    cache->removeAllObjects();
    // Some tasks may still be open when the manager is replaced. They have to end on the manager
    // that began them, or its count of ends would fall short.
    CLDDiskCache::setBackgroundTaskManager(nullptr);
    // Tasks end when their work on the disk queue, then on the trash queue, is done.
    CLDDiskCache::sharedQueue()->sync([] {});
    // The disk queue is drained first because its work can hand more to the trash queue; in the
    // other order that later work could be missed.
    CLDDiskCache::sharedTrashQueue()->sync([] {});
    // The lower bound keeps the next check from passing as 0 == 0 when no task was begun.
    EXPECT_GE(manager->begun.load(), 4u);
    EXPECT_EQ(manager->ended.load(), manager->begun.load());
}

TEST_F(DiskCacheTest, AHashedFileOfAnotherKeyIsNeverItsObject) {
    // Two long keys; the file under the second one's hashed name holds the first one's entry
    // (as a hash collision or a stray copy would leave it).
    const std::string first(300, 'a'), second(300, 'b');
    auto cache = CLDDiskCache::create("collision", root());
    const std::string directory = cache->cacheURL().path();
    ASSERT_TRUE(cache->setObject(Value("first's value"), first));
    const auto names = fileNames(directory);
    ASSERT_EQ(names.size(), 1u);
    ASSERT_EQ(names[0][0], '@') << "a long key's file has a hashed name";
    // Rebuilds the name the cache would use for the second key: "@" and 64 hex digits, 65
    // characters whatever the key's length. If it differed from the cache's own, the lookup would
    // miss anyway, but the copied file would stay and the later check would fail.
    const std::string secondName =
        "@" + platform::hexString(platform::Digest::sha256(
                  std::span(reinterpret_cast<const uint8_t*>(second.data()), second.size())));
    std::filesystem::copy_file(directory + "/" + names[0], directory + "/" + secondName);

    // The copy is intact, so damage cannot be the reason for this miss. What tells it apart is the
    // first key, which is stored in the file along with the object.
    EXPECT_TRUE(cache->objectForKey(second).isNil());
    EXPECT_FALSE(std::filesystem::exists(directory + "/" + secondName)) << "the stray file is dropped";
    // Dropping the copy must not touch the first key's own file or its records.
    EXPECT_EQ(cache->objectForKey(first), Value("first's value"));
}
