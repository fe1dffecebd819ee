// The URL cache's stores: what is kept where, least-recently-used eviction,
// the disk store across cache objects, and files that are damaged or planted.

#include "platform/http/URLCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Checks a URL cache with a memory and a disk store from outside: by what lookups find, what the
// usage counters say and what lies in the cache directory. A lookup may be answered from either
// store, so tests that ask about the disk open another URLCache on the same directory, whose
// memory starts empty. The fixture gives each test a fresh place, and its helpers find, read and
// overwrite entry files. Tampering tests store an entry, let that cache object go, change the
// files, then open a new object and look up.
constexpr int64_t kMiB = 1 << 20;

// The URLs serve as cache keys: answers are stored by hand and no transfer is started.
std::string urlFor(const std::string& name) { return "http://127.0.0.1:1/" + name; }
URLRequest cachedRequest(const std::string& name) { return URLRequest(urlFor(name)); }

// The body repeats the first character of the name, so "a" with 1000 bytes gives 1000 times 'a',
// and answers for names with different initials can be told apart. An empty name gives zero bytes.
CachedURLResponse responseFor(const std::string& name, size_t bodySize = 100, HTTPHeaders headers = {{"Content-Type", "text/plain"}}) {
    Data body(bodySize, static_cast<uint8_t>(name.empty() ? 0 : name[0]));
    CachedURLResponse cached(HTTPURLResponse(urlFor(name), 200, std::move(headers)), std::move(body));
    // Halves and quarters are exact in binary floating point, so the dates read back from disk can
    // be compared with plain equality, and a store that dropped the fraction would show.
    cached.setDates(1'700'000'000.5, 1'700'000'001.25);
    return cached;
}

