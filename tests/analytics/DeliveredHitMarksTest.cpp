// The file marking delivered hits whose deletion could not be saved: its
// slots, what a later process reads back, and that marking needs no new space
// (a file-size limit at the file's own size lets every mark through).

#include "Analytics/Storage/ANLDeliveredHitMarks.h"

#include "Analytics/Entry/ANL.h"

#include "analytics/DispatcherFixture.h"
#include "analytics/RecordingSender.h"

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
        auto file = ANLDeliveredHitMarks::open(store, "id-1", std::nullopt, 3);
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
        auto file = ANLDeliveredHitMarks::open(store, "id-1", std::nullopt);
        ASSERT_TRUE(file);
        for (int64_t key : {5, 7, 9}) ASSERT_TRUE(file->mark(key));
        file->clear(7);
    }
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(uint64_t(status.st_size), 96u + 16u * ANLDeliveredHitMarks::kDefaultSlotCount);
    {
        auto again = ANLDeliveredHitMarks::open(store, "id-1", std::nullopt);
        ASSERT_TRUE(again);
        EXPECT_EQ(sorted(again->keys()), (std::vector<int64_t>{5, 9}));
    }
    // A store made again (another identifier) has no marks, nor has a file of another size or a damaged one.
    EXPECT_TRUE(ANLDeliveredHitMarks::open(store, "id-2", std::nullopt)->keys().empty());
    ANLDeliveredHitMarks::open(store, "id-1", std::nullopt)->mark(3);
    EXPECT_TRUE(ANLDeliveredHitMarks::open(store, "id-1", std::nullopt, 16)->keys().empty());
    ANLDeliveredHitMarks::open(store, "id-1", std::nullopt)->mark(3);
    std::filesystem::resize_file(path, 100);
    EXPECT_TRUE(ANLDeliveredHitMarks::open(store, "id-1", std::nullopt)->keys().empty());
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(uint64_t(status.st_size), 96u + 16u * ANLDeliveredHitMarks::kDefaultSlotCount);
}

// A process that may not make any file larger (as on a full disk, where no
// new block can be had) still marks and clears every slot; only a file that
// would grow is refused.
TEST(ANLDeliveredHitMarksTest, MarkingNeedsNoNewSpace) {
    ScratchDirectory directory;
    const std::string store = directory.file("store.sql");
    auto file = ANLDeliveredHitMarks::open(store, "id-1", std::nullopt, 64);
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
    EXPECT_EQ(ANLDeliveredHitMarks::open(store, "id-1", std::nullopt, 64)->keys().size(), 32u);
}

// Marks that cannot be trusted never hide an undelivered hit: a number written
// into a free slot without its check, a torn slot, the file its store names
// deleted, cut or swapped for another: none is read, the file is made again,
// and one warning says delivered hits may be sent again. A file the store
// never named (a new store) is made silently.
TEST(ANLDeliveredHitMarksTest, MarksThatCannotBeTrustedMarkNothingAndAreReported) {
    struct Row {
        const char* name;
        void (*damage)(const std::string& path, std::string* named);
        bool reported;
    };
    const Row rows[] = {
        {"intact", [](const std::string&, std::string*) {}, false},
        {"a number in a free slot",
         [](const std::string& path, std::string*) {
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(96 + 16 * 10);
             const char key[8] = {42, 0, 0, 0, 0, 0, 0, 0};
             file.write(key, sizeof key);
         },
         true},
        {"a torn slot",
         [](const std::string& path, std::string*) {
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(96 + 16 * 0 + 8); // the check of the slot marking 5
             file.put(char(0x5a));
         },
         true},
        {"deleted", [](const std::string& path, std::string*) { std::filesystem::remove(path); }, true},
        {"cut", [](const std::string& path, std::string*) { std::filesystem::resize_file(path, 96); }, true},
        {"emptied", [](const std::string& path, std::string*) { std::filesystem::resize_file(path, 0); }, true},
        {"another file of the store", [](const std::string&, std::string* named) { *named = "0123456789abcdef"; }, true},
        {"never named by its store", [](const std::string&, std::string* named) { named->clear(); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDirectory directory;
        const std::string store = directory.file("store.sql");
        const std::string path = store + ANLDeliveredHitMarks::kFileSuffix;
        std::string named;
        {
            auto file = ANLDeliveredHitMarks::open(store, "id-1", std::nullopt, 64);
            ASSERT_TRUE(file);
            named = file->fileIdentifier();
            for (int64_t key : {5, 7}) ASSERT_TRUE(file->mark(key));
        }
        row.damage(path, &named);
        auto logger = std::make_shared<RecordingLogger>();
        const std::shared_ptr<ANLLogger> previous = ANL::sharedInstance().logger();
        ANL::sharedInstance().setLogger(logger);
        auto again = ANLDeliveredHitMarks::open(store, "id-1", named.empty() ? std::nullopt : std::optional(named), 64);
        ANL::sharedInstance().setLogger(previous);
        ASSERT_TRUE(again);
        const bool intact = std::string(row.name) == "intact" || std::string(row.name) == "never named by its store";
        const std::vector<int64_t> kept = intact ? std::vector<int64_t>{5, 7} : std::vector<int64_t>();
        EXPECT_EQ(sorted(again->keys()), kept);
        size_t warnings = 0;
        for (const auto& [level, line] : logger->lines()) {
            warnings += level == ANLLogLevel::Warning && line.find("cannot be trusted") != std::string::npos &&
                        line.find("may be sent again") != std::string::npos;
        }
        EXPECT_EQ(warnings, row.reported ? 1u : 0u);
        // Made again whole: it takes marks, and a later opening trusts them.
        EXPECT_EQ(std::filesystem::file_size(path), 96u + 16u * 64);
        EXPECT_TRUE(again->mark(9));
        const std::string identifier = again->fileIdentifier();
        again.reset();
        EXPECT_TRUE(ANLDeliveredHitMarks::open(store, "id-1", identifier, 64)->isMarked(9));
    }
}

} // namespace
