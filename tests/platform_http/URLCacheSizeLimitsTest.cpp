// The URL cache's size bounds: an entry is kept in memory while its cost is
// at most a tenth of the memory capacity and on disk while its file is at
// most a twentieth of the disk capacity. Each bound one byte under, at and
// one byte over the entry's own size, what an entry refused there does to
// the older entry under its key, and a file kept at the bound read back by
// another cache object of that capacity.

#include "platform/http/URLCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace platform;
namespace fs = std::filesystem;

namespace {

const std::string kURL = "http://127.0.0.1:1/limit";

CachedURLResponse responseOf(size_t bodySize, uint8_t fill) {
    CachedURLResponse cached(HTTPURLResponse(kURL, 200, {{"Content-Type", "text/plain"}}), Data(bodySize, fill));
    cached.setDates(1'700'000'000, 1'700'000'000);
    return cached;
}

// Which store a row bounds: the other store has no room at all.
struct Store {
    const char* name;
    int64_t share; // the capacity divided by this is the largest entry kept
    std::function<int64_t(URLCache&)> usage;
    std::function<std::unique_ptr<URLCache>(int64_t capacity, const std::string& path)> make;
};

const Store kMemory{"memory", 10, [](URLCache& cache) { return cache.currentMemoryUsage(); },
                    [](int64_t capacity, const std::string& path) {
                        return std::make_unique<URLCache>(capacity, 0, path);
                    }};
const Store kDisk{"disk", 20, [](URLCache& cache) { return cache.currentDiskUsage(); },
                  [](int64_t capacity, const std::string& path) { return std::make_unique<URLCache>(0, capacity, path); }};

struct LimitCase {
    const char* what;
    const Store* store;
    // The largest entry the capacity allows, against the entry's own size.
    int64_t roomOverSize;
    bool kept;
};

class URLCacheSizeLimitsTest : public ::testing::TestWithParam<LimitCase> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "urlcache-limits-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        root = pattern;
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(root, error);
    }

    // What one entry of `body` bytes costs the store, measured in a roomy cache.
    int64_t sizeInStore(const Store& store, size_t body) const {
        auto probe = store.make(int64_t(1) << 30, root + "/probe");
        probe->storeCachedResponse(responseOf(body, 'p'), URLRequest(kURL));
        const int64_t size = store.usage(*probe);
        probe->removeAllCachedResponses();
        return size;
    }

    std::string root;
};

TEST_P(URLCacheSizeLimitsTest, AnEntryIsKeptUpToItsShareOfTheCapacity) {
    const LimitCase& row = GetParam();
    const Store& store = *row.store;
    constexpr size_t kBody = 3000;
    const int64_t size = sizeInStore(store, kBody);
    ASSERT_GT(size, int64_t(kBody));
    // The smallest capacity whose share is the wanted room.
    const int64_t capacity = (size + row.roomOverSize) * store.share;
    const std::string path = root + "/cache";
    auto cache = store.make(capacity, path);

    cache->storeCachedResponse(responseOf(kBody, 'n'), URLRequest(kURL));
    const auto found = cache->cachedResponseForRequest(URLRequest(kURL));
    ASSERT_EQ(bool(found), row.kept);
    EXPECT_EQ(store.usage(*cache), row.kept ? size : 0);
    if (found) {
        EXPECT_EQ(found->data(), Data(kBody, 'n'));
    }

    // Another cache object of the same capacity reads what the disk kept.
    if (&store == &kDisk) {
        auto reader = store.make(capacity, path);
        const auto read = reader->cachedResponseForRequest(URLRequest(kURL));
        ASSERT_EQ(bool(read), row.kept);
        if (read) {
            EXPECT_EQ(read->data(), Data(kBody, 'n'));
        }
    }
}

TEST_P(URLCacheSizeLimitsTest, AnEntryTooLargeToKeepTakesTheOlderOneUnderItsKeyAway) {
    const LimitCase& row = GetParam();
    const Store& store = *row.store;
    constexpr size_t kBody = 3000;
    const int64_t size = sizeInStore(store, kBody);
    auto cache = store.make((size + row.roomOverSize) * store.share, root + "/cache");

    cache->storeCachedResponse(responseOf(10, 'o'), URLRequest(kURL)); // always fits
    ASSERT_TRUE(cache->cachedResponseForRequest(URLRequest(kURL)));
    cache->storeCachedResponse(responseOf(kBody, 'n'), URLRequest(kURL));
    const auto found = cache->cachedResponseForRequest(URLRequest(kURL));
    ASSERT_EQ(bool(found), row.kept) << "an older answer must never stand in for a newer one";
    if (found) {
        EXPECT_EQ(found->data(), Data(kBody, 'n'));
    }
    EXPECT_EQ(store.usage(*cache), row.kept ? size : 0);
}

INSTANTIATE_TEST_SUITE_P(Bounds, URLCacheSizeLimitsTest,
                         ::testing::Values(LimitCase{"MemoryRoomForOneByteMore", &kMemory, 1, true},
                                           LimitCase{"MemoryRoomExactly", &kMemory, 0, true},
                                           LimitCase{"MemoryOneByteShort", &kMemory, -1, false},
                                           LimitCase{"DiskRoomForOneByteMore", &kDisk, 1, true},
                                           LimitCase{"DiskRoomExactly", &kDisk, 0, true},
                                           LimitCase{"DiskOneByteShort", &kDisk, -1, false}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.what); });

TEST(URLCacheCapacityTest, StoresWithoutCapacityKeepNothingAndNegativeCapacitiesCountAsNone) {
    const std::string root = [] {
        std::string pattern = (fs::temp_directory_path() / "urlcache-none-XXXXXX").string();
        return mkdtemp(pattern.data()) ? pattern : std::string();
    }();
    ASSERT_FALSE(root.empty());
    struct Case {
        int64_t memory, disk;
    };
    const Case cases[] = {{0, 0}, {-1, -1}, {0, -(int64_t(1) << 40)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.memory) + " / " + std::to_string(c.disk));
        URLCache cache(c.memory, c.disk, root + "/cache");
        EXPECT_EQ(cache.memoryCapacity(), 0);
        EXPECT_EQ(cache.diskCapacity(), 0);
        cache.storeCachedResponse(responseOf(1, 'x'), URLRequest(kURL));
        EXPECT_FALSE(cache.cachedResponseForRequest(URLRequest(kURL)));
        EXPECT_EQ(cache.currentMemoryUsage(), 0);
        EXPECT_EQ(cache.currentDiskUsage(), 0);
    }
    std::error_code error;
    fs::remove_all(root, error);
}

} // namespace