class URLCacheTest : public ::testing::Test {
protected:
    // mkdtemp writes the unique name over the X's in place, hence the local, writable string. The
    // cache directory itself is not created: the cache has to make it, with its own permissions,
    // and some tests put something else there first.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "urlcache-test-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        root = pattern;
        directory = root + "/cache";
    }
    void TearDown() override {
        // The error_code overload reports a failed removal without throwing, so cleaning up cannot
        // fail a test.
        std::error_code error;
        fs::remove_all(root, error);
    }

    // Takes a name of 64 characters for an entry's and skips the rest. It looks at the name alone,
    // so a directory or link of such a name would be listed too.
    std::vector<std::string> entryFiles() const {
        std::vector<std::string> names;
        // With the error code, a directory that does not exist gives an empty list instead of an
        // exception.
        std::error_code error;
        for (const auto& item : fs::directory_iterator(directory, error)) {
            const std::string name = item.path().filename().string();
            if (name.size() == 64) names.push_back(name);
        }
        // Directory order is unspecified; sorting makes the list the same from call to call.
        std::sort(names.begin(), names.end());
        return names;
    }
    // A file that cannot be opened reads as an empty vector, so callers check for emptiness before
    // relying on the bytes.
    std::vector<uint8_t> readFile(const std::string& name) const {
        std::ifstream in(directory + "/" + name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // The stream closes on return, so the bytes are written out before a cache object opened
    // afterwards reads the file.
    void writeFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(directory + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Holds the cache directory and, beside it, whatever must lie outside the cache: probe caches,
    // link targets.
    std::string root;
    std::string directory;
};

} // namespace

// The first object is gone before the second opens, so what the second finds can only have come
// from the files. The stored request matters as well as the answer: "a" varies by Accept-Language
// and was asked for with "fr".
TEST_F(URLCacheTest, EntriesOutliveTheirCacheObjectOnDisk) {
    int64_t usage = 0;
    {
        URLCache first(kMiB, 10 * kMiB, directory);
        first.storeCachedResponse(responseFor("a", 1000, {{"ETag", "\"1\""}, {"Vary", "Accept-Language"}}),
                                  [] {
                                      URLRequest request = cachedRequest("a");
                                      request.setValue("fr", "Accept-Language");
                                      return request;
                                  }());
        first.storeCachedResponse(responseFor("b#fragment"), cachedRequest("b"));
        usage = first.currentDiskUsage();
        EXPECT_GT(usage, 1000);
        EXPECT_GT(first.currentMemoryUsage(), 1000);
    }
    // lstat does not follow links, so this looks at the directory itself; 0700 leaves it to its
    // owner alone.
    struct stat info {};
    ASSERT_EQ(lstat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    URLCache second(kMiB, 10 * kMiB, directory);
    // The disk usage is known from opening on, before any lookup, while memory fills only as
    // entries are read.
    EXPECT_EQ(second.currentDiskUsage(), usage);
    EXPECT_EQ(second.currentMemoryUsage(), 0);
    EXPECT_FALSE(second.cachedResponseForRequest(cachedRequest("a"))) << "kept for another Accept-Language";
    // Neither the fragment in the URL nor the spaces around "fr" may matter: "a#top" has to find
    // the entry stored for "a".
    URLRequest french = cachedRequest("a#top");
    french.setValue(" fr ", "Accept-Language");
    const auto a = second.cachedResponseForRequest(french);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->response().statusCode(), 200);
    EXPECT_EQ(a->response().url(), urlFor("a"));
    EXPECT_EQ(a->response().valueForHTTPHeaderField("ETag"), "\"1\"");
    EXPECT_EQ(a->data(), Data(1000, 'a'));
    EXPECT_EQ(a->requestDate(), 1'700'000'000.5);
    EXPECT_EQ(a->responseDate(), 1'700'000'001.25);
    EXPECT_TRUE(second.cachedResponseForRequest(cachedRequest("b")));
    EXPECT_GT(second.currentMemoryUsage(), 1000); // read entries are kept in memory too

    second.removeCachedResponseForRequest(cachedRequest("b"));
    // A temporary object with empty memory shows that the removal reached the file and not just
    // the copy in memory.
    EXPECT_FALSE(URLCache(kMiB, 10 * kMiB, directory).cachedResponseForRequest(cachedRequest("b")));
    second.removeAllCachedResponses();
    EXPECT_TRUE(entryFiles().empty());
    EXPECT_EQ(second.currentDiskUsage(), 0);
    EXPECT_EQ(second.currentMemoryUsage(), 0);
}

// The capacities set the limits for one entry: a tenth of 100,000 is 10,000 bytes in memory, a
// twentieth of 400,000 is 20,000 on disk. So a body of 9,000 fits both, 10,500 only the disk, and
// 21,000 neither. All rows together stay far below both capacities, so no eviction disturbs the
// file counts.
TEST_F(URLCacheTest, WhatIsKeptWhere) {
    URLCache cache(100'000, 400'000, directory);
    struct Case {
        const char* name;
        size_t body;
        URLCacheStoragePolicy policy;
        bool inMemory, onDisk;
    };
    const Case cases[] = {
        {"small", 1000, URLCacheStoragePolicy::Allowed, true, true},
        {"memory-only", 1000, URLCacheStoragePolicy::AllowedInMemoryOnly, true, false},
        {"not-allowed", 1000, URLCacheStoragePolicy::NotAllowed, false, false},
        {"past-memory-tenth", 9'000, URLCacheStoragePolicy::Allowed, true, true},
        {"over-memory-tenth", 10'500, URLCacheStoragePolicy::Allowed, false, true},
        {"over-disk-twentieth", 21'000, URLCacheStoragePolicy::Allowed, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cached = responseFor(c.name, c.body);
        cached.setStoragePolicy(c.policy);
        const auto filesBefore = entryFiles().size();
        cache.storeCachedResponse(cached, cachedRequest(c.name));
        EXPECT_EQ(entryFiles().size() - filesBefore, c.onDisk ? 1u : 0u);
        // Opened after the store with nothing in memory, so it answers for the disk alone; the
        // original object answers for both stores together.
        URLCache other(100'000, 400'000, directory);
        EXPECT_EQ(static_cast<bool>(other.cachedResponseForRequest(cachedRequest(c.name))), c.onDisk);
        EXPECT_EQ(static_cast<bool>(cache.cachedResponseForRequest(cachedRequest(c.name))), c.inMemory || c.onDisk);
    }
    // A head the file reader would refuse stays in memory only.
    HTTPHeaders many;
    for (int i = 0; i < 600; ++i) many.set("X-Field-" + std::to_string(i), "v");
    const auto filesBefore = entryFiles().size();
    // A tenth of 1 MiB is 104,857 bytes, so the memory limit leaves ample room for a head of 600
    // fields. The disk capacity stays that of the first cache, so opening the directory again
    // gives no cause to evict its entries.
    URLCache roomy(kMiB, 400'000, directory);
    roomy.storeCachedResponse(responseFor("many-fields", 10, many), cachedRequest("many-fields"));
    EXPECT_EQ(entryFiles().size(), filesBefore);
    EXPECT_TRUE(roomy.cachedResponseForRequest(cachedRequest("many-fields")));

    // Only GET answers are kept and found; "Vary: *" is never kept.
    URLRequest post = cachedRequest("posted");
    // Stored under POST but looked up with GET at the same URL: an answer kept without regard to
    // the method would be found here.
    post.setHTTPMethod("POST");
    cache.storeCachedResponse(responseFor("posted"), post);
    EXPECT_FALSE(cache.cachedResponseForRequest(cachedRequest("posted")));
    cache.storeCachedResponse(responseFor("star", 10, {{"Vary", "*"}}), cachedRequest("star"));
    EXPECT_FALSE(cache.cachedResponseForRequest(cachedRequest("star")));
}

TEST_F(URLCacheTest, TheLeastRecentlyUsedEntriesGoFirst) {
    // Each store holds ten entries of this size; the first is read, the
    // eleventh evicts the second.
    const size_t body = 1000;
    // Measured rather than computed, so the test does not depend on how much the stores add to a
    // body for the head and bookkeeping.
    int64_t memoryCost = 0, fileSize = 0;
    {
        URLCache probe(kMiB, kMiB, root + "/probe");
        probe.storeCachedResponse(responseFor("k00", body), cachedRequest("k00"));
        memoryCost = probe.currentMemoryUsage();
        fileSize = probe.currentDiskUsage();
    }
    // One store has room in each row and the other has capacity 0, so a lookup cannot be rescued
    // by the other store.
    struct Store {
        const char* name;
        int64_t memory, disk;
        std::function<int64_t(URLCache&)> usage;
    };
    // Each capacity must let a single entry in and hold a whole number of them. A memory of ten
    // costs has one cost as its tenth; a disk needs twenty file sizes for its twentieth to be one
    // file, so the disk row fills with twenty entries.
    const Store stores[] = {
        {"memory", memoryCost * 10, 0, [](URLCache& cache) { return cache.currentMemoryUsage(); }},
        {"disk", 0, fileSize * 20, [](URLCache& cache) { return cache.currentDiskUsage(); }},
    };
    for (const auto& store : stores) {
        SCOPED_TRACE(store.name);
        const std::string path = root + "/" + store.name;
        URLCache cache(store.memory, store.disk, path);
        const int count = store.memory ? 10 : 20;
        // The padding keeps each name at three characters, "k00" to "k20", so URLs are equally
        // long and entries cost the same as the measured one.
        auto name = [](int i) { return "k" + std::string(i < 10 ? "0" : "") + std::to_string(i); };
        for (int i = 0; i < count; ++i) cache.storeCachedResponse(responseFor(name(i), body), cachedRequest(name(i)));
        EXPECT_EQ(store.usage(cache), (store.memory ? memoryCost : fileSize) * count);
        // This read is the point of the test: it makes k00 the most recently used and leaves k01
        // the oldest. The next store, k10 in memory or k20 on disk, must then push out k01 and
        // nothing else. Evicting by age of storing would drop k00 instead.
        ASSERT_TRUE(cache.cachedResponseForRequest(cachedRequest(name(0))));
        cache.storeCachedResponse(responseFor(name(count), body), cachedRequest(name(count)));
        // One of the two capacities is 0, so the sum is the capacity of the store under test.
        EXPECT_LE(store.usage(cache), store.memory + store.disk);
        EXPECT_FALSE(cache.cachedResponseForRequest(cachedRequest(name(1))));
        for (int i : {0, 2, count - 1, count}) EXPECT_TRUE(cache.cachedResponseForRequest(cachedRequest(name(i)))) << name(i);
        // Lowering the capacity evicts down to it at once.
        if (store.memory) {
            cache.setMemoryCapacity(memoryCost * 3);
        } else {
            cache.setDiskCapacity(fileSize * 3);
        }
        // Checked as an upper bound only: how many entries remain is left open.
        EXPECT_LE(store.usage(cache), 3 * (store.memory ? memoryCost : fileSize));
    }
}

// Each round puts one kind of damage in place of the file of "a" and expects a miss, the removal
// of the damage, an untouched "b" and a place that can be used again.
TEST_F(URLCacheTest, DamagedOrPlantedFilesAreMissesAndAreRemoved) {
    std::string fileOfA, fileOfB;
    {
        URLCache cache(kMiB, 10 * kMiB, directory);
        cache.storeCachedResponse(responseFor("a", 500), cachedRequest("a"));
        // File names are learned by looking, not computed: with one entry stored, the one file is
        // that of "a", and after the second store the other name is that of "b".
        fileOfA = entryFiles().at(0);
        cache.storeCachedResponse(responseFor("b", 500), cachedRequest("b"));
        for (const auto& name : entryFiles()) {
            if (name != fileOfA) fileOfB = name;
        }
    }
    const std::vector<uint8_t> goodA = readFile(fileOfA), goodB = readFile(fileOfB);
    ASSERT_FALSE(goodA.empty());
    struct Damage {
        const char* name;
        std::function<void()> apply;
    };
    // "another key" is a sound file under the wrong name, caught only by comparing the key inside.
    // The 11 MiB file exceeds the whole 10 MiB capacity. Opening a fifo for reading normally
    // blocks until a writer comes, so a cache that opened it carelessly would hang here instead of
    // failing.
    const Damage damages[] = {
        {"truncated", [&] { writeFile(fileOfA, std::vector<uint8_t>(goodA.begin(), goodA.begin() + goodA.size() / 2)); }},
        {"empty", [&] { writeFile(fileOfA, {}); }},
        {"another key", [&] { writeFile(fileOfA, goodB); }},
        {"huge body length",
         [&] {
             auto bytes = goodA;
             // All bits set is the largest value in either byte order, so a reader that added to
             // this length before checking it could wrap round to a small sum.
             std::fill(bytes.begin() + 16, bytes.begin() + 24, 0xFF);
             writeFile(fileOfA, bytes);
         }},
        {"huge meta length",
         [&] {
             auto bytes = goodA;
             std::fill(bytes.begin() + 8, bytes.begin() + 12, 0xFF);
             writeFile(fileOfA, bytes);
         }},
        {"flipped body byte",
         [&] {
             auto bytes = goodA;
             // Changes one bit and no length, so the file still has its proper shape and only a
             // check of its contents can tell.
             bytes.back() ^= 1;
             writeFile(fileOfA, bytes);
         }},
        {"garbage", [&] { writeFile(fileOfA, std::vector<uint8_t>(goodA.size(), 0x5A)); }},
        {"too large a file", [&] { writeFile(fileOfA, std::vector<uint8_t>(11 * kMiB, 0)); }},
        {"symbolic link", [&] { fs::create_symlink(root + "/elsewhere", directory + "/" + fileOfA); }},
        {"fifo", [&] { ASSERT_EQ(mkfifo((directory + "/" + fileOfA).c_str(), 0600), 0); }},
        {"empty directory", [&] { fs::create_directory(directory + "/" + fileOfA); }},
        {"directory with a tree in it",
         [&] {
             fs::create_directories(directory + "/" + fileOfA + "/inner/deeper");
             std::ofstream(directory + "/" + fileOfA + "/inner/deeper/file") << "junk";
             // A link inside the tree must be removed as a link; following it would reach a file
             // outside the cache.
             fs::create_symlink(root + "/elsewhere", directory + "/" + fileOfA + "/inner/link");
         }},
    };
    // Made before the loop so that the planted links have a real target, which must still exist
    // after all rounds.
    std::ofstream(root + "/elsewhere") << "not ours";
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        // Clears what the round before stored again. Without it, making the link, fifo or
        // directory would fail because the name is taken.
        fs::remove_all(directory + "/" + fileOfA);
        damage.apply();
        URLCache cache(kMiB, 10 * kMiB, directory); // nothing in memory: the file is read
        EXPECT_FALSE(cache.cachedResponseForRequest(cachedRequest("a")));
        // symlink_status looks at the name itself; plain exists would follow a link and report on
        // its target.
        EXPECT_FALSE(fs::exists(fs::symlink_status(directory + "/" + fileOfA)));
        EXPECT_TRUE(cache.cachedResponseForRequest(cachedRequest("b")));
        // The entry can be kept again afterwards.
        cache.storeCachedResponse(responseFor("a", 500), cachedRequest("a"));
        EXPECT_TRUE(URLCache(kMiB, 10 * kMiB, directory).cachedResponseForRequest(cachedRequest("a")));
    }
    EXPECT_TRUE(fs::exists(root + "/elsewhere"));
}

// Something planted in an entry's place before the entry is first written
// gives way to it; the cache keeps that URL as any other.
TEST_F(URLCacheTest, WhatLiesInAnEntrysPlaceGivesWayToTheEntry) {
    std::string fileOfA;
    {
        URLCache cache(kMiB, 10 * kMiB, directory);
        cache.storeCachedResponse(responseFor("a", 500), cachedRequest("a"));
        fileOfA = entryFiles().at(0);
        // Frees the place while keeping its name known, so the next object meets only what is
        // planted there.
        cache.removeCachedResponseForRequest(cachedRequest("a"));
    }
    // A file cannot be renamed over a directory or opened for writing in its place, so the cache
    // has to clear the directory away first, whether empty or filled.
    const std::function<void()> plants[] = {
        [&] { fs::create_directory(directory + "/" + fileOfA); },
        [&] {
            fs::create_directories(directory + "/" + fileOfA + "/inner");
            std::ofstream(directory + "/" + fileOfA + "/inner/file") << "junk";
        },
    };
    for (const auto& plant : plants) {
        plant();
        URLCache cache(kMiB, 10 * kMiB, directory);
        cache.storeCachedResponse(responseFor("a", 500), cachedRequest("a"));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(directory + "/" + fileOfA)));
        EXPECT_TRUE(URLCache(kMiB, 10 * kMiB, directory).cachedResponseForRequest(cachedRequest("a")));
        fs::remove_all(directory + "/" + fileOfA);
    }
}

// A tree planted in an entry's place is taken down to 31 levels below the
// entry's name; a deeper one stays (no walk without end through a tree
// someone else made) and the entry is then not kept on disk.
TEST_F(URLCacheTest, APlantedTreeGivesWayDownTo31LevelsBelowTheEntry) {
    std::string fileOfA;
    {
        URLCache cache(kMiB, 10 * kMiB, directory);
        cache.storeCachedResponse(responseFor("a", 500), cachedRequest("a"));
        fileOfA = entryFiles().at(0);
        cache.removeCachedResponseForRequest(cachedRequest("a"));
    }
    struct Case {
        int levels; // directories nested below the one at the entry's name
        bool givesWay;
    };
    // Rows on both sides of the limit: 31 is the last depth that goes, 32 the first that stays.
    // Only directories are counted; at 31 levels the file in the deepest one lies a step lower
    // still and goes with it.
    const Case cases[] = {{31, true}, {32, false}, {33, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        std::string deepest = directory + "/" + fileOfA;
        for (int level = 0; level < c.levels; ++level) deepest += "/d";
        fs::create_directories(deepest);
        std::ofstream(deepest + "/file") << "junk";
        URLCache cache(kMiB, 10 * kMiB, directory);
        cache.storeCachedResponse(responseFor("a", 500), cachedRequest("a"));
        EXPECT_EQ(fs::is_regular_file(fs::symlink_status(directory + "/" + fileOfA)), c.givesWay);
        // Asks a new object, because the one that stored the entry could answer from memory even
        // where the disk kept nothing.
        EXPECT_EQ(static_cast<bool>(URLCache(kMiB, 10 * kMiB, directory).cachedResponseForRequest(cachedRequest("a"))), c.givesWay);
        // The test removes the tree itself, since the cache leaves the deeper ones standing and
        // the next row needs the place empty.
        fs::remove_all(directory + "/" + fileOfA);
    }
}

// Only the cache's own entry files count towards its usage: files of other
// names stay where they are and count for nothing; anything under an entry's
// name that is not one of its files goes. Real entries are never evicted
// for them.
TEST_F(URLCacheTest, OnlyTheCachesOwnEntriesCountAndNothingElseEvictsThem) {
    int64_t usageOfEntries = 0;
    std::vector<std::string> entries;
    {
        // Bodies of 15,000 bytes stay under the 20,000 that a twentieth of this disk capacity
        // allows for one entry.
        URLCache cache(kMiB, 400'000, directory);
        for (const char* name : {"a", "b", "c"}) cache.storeCachedResponse(responseFor(name, 15'000), cachedRequest(name));
        usageOfEntries = cache.currentDiskUsage();
        entries = entryFiles();
    }
    ASSERT_EQ(entries.size(), 3u);
    // Names as long as an entry's, for things that are not entries; the other two junk names lack
    // that form.
    const std::string entryLike(64, 'e'), otherEntryLike(64, 'f'), treeEntryLike(64, 'd');
    const struct {
        std::string name;
        bool stays;
        std::function<void(const std::string&)> plant;
    } junk[] = {
        {"notes.txt", true, [](const std::string& path) { std::ofstream(path) << std::string(300'000, 'j'); }},
        {"subdirectory", true,
         [](const std::string& path) {
             fs::create_directory(path);
             std::ofstream(path + "/big") << std::string(300'000, 'j');
         }},
        {entryLike, false, [](const std::string& path) { std::ofstream(path) << std::string(200'000, 'j'); }},
        {otherEntryLike, false,
         [](const std::string& path) {
             // The magic of an entry file, then nothing an entry file holds.
             std::ofstream(path) << "WTUC" << std::string(200'000, '\1');
         }},
        {treeEntryLike, false,
         [](const std::string& path) {
             fs::create_directories(path + "/inner");
             std::ofstream(path + "/inner/big") << std::string(300'000, 'j');
         }},
    };
    for (const auto& j : junk) j.plant(directory + "/" + j.name);

    // Opening alone must do the sorting out: usage and leftovers are checked before any lookup or
    // store.
    URLCache cache(kMiB, 400'000, directory);
    EXPECT_EQ(cache.currentDiskUsage(), usageOfEntries);
    for (const auto& j : junk) {
        SCOPED_TRACE(j.name);
        EXPECT_EQ(fs::exists(fs::symlink_status(directory + "/" + j.name)), j.stays);
    }
    // Room for the entries of the full capacity, and the first three stay.
    for (const char* name : {"d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v"})
        cache.storeCachedResponse(responseFor(name, 15'000), cachedRequest(name));
    // Nineteen more bodies make 22, or 330,000 bytes, which leaves 70,000 of the capacity for
    // heads. Had even one 200,000-byte junk file been counted, the total would pass 400,000 and
    // the oldest entries, a to c, would be the first to go. A new object makes sure they are on
    // disk.
    URLCache reader(kMiB, 400'000, directory);
    for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(reader.cachedResponseForRequest(cachedRequest(name))) << name;
}

TEST_F(URLCacheTest, ADirectoryThatIsALinkOrNotOursIsNeverUsed) {
    // A symbolic link in place of the directory: the cache keeps to memory.
    fs::create_directory(root + "/target");
    // The link leads to a usable directory, so writing through it would succeed; the empty target
    // below proves that the cache did not.
    fs::create_directory_symlink(root + "/target", directory);
    {
        URLCache cache(kMiB, 10 * kMiB, directory);
        cache.storeCachedResponse(responseFor("a"), cachedRequest("a"));
        EXPECT_TRUE(cache.cachedResponseForRequest(cachedRequest("a")));
        EXPECT_EQ(cache.currentDiskUsage(), 0);
    }
    EXPECT_TRUE(fs::is_empty(root + "/target"));
    EXPECT_FALSE(URLCache(kMiB, 10 * kMiB, directory).cachedResponseForRequest(cachedRequest("a")));

    // A directory open to others is closed to them before use.
    const std::string loose = root + "/loose";
    ASSERT_EQ(mkdir(loose.c_str(), 0777), 0);
    // mkdir's mode is cut down by the process's umask; chmod sets the open permissions exactly.
    ASSERT_EQ(chmod(loose.c_str(), 0777), 0);
    URLCache(kMiB, 10 * kMiB, loose).storeCachedResponse(responseFor("a"), cachedRequest("a"));
    struct stat info {};
    ASSERT_EQ(stat(loose.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A file in place of the directory.
    std::ofstream(root + "/plain") << "x";
    // No directory can be made where a file lies, so the disk store stays unused and its usage 0.
    URLCache onFile(kMiB, 10 * kMiB, root + "/plain");
    onFile.storeCachedResponse(responseFor("a"), cachedRequest("a"));
    EXPECT_EQ(onFile.currentDiskUsage(), 0);
}

TEST_F(URLCacheTest, RelativePathsLieInTheCachesDirectory) {
    URLCache cache(kMiB, kMiB, "walkie.test.urlcache");
    // Only the last two parts of the path are compared, as what lies above them can differ between
    // machines and users.
    EXPECT_EQ(fs::path(cache.diskPath()).filename(), "walkie.test.urlcache");
    EXPECT_EQ(fs::path(cache.diskPath()).parent_path().filename(), "Caches");
    EXPECT_TRUE(URLCache(kMiB, 0, "").diskPath().empty());
}
