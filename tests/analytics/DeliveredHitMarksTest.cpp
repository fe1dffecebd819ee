// The file marking delivered hits whose deletion could not be saved: its
// slots, what a later process reads back, and that marking needs no new space
// (a file-size limit at the file's own size lets every mark through).

#include "Analytics/Storage/ANLDeliveredHitMarks.h"

#include "analytics/DispatcherFixture.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>

namespace {

std::vector<int64_t> sorted(std::vector<int64_t> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(ANLDeliveredHitMarksTest, EverySlotTakesAMarkAndNoMoreUntilOneIsCleared) {
    ScratchDirectory directory;
    const std::string store = directory.file("store.sql");
    // One under, at and one over the slot count.
    for (size_t marks : {2u, 3u, 4u}) {
        std::filesystem::remove(store + ANLDeliveredHitMarks::kFileSuffix);
        auto file = ANLDeliveredHitMarks::open(store, "id-1", 3);
        ASSERT_TRUE(file);
        size_t taken = 0;
        for (size_t key = 1; key <= marks; ++key) taken += file->mark(int64_t(key * 10)) ? 1 : 0;
        EXPECT_EQ(taken, std::min<size_t>(marks, 3)) << marks;
        EXPECT_EQ(file->isMarked(int64_t(marks * 10)), marks <= 3) << marks;
        // Marking a key again takes no second slot.
        EXPECT_TRUE(file->mark(10));
        file->clear(20);
        EXPECT_FALSE(file->isMarked(20));
        EXPECT_TRUE(file->mark(99)) << marks;
    }
}

TEST(ANLDeliveredHitMarksTest, ALaterProcessReadsTheMarksOfItsOwnStoreOnly) {
    ScratchDirectory directory;
    const std::string store = directory.file("store.sql");
    const std::string path = store + ANLDeliveredHitMarks::kFileSuffix;
    {
        auto file = ANLDeliveredHitMarks::open(store, "id-1");
        ASSERT_TRUE(file);
        for (int64_t key : {5, 7, 9}) ASSERT_TRUE(file->mark(key));
        file->clear(7);
    }
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(uint64_t(status.st_size), 80u + 8u * ANLDeliveredHitMarks::kDefaultSlotCount);
    {
        auto again = ANLDeliveredHitMarks::open(store, "id-1");
        ASSERT_TRUE(again);
        EXPECT_EQ(sorted(again->keys()), (std::vector<int64_t>{5, 9}));
    }
    // A store made again (another identifier) has no marks, nor has a file of another size or a damaged one.
    EXPECT_TRUE(ANLDeliveredHitMarks::open(store, "id-2")->keys().empty());
    ANLDeliveredHitMarks::open(store, "id-1")->mark(3);
    EXPECT_TRUE(ANLDeliveredHitMarks::open(store, "id-1", 16)->keys().empty());
    ANLDeliveredHitMarks::open(store, "id-1")->mark(3);
    std::filesystem::resize_file(path, 100);
    EXPECT_TRUE(ANLDeliveredHitMarks::open(store, "id-1")->keys().empty());
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(uint64_t(status.st_size), 80u + 8u * ANLDeliveredHitMarks::kDefaultSlotCount);
}

// A process that may not make any file larger (as on a full disk, where no
// new block can be had) still marks and clears every slot; only a file that
// would grow is refused.
TEST(ANLDeliveredHitMarksTest, MarkingNeedsNoNewSpace) {
    ScratchDirectory directory;
    const std::string store = directory.file("store.sql");
    auto file = ANLDeliveredHitMarks::open(store, "id-1", 64);
    ASSERT_TRUE(file);
    const auto size = std::filesystem::file_size(store + ANLDeliveredHitMarks::kFileSuffix);

    rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto* const previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = rlim_t(size);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    size_t marked = 0;
    for (int64_t key = 1; key <= 64; ++key) marked += file->mark(key) ? 1 : 0;
    for (int64_t key = 1; key <= 64; key += 2) file->clear(key);
    // The limit bites: one byte more than the file holds is refused.
    bool grew = false;
    {
        std::ofstream append(store + ANLDeliveredHitMarks::kFileSuffix, std::ios::app | std::ios::binary);
        append << 'x' << std::flush;
        grew = append.good();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(marked, 64u);
    EXPECT_FALSE(grew);
    EXPECT_EQ(file->keys().size(), 32u);
    file.reset();
    EXPECT_EQ(ANLDeliveredHitMarks::open(store, "id-1", 64)->keys().size(), 32u);
}

} // namespace
