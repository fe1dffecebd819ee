// The data-layer store on SQLite: values pushed with a lifetime survive a
// restart and expire on the virtual clock; keys keep their text; prefix
// clearing takes the key and the keys below it only; the row limit evicts the
// oldest rows; the file reads back with the sqlite3 shell.

#include "RecordingLogger.h"
#include "TagManager/DataLayer/TAGDataLayer.h"
#include "TagManager/DataLayer/TAGDataLayerPersistentStoreImpl.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/runloop/OperationQueue.h"
#include "tagmanager/ValueBuilders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <limits>

namespace {

using platform::Value;

// Runs one SQL statement through the sqlite3 program, a reader independent of the store's own
// code. Error text is folded into the result by 2>&1, so a failed command shows up as a mismatch
// in the comparison. The SQL sits inside double quotes for the shell: it may hold single quotes,
// but a double quote or a dollar sign would be taken by the shell. If the pipe can't be opened the
// result is empty.
std::string shell(const std::string& path, const std::string& sql) {
    const std::string command = "sqlite3 '" + path + "' \"" + sql + "\" 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

class DataLayerStoreTest : public ::testing::Test {
protected:
    // The fixed start time makes expiry stamps exact numbers. The file is named after the running
    // test, so tests don't share rows, and a file left by an earlier run is removed.
    void SetUp() override {
        platform::Clock::useVirtual(1'700'000'000.0);
        name_ = std::string("datalayer-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
        std::filesystem::remove(makeStore()->databasePath());
    }
    void TearDown() override { platform::Clock::useReal(); }

    // Each call builds a new store with its own queue over the same file name, which is how the
    // tests imitate a restart.
    std::shared_ptr<TAGDataLayerPersistentStoreImpl> makeStore(uint32_t limit = 2000) {
        return std::make_shared<TAGDataLayerPersistentStoreImpl>(name_, limit, platform::OperationQueue::create());
    }
    // Blocks until the store calls back. The callback may capture the local promise by reference
    // because get() doesn't return before the value is set; a store that never called back would
    // hang the test here.
    static std::vector<TAGKeyValue> load(TAGDataLayerPersistentStoreImpl& store) {
        std::promise<std::vector<TAGKeyValue>> loaded;
        store.loadSaved([&](std::vector<TAGKeyValue> pairs) { loaded.set_value(std::move(pairs)); });
        return loaded.get_future().get();
    }
    // Keeps row order and duplicates, so callers check both.
    static std::vector<std::string> keys(const std::vector<TAGKeyValue>& pairs) {
        std::vector<std::string> out;
        for (const auto& pair : pairs) out.push_back(pair.key);
        return out;
    }

    std::string name_;
};

TEST_F(DataLayerStoreTest, PushedLifetimesSurviveARestartAndExpireOnTheClock) {
    {
        auto store = makeStore();
        auto dataLayer = TAGDataLayer::create(store);
        dataLayer->push(jsonValue(R"({"user":{"name":"ann","level":3},"tm":{"lifetime":"1h"}})"));
        dataLayer->push(jsonValue(R"({"session":"s1","tm":{"lifetime":"1d"}})"));
        dataLayer->push(jsonValue(R"({"volatile":true})"));
        // The rows must be in the file before the next block reads it.
        store->waitUntilIdle();
    }
    {   // a new process: a fresh store and data layer over the same file
        auto store = makeStore();
        auto dataLayer = TAGDataLayer::create(store);
        dataLayer->push(jsonValue(R"({"probe":1})")); // waits for the restore
        EXPECT_EQ(dataLayer->get("user"), jsonValue(R"({"name":"ann","level":3})"));
        EXPECT_EQ(dataLayer->get("session"), Value("s1"));
        EXPECT_TRUE(dataLayer->get("volatile").isNil());
        store->waitUntilIdle();
    }
    // One second past the 1h lifetime; "session", with 86400 s, still has 82799 s to go. The clock
    // takes nanoseconds, and the int64_t keeps the product from overflowing int.
    platform::Clock::advance(int64_t(3601) * 1'000'000'000);
    {
        auto store = makeStore();
        auto dataLayer = TAGDataLayer::create(store);
        dataLayer->push(jsonValue(R"({"probe":2})"));
        EXPECT_TRUE(dataLayer->get("user").isNil());
        EXPECT_EQ(dataLayer->get("session"), Value("s1"));
        store->waitUntilIdle();
    }
    // 90001 s have now passed in all, beyond the 1d lifetime too.
    platform::Clock::advance(int64_t(86400) * 1'000'000'000);
    auto store = makeStore();
    EXPECT_TRUE(load(*store).empty());
    // Expired rows are deleted from the file, not only skipped.
    EXPECT_EQ(shell(store->databasePath(), "SELECT COUNT(*) FROM datalayer;"), "0\n");
}

TEST_F(DataLayerStoreTest, TheFileHoldsTheDatalayerTableWithTextKeys) {
    auto store = makeStore();
    // Keys that look like numbers: a column with numeric affinity would turn "01" into 1, "1.50"
    // into 1.5 and "1e3" into 1000.
    store->saveKeyValues({{"01", Value("zero-one")}, {"1.50", Value(2)}, {"1e3", Value("k")}, {"a.b", jsonValue("[1,2]")}},
                         1000);
    store->waitUntilIdle();
    const std::string path = store->databasePath();
    EXPECT_EQ(shell(path, ".schema datalayer"),
              "CREATE TABLE datalayer ( 'ID' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'key' TEXT NOT NULL, "
              "'value' BLOB NOT NULL, 'expires' INTEGER NOT NULL);\n");
    // The expiry is in milliseconds: 1700000000 s * 1000 + the lifetime of 1000 = 1700000001000.
    EXPECT_EQ(shell(path, "SELECT ID, key, typeof(key), typeof(value), expires FROM datalayer ORDER BY ID;"),
              "1|01|text|blob|1700000001000\n2|1.50|text|blob|1700000001000\n"
              "3|1e3|text|blob|1700000001000\n4|a.b|text|blob|1700000001000\n");
    const auto pairs = load(*store);
    EXPECT_EQ(keys(pairs), (std::vector<std::string>{"01", "1.50", "1e3", "a.b"}));
    EXPECT_EQ(pairs[3].value, jsonValue("[1,2]"));
}

TEST_F(DataLayerStoreTest, ClearingAPrefixTakesTheKeyAndTheKeysBelowItOnly) {
    struct Case {
        const char* prefix;
        std::vector<std::string> left;
    };
    // Each near miss guards against a looser match: "a.bc" against a bare string prefix, "axb.c"
    // against _ as a LIKE wildcard, "a%b.c" against %, and "USER.id" beside "user.name.first"
    // against ignoring case.
    const std::vector<std::string> all{"a.b", "a.b.c", "a.bc", "a_b", "axb.c", "USER.id", "user.name.first", "a%b.c"};
    // "a%" removes nothing, since no key equals it or starts with "a%.".
    const Case cases[] = {
        {"a.b", {"a.bc", "a_b", "axb.c", "USER.id", "user.name.first", "a%b.c"}},
        {"a_b", {"a.b", "a.b.c", "a.bc", "axb.c", "USER.id", "user.name.first", "a%b.c"}},
        {"USER", {"a.b", "a.b.c", "a.bc", "a_b", "axb.c", "user.name.first", "a%b.c"}},
        {"a%", {"a.b", "a.b.c", "a.bc", "a_b", "axb.c", "USER.id", "user.name.first", "a%b.c"}},
        {"a%b", {"a.b", "a.b.c", "a.bc", "a_b", "axb.c", "USER.id", "user.name.first"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        // Without a fresh file, the survivors of one case would show up in the next.
        std::filesystem::remove(makeStore()->databasePath());
        auto store = makeStore();
        std::vector<TAGKeyValue> pairs;
        for (const auto& key : all) pairs.push_back({key, Value(1)});
        store->saveKeyValues(pairs, 60000);
        // Nothing waits between save, clear and load, so the check relies on the store carrying
        // them out in call order.
        store->clearKeysWithPrefix(c.prefix);
        EXPECT_EQ(keys(load(*store)), c.left);
    }
}

TEST_F(DataLayerStoreTest, TheRowLimitEvictsTheOldestRowsFirst) {
    LogRecording logger;
    auto store = makeStore(5);
    store->saveKeyValues({{"k1", Value(1)}, {"k2", Value(2)}, {"k3", Value(3)}, {"k4", Value(4)}}, 60000);
    // Four rows plus three make seven, two over the limit of 5, so k1 and k2 go. The repeated k5
    // counts as two rows, as saving doesn't replace the earlier one.
    store->saveKeyValues({{"k5", Value(5)}, {"k6", Value(6)}, {"k5", Value(55)}}, 60000);
    auto pairs = load(*store);
    EXPECT_EQ(keys(pairs), (std::vector<std::string>{"k3", "k4", "k5", "k6", "k5"}));
    EXPECT_EQ(pairs.back().value, Value(55)); // the later row of a key comes last
    EXPECT_TRUE(logger->contains("info: DataLayer store full, deleting 2 entries to make room."));

    // A batch larger than the limit replaces everything and is kept whole.
    std::vector<TAGKeyValue> many;
    for (int i = 0; i < 8; ++i) many.push_back({"m" + std::to_string(i), Value(i)});
    store->saveKeyValues(many, 60000);
    EXPECT_EQ(load(*store).size(), 8u);
}

TEST_F(DataLayerStoreTest, ADamagedRowIsSkippedAndTheRestRestored) {
    auto store = makeStore();
    store->saveKeyValues({{"good", Value("yes")}, {"bad", Value("soon damaged")}, {"also", Value(2)}}, 60000);
    store->waitUntilIdle();
    // Damages the row from outside the store, which is why the save had to finish first: an UPDATE
    // before it would match no row.
    shell(store->databasePath(), "UPDATE datalayer SET value = X'00112233' WHERE key = 'bad';");
    EXPECT_EQ(keys(load(*store)), (std::vector<std::string>{"good", "also"}));
}

TEST_F(DataLayerStoreTest, AStoreThatCannotOpenItsFileLoadsNothing) {
    LogRecording logger;
    // SQLite creates a missing database file but not a missing directory, so opening fails. The
    // load must still call back, with an empty list, or the helper would wait forever.
    auto store = std::make_shared<TAGDataLayerPersistentStoreImpl>("no-such-dir/x.db", 10, platform::OperationQueue::create());
    store->saveKeyValues({{"a", Value(1)}}, 1000);
    EXPECT_TRUE(load(*store).empty());
    EXPECT_TRUE(logger->contains("error: Unable to open TM database"));
}

TEST_F(DataLayerStoreTest, ExpiriesSaturateInsteadOfWrapping) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(TAGDataLayerPersistentStoreImpl::expiryFor(1000.0, 500), 1500u);
    EXPECT_EQ(TAGDataLayerPersistentStoreImpl::expiryFor(1.7e12, max), max);
    // Plain unsigned addition would wrap to 1699999999989, just before the current time, and the
    // row would count as expired at once.
    EXPECT_EQ(TAGDataLayerPersistentStoreImpl::expiryFor(1.7e12, max - 10), max);
    // A saturated lifetime keeps the row for good.
    auto store = makeStore();
    // SQLite integers are signed 64-bit, so this expiry doesn't fit the column as it is; a row
    // read back with a negative expiry would look long expired. The year's advance checks the
    // whole round trip.
    store->saveKeyValues({{"forever", Value(1)}}, max);
    platform::Clock::advance(int64_t(365) * 86400 * 1'000'000'000);
    EXPECT_EQ(keys(load(*store)), std::vector<std::string>{"forever"});
}

} // namespace
