// The hit store: its files as the sqlite3 shell sees them, the old layout,
// the count limit, and what happens to damaged and locked files.

#include "Analytics/Entry/ANL.h"
#include "Analytics/Storage/ANLCoreDataUtil.h"
#include "Analytics/Storage/ANLDataStore.h"

#include "analytics/DispatcherFixture.h"
#include "analytics/RecordingSender.h"
#include "analytics/StoreShell.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/store/ObjectContext.h"

#include <fstream>
#include <functional>

using platform::Date;
using platform::Value;

#include <filesystem>

#include <sys/stat.h>

namespace {

ANLHitRecord hitAt(double unixTime, const std::string& action) {
    ANLHitRecord hit;
    hit.timestamp = Date::fromUnixTime(unixTime);
    hit.parameters = {{"&t", Value("event")}, {"&ea", Value(action)}};
    return hit;
}

std::shared_ptr<ANLDataStore> openStore(const ScratchDirectory& directory) {
    auto store = ANLDataStore::make(directory.path());
    ANLBatchingDispatcher::waitForAnalyticsThread();
    return store;
}

TEST(ANLDataStoreTest, TheShellSeesTheHitAndPropertyTables) {
    ScratchDirectory directory;
    auto store = openStore(directory);
    store->addHit(hitAt(1.7e9, "shown"));
    ASSERT_TRUE(store->save(nullptr));
    const std::string current = directory.file(ANLDataStore::kCurrentStoreName);
    const std::string old = directory.file(ANLDataStore::kOldStoreName);
    EXPECT_EQ(sqliteShell(current, "SELECT name FROM pragma_table_info('ANLHit') ORDER BY cid"), "_pk\ntimestamp\nparameters");
    EXPECT_EQ(sqliteShell(current, "SELECT count(*), min(timestamp) FROM ANLHit"), "1|1700000000.0");
    EXPECT_EQ(sqliteShell(old, "SELECT name FROM pragma_table_info('ANLProperty') ORDER BY cid"),
              "_pk\nname\nstring\nnumber\nanlVersion");
    EXPECT_EQ(sqliteShell(old, "SELECT name, string, anlVersion FROM ANLProperty"),
              "ClientId|" + store->clientId() + "|3.12");
    EXPECT_EQ(sqliteShell(old, "SELECT name FROM pragma_table_info('ANLHit') ORDER BY cid"),
              "_pk\ntimestamp\nparametersData\ndispatchUrl\nanlVersion");
}

// Both stores keep their write-ahead log and its index when they close:
// opened again on a disk that filled up meanwhile, they need no new file to
// read and send their hits.
TEST(ANLDataStoreTest, TheWriteAheadLogStaysWhenTheStoresClose) {
    ScratchDirectory directory;
    std::weak_ptr<ANLDataStore> closed;
    {
        auto store = openStore(directory);
        store->addHit(hitAt(1.7e9, "kept"));
        ASSERT_TRUE(store->save(nullptr));
        closed = store;
    }
    ANLBatchingDispatcher::waitForAnalyticsThread();
    ASSERT_TRUE(closed.expired());
    for (const char* name : {ANLDataStore::kCurrentStoreName, ANLDataStore::kOldStoreName}) {
        for (const char* suffix : {"-wal", "-shm"}) {
            EXPECT_TRUE(std::filesystem::exists(directory.file(name) + suffix)) << name << suffix;
        }
    }
    auto again = openStore(directory);
    EXPECT_EQ(again->hitCount(nullptr), 1);
}

TEST(ANLDataStoreTest, TheClientIdIsMadeOnceAndKept) {
    ScratchDirectory directory;
    std::string first;
    {
        auto store = openStore(directory);
        first = store->clientId();
        store->setIdfaChangeCount(3);
    }
    auto again = openStore(directory);
    EXPECT_EQ(again->clientId(), first);
    EXPECT_EQ(again->idfaChangeCount(), 3);
    EXPECT_EQ(first.size(), 36u);
}

// A new installation's owner takes the id another process already published beside the stores
// only when the file holds one short line of visible characters (at most 78 of them and its end
// of line); anything else is no id, and the owner makes its own and publishes it over the file.
TEST(ANLDataStoreTest, APublishedClientIdIsTakenOnlyWithinItsBounds) {
    const struct {
        const char* what;
        std::string text;
        bool taken;
    } rows[] = {
        {"77 characters", std::string(77, 'a') + "\n", true},
        {"78 characters, the bound", std::string(78, 'b') + "\n", true},
        {"79 characters", std::string(79, 'c') + "\n", false},
        {"one character", "d\n", true},
        {"an empty line", "\n", false},
        {"no end of line", "0f4c1a3e", false},
        {"a space inside", "0f4c 1a3e\n", false},
        {"a control character", "0f4c\x01" "1a3e\n", false},
        {"a byte past ASCII", "0f4c\xc3\xa9" "1a3e\n", false},
        {"two lines", "0f4c\n1a3e\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchDirectory directory;
        const std::string published = directory.file(ANLDataStore::kClientIdFileName);
        std::ofstream(published, std::ios::binary) << row.text;
        const std::string id = openStore(directory)->clientId();
        if (row.taken) {
            EXPECT_EQ(id + "\n", row.text);
        } else {
            EXPECT_EQ(id.size(), 36u) << id;
            std::ifstream in(published, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), id + "\n");
        }
        ANLBatchingDispatcher::waitForAnalyticsThread();
    }
}

// A published id that is no regular file is not read, and never waited on:
// a link (to the id, to a pipe nobody writes, to an endless device), a pipe
// nobody writes, a directory; nor is a regular file longer than an id, even
// one mostly holes. The owner makes its own id all the same.
TEST(ANLDataStoreTest, APublishedClientIdIsReadOnlyFromARegularFile) {
    const auto fifo = [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
    const struct {
        const char* what;
        std::function<void(const ScratchDirectory&, const std::string& published)> make;
    } rows[] = {
        {"a link to the id",
         [](const ScratchDirectory& directory, const std::string& published) {
             std::ofstream(directory.file("elsewhere")) << "0f4c1a3e\n";
             std::filesystem::create_symlink(directory.file("elsewhere"), published);
         }},
        {"a link to a pipe",
         [&](const ScratchDirectory& directory, const std::string& published) {
             fifo(directory.file("pipe"));
             std::filesystem::create_symlink(directory.file("pipe"), published);
         }},
        {"a link to an endless device",
         [](const ScratchDirectory&, const std::string& published) { std::filesystem::create_symlink("/dev/zero", published); }},
        {"a pipe", [&](const ScratchDirectory&, const std::string& published) { fifo(published); }},
        {"a directory",
         [](const ScratchDirectory&, const std::string& published) { std::filesystem::create_directory(published); }},
        // Read by the bound of an id, never by the size the file claims.
        {"a sparse file of 64 GiB",
         [](const ScratchDirectory&, const std::string& published) {
             std::ofstream(published) << "";
             std::filesystem::resize_file(published, uintmax_t{1} << 36);
         }},
        {"an id, then 64 GiB of holes",
         [](const ScratchDirectory&, const std::string& published) {
             std::ofstream(published) << "0f4c1a3e\n";
             std::filesystem::resize_file(published, uintmax_t{1} << 36);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchDirectory directory;
        row.make(directory, directory.file(ANLDataStore::kClientIdFileName));
        const std::string id = openStore(directory)->clientId();
        EXPECT_EQ(id.size(), 36u) << id;
        ANLBatchingDispatcher::waitForAnalyticsThread();
    }
}

// An installation of the earlier release: its hits and properties in the old layout.
void writeOldLayoutFixture(const std::string& path, double now) {
    auto store = platform::PersistentStore::open(path, ANLCoreDataUtil::oldModel());
    ASSERT_TRUE(store);
    auto context = platform::ObjectContext::make(store);
    struct OldHit {
        double age;
        const char* url;
        const char* action;
    } hits[] = {
        {31 * 86400.0, "https://collector/collect", "stale"},
        {120.0, "http://collector/collect", "plain"},
        {60.0, "https://collector/collect", "secure"},
    };
    for (const OldHit& old : hits) {
        auto hit = context->insertObject("ANLHit");
        hit->setValueForKey(Value(Date::fromUnixTime(now - old.age)), "timestamp");
        hit->setValueForKey(Value(*platform::KeyedArchive::encode(
                                Value::makeDictionary({{"t", "event"}, {"ea", old.action}}))),
                            "parametersData");
        hit->setValueForKey(Value(old.url), "dispatchUrl");
        hit->setValueForKey(Value("3.02"), "anlVersion");
    }
    auto property = context->insertObject("ANLProperty");
    property->setValueForKey(Value("ClientId"), "name");
    property->setValueForKey(Value("0f4c1a3e-0000-4000-8000-000000000001"), "string");
    property->setValueForKey(Value("3.02"), "anlVersion");
    ASSERT_TRUE(context->save());
}

TEST(ANLDataStoreTest, OldLayoutHitsAreReadFirstAndTheirStoreKeepsTheProperties) {
    ScratchDirectory directory;
    const double now = platform::Clock::unixNow();
    writeOldLayoutFixture(directory.file(ANLDataStore::kOldStoreName), now);
    auto store = openStore(directory);
    EXPECT_EQ(store->clientId(), "0f4c1a3e-0000-4000-8000-000000000001");
    ASSERT_TRUE(store->readsOldStore());
    store->addHit(hitAt(now, "new"));
    ASSERT_TRUE(store->save(nullptr));
    EXPECT_EQ(store->hitCount(nullptr), 3); // the stale one went at set-up

    std::optional<ANLHitRecords> old = store->fetchHitsWithLimit(0, nullptr);
    ASSERT_TRUE(old);
    ASSERT_EQ(old->size(), 2u);
    EXPECT_EQ((*old)[0].parameters.at("&ea"), Value("plain"));
    EXPECT_EQ((*old)[0].parameters.at("useSecure"), Value("0"));
    EXPECT_EQ((*old)[1].parameters.at("&ea"), Value("secure"));
    EXPECT_EQ((*old)[1].parameters.count("useSecure"), 0u);
    EXPECT_EQ((*old)[1].parameters.at("&t"), Value("event"));
    EXPECT_EQ((*old)[1].parameters.at("anlVersion"), Value("3.02"));

    std::vector<Value> ids{(*old)[0].objectID, (*old)[1].objectID};
    ASSERT_TRUE(store->deleteHitsWithIds(ids, nullptr));
    ASSERT_TRUE(store->save(nullptr));
    EXPECT_FALSE(store->readsOldStore());
    std::optional<ANLHitRecords> current = store->fetchHitsWithLimit(0, nullptr);
    ASSERT_TRUE(current && current->size() == 1u);
    EXPECT_EQ(current->front().parameters.at("&ea"), Value("new"));
    EXPECT_EQ(sqliteShell(directory.file(ANLDataStore::kOldStoreName), "SELECT count(*) FROM ANLHit"), "0");
}

// A current store as the releases before the compact form wrote it: the
// hits' parameters as keyed archives (the store's default for the attribute).
void writeArchivedHitsFixture(const std::string& path) {
    auto store = platform::PersistentStore::open(path, platform::ObjectModel::withDescription(ANLCoreDataUtil::modelDescription()));
    ASSERT_TRUE(store);
    auto context = platform::ObjectContext::make(store);
    for (int i = 0; i < 3; ++i) {
        auto hit = context->insertObject("ANLHit");
        hit->setValueForKey(Value(Date::fromUnixTime(1.7e9 + i)), "timestamp");
        hit->setValueForKey(Value::makeDictionary({{"&t", "event"},
                                                   {"&ea", "archived" + std::to_string(i)},
                                                   {"&cd", Value::null()},
                                                   {kANLHitUseSecureKey, "0"}}),
                            "parameters");
    }
    ASSERT_TRUE(context->save());
}

TEST(ANLDataStoreTest, HitsArchivedByEarlierReleasesAreReadAndSentBeforeNewOnes) {
    ScratchDirectory directory;
    const std::string current = directory.file(ANLDataStore::kCurrentStoreName);
    writeArchivedHitsFixture(current);
    auto store = openStore(directory);
    store->addHit(hitAt(1.7e9 + 10, "compact"));
    ASSERT_TRUE(store->save(nullptr));
    // Old rows stay as they were written; the new one takes the compact form.
    EXPECT_EQ(sqliteShell(current, "SELECT substr(hex(parameters), 1, 4) FROM ANLHit ORDER BY timestamp"),
              "6270\n6270\n6270\nA704");

    std::optional<ANLHitRecords> hits = store->fetchHitsWithLimit(0, nullptr);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 4u);
    for (int i = 0; i < 3; ++i) {
        const ANLParameters& parameters = (*hits)[size_t(i)].parameters;
        EXPECT_EQ(parameters.at("&ea"), Value("archived" + std::to_string(i)));
        EXPECT_TRUE(parameters.at("&cd").isNull());
        EXPECT_EQ(parameters.at(kANLHitUseSecureKey), Value("0"));
    }
    EXPECT_EQ(hits->back().parameters.at("&ea"), Value("compact"));

    // Sent and deleted like any other hit.
    ASSERT_TRUE(store->deleteHitsWithIds({hits->at(0).objectID, hits->at(1).objectID}, nullptr));
    ASSERT_TRUE(store->save(nullptr));
    EXPECT_EQ(store->hitCount(nullptr), 2);
    EXPECT_EQ(sqliteShell(current, "SELECT count(*) FROM ANLHit"), "2");
}

// A row whose bytes were damaged is dropped (never sent empty) without holding up the others.
TEST(ANLDataStoreTest, ADamagedParametersRowDoesNotStopTheOthers) {
    ScratchDirectory directory;
    const std::string current = directory.file(ANLDataStore::kCurrentStoreName);
    {
        auto store = openStore(directory);
        store->addHit(hitAt(1.7e9, "damaged"));
        store->addHit(hitAt(1.7e9 + 1, "intact"));
        ASSERT_TRUE(store->save(nullptr));
    }
    ANLBatchingDispatcher::waitForAnalyticsThread();
    sqliteShell(current, "UPDATE ANLHit SET parameters = x'A70105' WHERE timestamp = 1700000000.0");
    auto store = openStore(directory);
    // Asked for one, the fetch gives the intact row behind the damaged one.
    for (size_t limit : {1u, 0u}) {
        std::optional<ANLHitRecords> hits = store->fetchHitsWithLimit(limit, nullptr);
        ASSERT_TRUE(hits);
        ASSERT_EQ(hits->size(), 1u);
        EXPECT_EQ(hits->front().parameters.at("&ea"), Value("intact"));
    }
    ASSERT_TRUE(store->save(nullptr));
    EXPECT_EQ(sqliteShell(current, "SELECT count(*) FROM ANLHit"), "1");
}

TEST(ANLDataStoreTest, SavingKeepsTheNewestTwoThousandHits) {
    ScratchDirectory directory;
    auto store = openStore(directory);
    // One burst: a hit added by itself waits for the analytics thread, which a loaded machine makes slow.
    ANLHitRecords burst;
    for (int i = 0; i < 2005; ++i) burst.push_back(hitAt(1.7e9 + i, "hit" + std::to_string(i)));
    store->addHits(burst);
    ASSERT_TRUE(store->save(nullptr));
    EXPECT_EQ(store->hitCount(nullptr), 2000);
    std::optional<ANLHitRecords> oldest = store->fetchHitsWithLimit(1, nullptr);
    ASSERT_TRUE(oldest && oldest->size() == 1u);
    EXPECT_EQ(oldest->front().parameters.at("&ea"), Value("hit5"));
    EXPECT_EQ(sqliteShell(directory.file(ANLDataStore::kCurrentStoreName), "SELECT count(*) FROM ANLHit"), "2000");

    store->setMaxHitCount(0);
    for (int i = 0; i < 5; ++i) store->addHit(hitAt(1.8e9 + i, "more"));
    ASSERT_TRUE(store->save(nullptr));
    EXPECT_EQ(store->hitCount(nullptr), 2005);
}

TEST(ANLDataStoreTest, HitsTrimmedByTheLimitAreCountedInOneWarningPerTrim) {
    auto logger = std::make_shared<RecordingLogger>();
    const std::shared_ptr<ANLLogger> previous = ANL::sharedInstance().logger();
    ANL::sharedInstance().setLogger(logger);
    ScratchDirectory directory;
    auto store = openStore(directory);
    store->setMaxHitCount(100);
    // A burst far over the limit, a save within it, then a second burst.
    struct Round {
        int hits;
        const char* warning;
    } rounds[] = {{350, "dropped the 250 oldest unsent hit(s) to keep 100"}, {0, nullptr}, {7, "dropped the 7 oldest"}};
    int added = 0;
    for (const Round& round : rounds) {
        const size_t before = logger->lines().size();
        ANLHitRecords burst;
        for (int i = 0; i < round.hits; ++i, ++added) burst.push_back(hitAt(1.7e9 + added, "hit"));
        if (!burst.empty()) store->addHits(burst);
        store->setClientId("changed " + std::to_string(added)); // a save with something to write
        ASSERT_TRUE(store->save(nullptr));
        std::vector<std::string> warnings;
        const auto lines = logger->lines();
        for (size_t i = before; i < lines.size(); ++i) {
            if (lines[i].first == ANLLogLevel::Warning) warnings.push_back(lines[i].second);
        }
        if (!round.warning) {
            EXPECT_TRUE(warnings.empty()) << round.hits;
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << round.hits;
        EXPECT_NE(warnings[0].find(round.warning), std::string::npos) << warnings[0];
    }
    EXPECT_EQ(store->hitCount(nullptr), 100);
    ANL::sharedInstance().setLogger(previous);
}

TEST(ANLDataStoreTest, DeletingAllHitsKeepsTheProperties) {
    ScratchDirectory directory;
    writeOldLayoutFixture(directory.file(ANLDataStore::kOldStoreName), platform::Clock::unixNow());
    auto store = openStore(directory);
    store->addHit(hitAt(platform::Clock::unixNow(), "new"));
    ASSERT_TRUE(store->deleteAllHits(nullptr));
    ASSERT_TRUE(store->save(nullptr));
    EXPECT_EQ(store->hitCount(nullptr), 0);
    EXPECT_EQ(sqliteShell(directory.file(ANLDataStore::kOldStoreName), "SELECT count(*) FROM ANLProperty"), "1");
}

// A file discarded as damaged (or as a store of another model) is replaced
// by an empty store, and the warning says how many hits went with it.
TEST(ANLDataStoreTest, ADamagedFileIsReplacedByAnEmptyStore) {
    const struct {
        const char* name;
        std::function<void(const std::string& path)> write;
        const char* warning;
    } cases[] = {
        {"no database",
         [](const std::string& path) { std::ofstream(path) << std::string(4096, 'x'); },
         "holding an unknown number of unsent hit(s)"},
        {"a store of another model",
         [](const std::string& path) {
             auto model = platform::ObjectModel::make(
                 {{.name = "ANLHit",
                   .attributes = {{.name = "timestamp", .type = platform::AttributeType::Date},
                                  {.name = "other", .type = platform::AttributeType::String}}}});
             auto context = platform::ObjectContext::make(platform::PersistentStore::open(path, model));
             for (int i = 0; i < 3; ++i) context->insertObject("ANLHit")->setValueForKey(Value("x"), "other");
             ASSERT_TRUE(context->save());
         },
         "holding 3 unsent hit(s)"},
    };
    for (const auto& entry : cases) {
        auto logger = std::make_shared<RecordingLogger>();
        const std::shared_ptr<ANLLogger> previous = ANL::sharedInstance().logger();
        ANL::sharedInstance().setLogger(logger);
        ScratchDirectory directory;
        entry.write(directory.file(ANLDataStore::kCurrentStoreName));
        auto store = openStore(directory);
        store->addHit(hitAt(1.7e9, "after"));
        EXPECT_TRUE(store->save(nullptr)) << entry.name;
        EXPECT_EQ(store->hitCount(nullptr), 1) << entry.name;
        bool warned = false;
        for (const auto& [level, line] : logger->lines()) {
            warned = warned || (level == ANLLogLevel::Warning && line.find(entry.warning) != std::string::npos &&
                                line.find(ANLDataStore::kCurrentStoreName) != std::string::npos);
        }
        EXPECT_TRUE(warned) << entry.name;
        ANL::sharedInstance().setLogger(previous);
    }
}

TEST(ANLDataStoreTest, ALockedFileIsNeitherDeletedNorLosesHits) {
    ScratchDirectory directory;
    const std::string current = directory.file(ANLDataStore::kCurrentStoreName);
    {
        auto store = openStore(directory);
        store->addHit(hitAt(1.7e9, "before"));
        ASSERT_TRUE(store->save(nullptr));
    }
    ANLBatchingDispatcher::waitForAnalyticsThread();
    std::shared_ptr<ANLDataStore> store;
    {
        ShellLock lock(current);
        ASSERT_TRUE(lock.held());
        store = openStore(directory);
        store->addHit(hitAt(1.7e9 + 1, "while locked"));
        EXPECT_FALSE(store->save(nullptr));
    }
    // Once the lock is gone, the store opens and takes the waiting hit.
    EXPECT_TRUE(store->save(nullptr));
    EXPECT_EQ(store->hitCount(nullptr), 2);
    EXPECT_EQ(sqliteShell(current, "SELECT count(*) FROM ANLHit"), "2");
}

} // namespace
