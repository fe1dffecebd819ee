// The hit store on a disk that fills up or cannot be written: what it reports,
// what it counts, what goes out, and that nothing delivered goes out again,
// within a process or after restarts; and damaged rows, which go nowhere.

#include "Analytics/Entry/ANL.h"

#include "Analytics/Storage/ANLDeliveredHitMarks.h"
#include "Analytics/Storage/ANLStoreTrouble.h"

#include "analytics/DispatcherFixture.h"
#include "analytics/FaultyDisk.h"
#include "analytics/RecordingSender.h"
#include "analytics/StoreShell.h"

#include "Analytics/Dispatch/ANLURLConnection.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"

#include <deque>
#include <future>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <map>
#include <cstdio>
#include <zlib.h>
#include <numeric>

#include <unistd.h>

using platform::Value;

namespace {

ANLHitRecord hitNamed(const std::string& action, double unixTime) {
    ANLHitRecord hit;
    hit.timestamp = platform::Date::fromUnixTime(unixTime);
    hit.parameters = {{"&t", Value("event")}, {"&ea", Value(action)}};
    return hit;
}

std::vector<std::string> actions(const std::optional<ANLHitRecords>& hits) {
    std::vector<std::string> out;
    for (const ANLHitRecord& hit : hits.value_or(ANLHitRecords())) out.push_back(hit.parameters.at("&ea").stringOr());
    return out;
}

class ANLFailingDiskTest : public DispatcherFixture {
protected:
    void SetUp() override {
        // The stores open through the faulty disk from the start; the disk's tries come as the test moves time.
        platform::Clock::useVirtual(1'700'000'000.0);
        FaultyDisk::shared().heal();
        DispatcherFixture::SetUp();
    }
    void TearDown() override {
        FaultyDisk::shared().heal();
        DispatcherFixture::TearDown();
        platform::Clock::useReal();
        EXPECT_EQ(::chdir(startDirectory_.c_str()), 0);
    }

    // A disk in trouble is tried again after a while (at most the longest wait): that while passes.
    static void nextDiskTry() {
        platform::Clock::advance(int64_t(ANLStoreTrouble::kLongestRetry * 1e9));
        ANLBatchingDispatcher::waitForAnalyticsThread();
    }

    const std::string startDirectory_ = std::filesystem::current_path().string();
    std::deque<ScratchDirectory> elsewhere_;

    std::string shellCount() {
        ANLBatchingDispatcher::waitForAnalyticsThread();
        return sqliteShell(directory.file(ANLDataStore::kCurrentStoreName), "SELECT count(*) FROM ANLHit");
    }

    // How often the collector received each "ea" value.
    std::map<std::string, int> received() const {
        std::map<std::string, int> out;
        for (const Collector::Hit& hit : collector.hits()) ++out[Collector::value(hit, "ea")];
        return out;
    }

    int totalReceived() const {
        const std::map<std::string, int> counts = received();
        return std::accumulate(counts.begin(), counts.end(), 0, [](int sum, const auto& entry) { return sum + entry.second; });
    }

    // The warnings that say how many held hits were lost, added up.
    static int lostHeldHits(RecordingLogger& logger) {
        int lost = 0;
        for (const auto& [level, line] : logger.lines()) {
            const size_t at = line.find("Hit store unavailable: ");
            if (level == ANLLogLevel::Warning && at != std::string::npos && line.find("are lost") != std::string::npos) {
                lost += std::stoi(line.substr(at + 23));
            }
        }
        return lost;
    }

    // The store and dispatcher made again over the same files, as at the next
    // start, from another working directory each time: whatever belongs beside
    // the store is found there, not beside the process.
    void restart() {
        elsewhere_.emplace_back();
        EXPECT_EQ(::chdir(elsewhere_.back().path().c_str()), 0);
        closeStores();
        makeDispatcher();
        ANLBatchingDispatcher::waitForAnalyticsThread();
    }
};

TEST_F(ANLFailingDiskTest, AFullDiskHoldsNewHitsCountsOnlyWhatIsStoredAndHidesDeliveredOnes) {
    for (int i = 0; i < 3; ++i) store->addHit(hitNamed("stored" + std::to_string(i), 1.7e9 + i));
    ASSERT_TRUE(store->save(nullptr));

    FaultyDisk::shared().set(directory.path(), FaultyDisk::Mode::Full);
    for (int i = 0; i < 2; ++i) store->addHit(hitNamed("held" + std::to_string(i), 1.7e9 + 10 + i));
    platform::ErrorPtr error;
    EXPECT_FALSE(store->save(&error));
    EXPECT_TRUE(error);
    EXPECT_EQ(store->hitCount(nullptr), 3);
    EXPECT_EQ(store->heldHitCount(), 2);
    EXPECT_EQ(shellCount(), "3");

    // Everything still goes out, oldest first.
    std::optional<ANLHitRecords> all = store->fetchHitsWithLimit(0, nullptr);
    EXPECT_EQ(actions(all), (std::vector<std::string>{"stored0", "stored1", "stored2", "held0", "held1"}));
    ASSERT_EQ(all->size(), 5u);
    std::vector<Value> delivered;
    for (size_t i = 0; i < 4; ++i) delivered.push_back((*all)[i].objectID);
    ASSERT_TRUE(store->deleteHitsWithIds(delivered, nullptr));
    EXPECT_FALSE(store->save(nullptr));
    // The deletions are not on disk, but the delivered hits neither wait nor come back.
    EXPECT_EQ(shellCount(), "3");
    EXPECT_EQ(store->hitCount(nullptr), 0);
    EXPECT_EQ(actions(store->fetchHitsWithLimit(0, nullptr)), std::vector<std::string>{"held1"});
    EXPECT_EQ(actions(store->fetchHitsWithLimit(1, nullptr)), std::vector<std::string>{"held1"});

    // Once the disk takes writes again (and its next try has come), the file holds exactly what waits.
    FaultyDisk::shared().heal();
    nextDiskTry();
    EXPECT_TRUE(store->save(nullptr));
    EXPECT_EQ(sqliteShell(directory.file(ANLDataStore::kCurrentStoreName), "SELECT count(*) FROM ANLHit"), "1");
    EXPECT_EQ(store->hitCount(nullptr), 1);
    EXPECT_EQ(store->heldHitCount(), 0);
    EXPECT_EQ(actions(store->fetchHitsWithLimit(0, nullptr)), std::vector<std::string>{"held1"});
}

TEST_F(ANLFailingDiskTest, HitsFetchedWhileHeldAreDeletedByTheirHeldIdsOnceStored) {
    FaultyDisk::shared().set(directory.path(), FaultyDisk::Mode::Full);
    store->addHits({hitNamed("first", 1.7e9), hitNamed("second", 1.7e9 + 1), hitNamed("third", 1.7e9 + 2)});
    EXPECT_FALSE(store->save(nullptr));
    // In flight while held: the ids handed out are the held ones.
    std::optional<ANLHitRecords> inFlight = store->fetchHitsWithLimit(2, nullptr);
    EXPECT_EQ(actions(inFlight), (std::vector<std::string>{"first", "second"}));
    FaultyDisk::shared().heal();
    nextDiskTry();
    ASSERT_TRUE(store->save(nullptr));
    EXPECT_EQ(shellCount(), "3");
    EXPECT_EQ(store->heldHitCount(), 0);
    // Delivered now, by the ids they went out with: their stored rows go.
    std::vector<Value> delivered;
    for (const ANLHitRecord& hit : *inFlight) delivered.push_back(hit.objectID);
    ASSERT_TRUE(store->deleteHitsWithIds(delivered, nullptr));
    ASSERT_TRUE(store->save(nullptr));
    EXPECT_EQ(shellCount(), "1");
    EXPECT_EQ(actions(store->fetchHitsWithLimit(0, nullptr)), std::vector<std::string>{"third"});
}

TEST_F(ANLFailingDiskTest, OnAFullDiskEveryHitArrivesOnceAndDeliveredOnesAreNotSentAgain) {
    sendEvents(3, "early");
    EXPECT_EQ(storedHits(), 3);
    FaultyDisk::shared().set(directory.path(), FaultyDisk::Mode::Full);
    sendEvents(2, "late");
    EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
    EXPECT_EQ(dispatchOnce(), ANLDispatchOutcome::NoData);
    std::map<std::string, int> expected = {{"early0", 1}, {"early1", 1}, {"early2", 1}, {"late0", 1}, {"late1", 1}};
    EXPECT_EQ(received(), expected);
    EXPECT_EQ(storedHits(), 0);
    EXPECT_EQ(store->heldHitCount(), 0);
    EXPECT_EQ(shellCount(), "3");
    // The deletions reach the file with the next save the disk takes.
    FaultyDisk::shared().heal();
    nextDiskTry();
    sendEvents(1, "after");
    EXPECT_EQ(shellCount(), "1");
    EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
    expected["after0"] = 1;
    EXPECT_EQ(received(), expected);
}

TEST_F(ANLFailingDiskTest, AReadOnlyStoreStillSendsNewHitsFromMemoryWithinTheLimit) {
    sendEvents(2, "before");
    EXPECT_EQ(storedHits(), 2);
    FaultyDisk::shared().set(directory.path(), FaultyDisk::Mode::ReadOnly);
    restart();
    auto logger = std::make_shared<RecordingLogger>();
    const std::shared_ptr<ANLLogger> previous = ANL::sharedInstance().logger();
    ANL::sharedInstance().setLogger(logger);
    store->setMaxHitCount(10);
    // One under, at and one over the bound of hits held; the oldest go first.
    std::map<std::string, int> expected = {{"before0", 1}, {"before1", 1}};
    for (const int count : {9, 10, 11}) {
        SCOPED_TRACE(count);
        const std::string label = "after" + std::to_string(count) + "-";
        const size_t linesBefore = logger->lines().size();
        sendEvents(count, label);
        ANLBatchingDispatcher::waitForAnalyticsThread();
        EXPECT_EQ(store->heldHitCount(), std::min(count, 10));
        // However the hits came in, the warnings count those dropped.
        int dropped = 0;
        const auto lines = logger->lines();
        for (size_t i = linesBefore; i < lines.size(); ++i) {
            const auto& [level, line] = lines[i];
            const size_t at = line.find("dropped the ");
            if (level == ANLLogLevel::Warning && at != std::string::npos && line.find("held in memory") != std::string::npos) {
                dropped += std::stoi(line.substr(at + 12));
            }
        }
        EXPECT_EQ(dropped, std::max(0, count - 10));
        EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
        for (int i = std::max(0, count - 10); i < count; ++i) expected[label + std::to_string(i)] = 1;
        EXPECT_EQ(received(), expected);
        EXPECT_EQ(store->heldHitCount(), 0);
        EXPECT_EQ(storedHits(), 0);
    }
    ANL::sharedInstance().setLogger(previous);
}

// Deleting delivered hits needs the disk to take a write; a full one does
// not. Whatever the number of restarts, a hit the collector took once is not
// sent again, and once the disk has room the file holds none of them.
TEST_F(ANLFailingDiskTest, ThreeRestartsAfterAFullDiskSendNoDeliveredHitAgain) {
    // Five trackers, as a tracker sends 60 hits in a burst at most.
    for (int t = 0; t < 5; ++t) {
        auto sender = ANLTrackerImpl::trackerWithDispatcher(dispatcher, "burst" + std::to_string(t));
        sender->anlSet("&tid", std::string(kTrackingId));
        for (int i = 0; i < 60; ++i) {
            sender->send({{"&t", Value("event")}, {"&ea", Value("stored" + std::to_string(t * 60 + i))}});
        }
    }
    ASSERT_EQ(storedHits(), 300);
    FaultyDisk::shared().set(directory.path(), FaultyDisk::Mode::Full);
    EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
    ASSERT_EQ(totalReceived(), 300);
    EXPECT_EQ(shellCount(), "300");
    for (int start = 1; start <= 3; ++start) {
        restart();
        EXPECT_EQ(storedHits(), 0) << start;
        EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData) << start;
        EXPECT_EQ(totalReceived(), 300) << start;
    }
    std::map<std::string, int> expected;
    for (int i = 0; i < 300; ++i) expected["stored" + std::to_string(i)] = 1;
    EXPECT_EQ(received(), expected);

    // The disk has room again: the next save deletes them, and their marks go with them.
    FaultyDisk::shared().heal();
    restart();
    sendEvents(1, "after");
    EXPECT_EQ(shellCount(), "1");
    EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
    EXPECT_EQ(shellCount(), "0");
    restart();
    EXPECT_EQ(storedHits(), 0);
    EXPECT_EQ(totalReceived(), 301);
}

// Hits the full disk refused live in memory only: a process that ends before
// sending them says how many are lost, once.
TEST_F(ANLFailingDiskTest, HeldHitsLostAtTheEndAreCountedInOneWarning) {
    auto logger = std::make_shared<RecordingLogger>();
    const std::shared_ptr<ANLLogger> previous = ANL::sharedInstance().logger();
    ANL::sharedInstance().setLogger(logger);
    FaultyDisk::shared().set(directory.path(), FaultyDisk::Mode::Full);
    sendEvents(4, "held");
    ANLBatchingDispatcher::waitForAnalyticsThread();
    ASSERT_EQ(store->heldHitCount(), 4);
    platform::NotificationCenter::defaultCenter().post(ANLDataStore::kWillTerminateNotification);
    EXPECT_EQ(lostHeldHits(*logger), 4);
    restart();
    EXPECT_EQ(lostHeldHits(*logger), 4);

    // Without the notification, the store going away says it; with nothing held, nothing is said.
    sendEvents(2, "held again");
    ANLBatchingDispatcher::waitForAnalyticsThread();
    restart();
    EXPECT_EQ(lostHeldHits(*logger), 6);
    restart();
    EXPECT_EQ(lostHeldHits(*logger), 6);
    ANL::sharedInstance().setLogger(previous);
}

// A disk full from the first start: the stores cannot even be made. Every hit
// still reaches the collector once (from memory); each store says its trouble
// once, with no error line at all, and the disk is tried again only when its
// time comes (one under, at and one over each wait), by a timer on the
// virtual clock that stores what is held once the disk has room.
TEST_F(ANLFailingDiskTest, AFullDiskIsSaidOnceTriedOnlyInItsTimeAndCostsNoHit) {
    auto logger = std::make_shared<RecordingLogger>();
    const std::shared_ptr<ANLLogger> previous = ANL::sharedInstance().logger();
    ANL::sharedInstance().setLogger(logger);
    auto said = [&](ANLLogLevel level, const std::string& text) {
        int count = 0;
        for (const auto& [l, line] : logger->lines()) count += l == level && line.find(text) != std::string::npos;
        return count;
    };
    // Every line, for a failure to show.
    auto all = [&] {
        std::string out;
        for (const auto& [l, line] : logger->lines()) {
            if (l <= ANLLogLevel::Warning) out += line.substr(0, 300) + "\n";
        }
        return out;
    };
    // No store file yet: the fixture's stores go, with their files.
    closeStores();
    std::filesystem::remove_all(directory.path());
    std::filesystem::create_directory(directory.path());
    FaultyDisk::shared().set(directory.path(), FaultyDisk::Mode::Full);
    makeDispatcher();
    for (int t = 0; t < 5; ++t) {
        auto sender = ANLTrackerImpl::trackerWithDispatcher(dispatcher, "burst" + std::to_string(t));
        sender->anlSet("&tid", std::string(kTrackingId));
        for (int i = 0; i < 60; ++i) {
            sender->send({{"&t", Value("event")}, {"&ea", Value("held" + std::to_string(t * 60 + i))}});
        }
    }
    ANLBatchingDispatcher::waitForAnalyticsThread();
    EXPECT_EQ(store->heldHitCount(), 300);
    EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
    std::map<std::string, int> expected;
    for (int i = 0; i < 300; ++i) expected["held" + std::to_string(i)] = 1;
    EXPECT_EQ(received(), expected);
    EXPECT_EQ(store->heldHitCount(), 0);
    EXPECT_EQ(said(ANLLogLevel::Warning, "Hit store in " + directory.path() + " cannot be written"), 1);
    EXPECT_EQ(said(ANLLogLevel::Warning, "analytics-aux-v4.sql cannot be written"), 1);
    EXPECT_EQ(said(ANLLogLevel::Error, ""), 0) << all();
    // Time stood still: one try, whatever the operations since.
    EXPECT_EQ(store->failedDiskTries(), 1u);

    // The waits after the first, second and third failures: 5, 10 and 20 s from the failed try.
    const int64_t waits[] = {5000, 10000, 20000};
    for (size_t i = 0; i < std::size(waits); ++i) {
        sendEvents(1, "try" + std::to_string(i) + "-");
        const int64_t sinceTry = i == 0 ? 0 : 1;
        platform::Clock::advance((waits[i] - 1 - sinceTry) * platform::Clock::kNanosPerMillisecond);
        store->save(nullptr);
        EXPECT_EQ(store->failedDiskTries(), 1u + i) << "one under wait " << i;
        platform::Clock::advance(platform::Clock::kNanosPerMillisecond);
        ANLBatchingDispatcher::waitForAnalyticsThread();
        store->save(nullptr);
        EXPECT_EQ(store->failedDiskTries(), 2u + i) << "at wait " << i;
        platform::Clock::advance(platform::Clock::kNanosPerMillisecond);
        store->save(nullptr);
        EXPECT_EQ(store->failedDiskTries(), 2u + i) << "one over wait " << i;
    }
    EXPECT_EQ(store->heldHitCount(), 3);

    // Room again: the timer's try stores the held hits, and that is said once.
    FaultyDisk::shared().heal();
    nextDiskTry();
    ANLBatchingDispatcher::waitForAnalyticsThread();
    EXPECT_FALSE(store->hasDiskTrouble());
    EXPECT_EQ(store->heldHitCount(), 0);
    EXPECT_EQ(shellCount(), "3");
    EXPECT_EQ(said(ANLLogLevel::Warning, "Hit store in " + directory.path() + " can be written again"), 1);
    EXPECT_EQ(said(ANLLogLevel::Warning, "cannot be written"), 2);
    EXPECT_EQ(said(ANLLogLevel::Error, ""), 0);
    ANL::sharedInstance().setLogger(previous);
}

// Hits of the request out when the store closes may have reached the
// collector: the end warning counts only the held hits that did not go, and
// names those out apart. One under, at and one over the hits held.
TEST_F(ANLFailingDiskTest, HeldHitsOutWhenTheStoreClosesAreNotCountedLost) {
    struct Silent : ANLConnection {
        void cancel() override {}
    };
    for (unsigned perRequest : {4u, 5u, 6u}) {
        auto logger = std::make_shared<RecordingLogger>();
        const std::shared_ptr<ANLLogger> previous = ANL::sharedInstance().logger();
        ANL::sharedInstance().setLogger(logger);
        FaultyDisk::shared().set(directory.path(), FaultyDisk::Mode::Full);
        restart();
        // The request goes out and its answer never comes.
        dispatcher->setConnectionFactory([](const platform::URLRequest&, std::shared_ptr<platform::DispatchQueue>,
                                            ANLConnection::CompletionHandler) { return std::make_shared<Silent>(); });
        dispatcher->setMaxHitsPerDispatch(perRequest);
        sendEvents(5, "out" + std::to_string(perRequest) + "-");
        ANLBatchingDispatcher::waitForAnalyticsThread();
        ASSERT_EQ(store->heldHitCount(), 5);
        dispatcher->dispatch();
        ANLBatchingDispatcher::waitForAnalyticsThread();
        platform::NotificationCenter::defaultCenter().post(ANLDataStore::kWillTerminateNotification);
        const unsigned out = std::min(perRequest, 5u);
        EXPECT_EQ(lostHeldHits(*logger), int(5 - out)) << perRequest;
        int named = 0;
        for (const auto& [level, line] : logger->lines()) {
            named += level == ANLLogLevel::Warning &&
                     line.find("Hit store unavailable: " + std::to_string(out) + " hit(s) held in memory were being sent") !=
                         std::string::npos;
        }
        EXPECT_EQ(named, 1) << perRequest;
        ANL::sharedInstance().setLogger(previous);
        FaultyDisk::shared().heal();
    }
}

// Rows whose parameters cannot be read, whatever the damage, reach no
// collector; each is named in an error line by its row number, and goes.
TEST_F(ANLFailingDiskTest, DamagedRowsReachNoCollector) {
    sendEvents(13, "damaged");
    sendEvents(2, "intact");
    ASSERT_EQ(storedHits(), 15);
    const std::string file = directory.file(ANLDataStore::kCurrentStoreName);
    // One kind of damage per row: the thirteen damaged rows are those with the lowest numbers.
    const char* damages[] = {
        "x''",                                                        // nothing
        "x'00'",                                                      // no marker
        "x'A70105'",                                                  // an entry cut short, unchecked form
        "x'A706'",                                                    // an unknown version
        "'text'",                                                     // text, not bytes
        "NULL",                                                       // nothing stored
        "substr(parameters, 1, length(parameters) - 1)",              // the checksum cut
        "parameters || x'00'",                                        // a byte after the checksum
        "CAST(replace(CAST(parameters AS TEXT), 'damaged8', 'eamaged8') AS BLOB)", // a flipped bit...
        "substr(parameters, 1, 4) || x'FF' || substr(parameters, 6)", // ...a changed byte
        "x'A703' || substr(parameters, 3)",                           // entries read as an archive
        "x'62706C6973743030FF'",                                      // a bare archive, damaged
        "zeroblob(length(parameters))",                               // zeroed
    };
    for (int row = 0; row < 13; ++row) {
        sqliteShell(file, std::string("UPDATE ANLHit SET parameters = ") + damages[row] + " WHERE _pk = " + std::to_string(row + 1));
    }
    auto logger = std::make_shared<RecordingLogger>();
    const std::shared_ptr<ANLLogger> previous = ANL::sharedInstance().logger();
    ANL::sharedInstance().setLogger(logger);
    restart();
    EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
    EXPECT_EQ(received(), (std::map<std::string, int>{{"intact0", 1}, {"intact1", 1}}));
    for (int row = 1; row <= 13; ++row) {
        bool named = false;
        for (const auto& [level, line] : logger->lines()) {
            named = named || (level == ANLLogLevel::Error &&
                              line.find("Dropping stored hit number " + std::to_string(row) + " of ") != std::string::npos);
        }
        EXPECT_TRUE(named) << row;
    }
    EXPECT_EQ(shellCount(), "0");
    ANL::sharedInstance().setLogger(previous);
}

// A stored time no hit can have loses no hit: it is sent as of now (no queue
// time), named in a warning by its row number, once. The bounds: the SDK's
// epoch (2001) and a day past the clock. A hit merely too old goes, with a line.
TEST_F(ANLFailingDiskTest, HitsWithDamagedTimestampsAreSentAsOfNowAndNamedOnce) {
    platform::Clock::useVirtual(1'700'000'000.0);
    const double now = platform::Clock::unixNow();
    sendEvents(12, "stamped");
    ASSERT_EQ(storedHits(), 12);
    const std::string day = std::to_string(int64_t(now) + 86400);
    struct Row {
        std::string stored;
        bool damaged;
    };
    const std::vector<Row> rows = {
        {"NULL", true},
        {"'text'", true},
        {"0", true},
        {"1e300", true},
        {"978307199", true},            // one under the epoch
        {"978307200", true},            // at it
        {"978307201", false},           // over it: a real time, too old to send
        {day + " - 1", false},          // one under a day ahead
        {day, false},                   // at it
        {day + " + 1", true},           // over it
    };
    const std::string file = directory.file(ANLDataStore::kCurrentStoreName);
    for (size_t row = 0; row < rows.size(); ++row) {
        sqliteShell(file, "UPDATE ANLHit SET timestamp = " + rows[row].stored + " WHERE _pk = " + std::to_string(row + 1));
    }
    auto logger = std::make_shared<RecordingLogger>();
    const std::shared_ptr<ANLLogger> previous = ANL::sharedInstance().logger();
    ANL::sharedInstance().setLogger(logger);
    restart();
    EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
    std::map<std::string, int> expected;
    for (int hit = 0; hit < 12; ++hit) {
        if (hit != 6) expected["stamped" + std::to_string(hit)] = 1;
    }
    EXPECT_EQ(received(), expected);
    const std::string nowMillis = std::to_string(int64_t(now) * 1000);
    for (const Collector::Hit& hit : collector.hits()) {
        const std::string action = Collector::value(hit, "ea");
        const size_t row = size_t(std::stoi(action.substr(7)));
        if (row < rows.size() && rows[row].damaged) {
            EXPECT_EQ(Collector::value(hit, "ht"), nowMillis) << action;
            EXPECT_EQ(Collector::value(hit, "qt"), "<absent>") << action;
        }
    }
    for (size_t row = 0; row < rows.size(); ++row) {
        int named = 0;
        for (const auto& [level, line] : logger->lines()) {
            named += level == ANLLogLevel::Warning &&
                     line.find("Stored hit number " + std::to_string(row + 1) + " of ") != std::string::npos &&
                     line.find("damaged timestamp") != std::string::npos;
        }
        EXPECT_EQ(named, rows[row].damaged ? 1 : 0) << rows[row].stored;
    }
    EXPECT_TRUE(logger->has(ANLLogLevel::Warning, "Dropping 1 unsent hit(s) older than 2592000 s"));
    ANL::sharedInstance().setLogger(previous);
    platform::Clock::useReal();
}

// A row's parameters copied into another row do not send that hit twice:
// the copy is refused as damaged, named by its row. Rows the previous release
// wrote (checked over their bytes alone) are still sent, whichever row.
TEST_F(ANLFailingDiskTest, ParametersCopiedFromAnotherRowAreRefusedAndEarlierRowsStillGo) {
    sendEvents(4, "copied");
    ASSERT_EQ(storedHits(), 4);
    const std::string file = directory.file(ANLDataStore::kCurrentStoreName);
    sqliteShell(file, "UPDATE ANLHit SET parameters = (SELECT parameters FROM ANLHit WHERE _pk = 1) WHERE _pk = 2");
    // Row 4 as the previous release wrote it: the same entries, version 2, the checksum over the bytes alone.
    const std::string hex = sqliteShell(file, "SELECT hex(parameters) FROM ANLHit WHERE _pk = 4");
    platform::Data earlier;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) earlier.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    ASSERT_GT(earlier.size(), 6u);
    ASSERT_EQ(earlier[1], 0x04);
    earlier[1] = 0x02;
    earlier.resize(earlier.size() - 4);
    const uint32_t sum = uint32_t(::crc32_z(::crc32_z(0, nullptr, 0), earlier.data(), earlier.size()));
    for (int shift = 0; shift < 32; shift += 8) earlier.push_back(uint8_t(sum >> shift));
    std::string earlierHex;
    for (uint8_t byte : earlier) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", byte);
        earlierHex += two;
    }
    sqliteShell(file, "UPDATE ANLHit SET parameters = x'" + earlierHex + "' WHERE _pk = 4");
    auto logger = std::make_shared<RecordingLogger>();
    const std::shared_ptr<ANLLogger> previous = ANL::sharedInstance().logger();
    ANL::sharedInstance().setLogger(logger);
    restart();
    EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
    EXPECT_EQ(received(), (std::map<std::string, int>{{"copied0", 1}, {"copied2", 1}, {"copied3", 1}}));
    int named = 0;
    for (const auto& [level, line] : logger->lines()) {
        named += level == ANLLogLevel::Error && line.find("Dropping stored hit number 2 of ") != std::string::npos;
    }
    EXPECT_EQ(named, 1);
    EXPECT_EQ(shellCount(), "0");
    ANL::sharedInstance().setLogger(previous);
}

// Marks of delivered hits that cannot be trusted cost no undelivered hit:
// numbers of waiting hits written into the marks file hide none of them, and
// a marks file deleted after a full disk sends the delivered hits again (at
// least once), each case said in one warning.
TEST_F(ANLFailingDiskTest, MarksThatCannotBeTrustedCostNoHitAndAreReported) {
    auto logger = std::make_shared<RecordingLogger>();
    const std::shared_ptr<ANLLogger> previous = ANL::sharedInstance().logger();
    ANL::sharedInstance().setLogger(logger);
    auto untrusted = [&] {
        int count = 0;
        for (const auto& [level, line] : logger->lines()) {
            count += level == ANLLogLevel::Warning && line.find("cannot be trusted") != std::string::npos;
        }
        return count;
    };
    sendEvents(6, "waiting");
    ASSERT_EQ(storedHits(), 6);
    const std::string marks = directory.file(ANLDataStore::kCurrentStoreName) + ANLDeliveredHitMarks::kFileSuffix;
    {
        // The numbers of three waiting hits, written into free slots as plain numbers.
        std::fstream file(marks, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(file);
        for (char key = 1; key <= 3; ++key) {
            file.seekp(96 + 16 * (100 + key));
            const char bytes[8] = {key, 0, 0, 0, 0, 0, 0, 0};
            file.write(bytes, sizeof bytes);
        }
    }
    restart();
    EXPECT_EQ(untrusted(), 1);
    // Delivered on a full disk: their deletion cannot be saved, their marks can.
    FaultyDisk::shared().set(directory.path(), FaultyDisk::Mode::Full);
    EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
    EXPECT_EQ(totalReceived(), 6);
    restart();
    EXPECT_EQ(storedHits(), 0);
    EXPECT_EQ(untrusted(), 1);
    // The marks go: the six are sent again, and that is said.
    std::filesystem::remove(marks);
    restart();
    EXPECT_EQ(untrusted(), 2);
    EXPECT_EQ(storedHits(), 6);
    FaultyDisk::shared().heal();
    EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
    std::map<std::string, int> twice;
    for (int i = 0; i < 6; ++i) twice["waiting" + std::to_string(i)] = 2;
    EXPECT_EQ(received(), twice);
    ANL::sharedInstance().setLogger(previous);
}

// The numbers after "dropped the " in the warnings that contain `kind`, added up.
int droppedIn(RecordingLogger& logger, const std::string& kind) {
    int dropped = 0;
    for (const auto& [level, line] : logger.lines()) {
        const size_t at = line.find("dropped the ");
        if (level == ANLLogLevel::Warning && at != std::string::npos && line.find(kind) != std::string::npos) {
            dropped += std::stoi(line.substr(at + 12));
        }
    }
    return dropped;
}

// Requests held back until released, then sent for real: a request "out" for as long as a test needs.
class GatedConnections {
public:
    ANLConnection::Factory factory() {
        return [this](const platform::URLRequest& request, std::shared_ptr<platform::DispatchQueue> queue,
                      ANLConnection::CompletionHandler handler) -> std::shared_ptr<ANLConnection> {
            std::lock_guard lock(mutex_);
            if (!gated_) return ANLURLConnection::factory()(request, std::move(queue), std::move(handler));
            waiting_.push_back({request, std::move(queue), std::move(handler)});
            return std::make_shared<Held>();
        };
    }
    // Sends every request held back, opens the gate, and waits for their answers to be handled.
    void release() {
        std::vector<Waiting> waiting;
        {
            std::lock_guard lock(mutex_);
            gated_ = false;
            waiting.swap(waiting_);
        }
        for (Waiting& request : waiting) {
            auto answered = std::make_shared<std::promise<void>>();
            std::future<void> done = answered->get_future();
            auto handler = [inner = request.handler, answered](const ANLConnection::Response& response,
                                                              const platform::Data& body, const platform::ErrorPtr& error) {
                inner(response, body, error);
                answered->set_value();
            };
            sent_.push_back(ANLURLConnection::factory()(request.request, request.queue, handler));
            ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        }
        ANLBatchingDispatcher::waitForAnalyticsThread();
    }
    size_t waiting() {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }

private:
    struct Held : ANLConnection {
        void cancel() override {}
    };
    struct Waiting {
        platform::URLRequest request;
        std::shared_ptr<platform::DispatchQueue> queue;
        ANLConnection::CompletionHandler handler;
    };
    std::mutex mutex_;
    bool gated_ = true;
    std::vector<Waiting> waiting_;
    std::vector<std::shared_ptr<ANLConnection>> sent_;
};

// Hits of the request out may reach the collector: none is dropped for the
// count limit while out, so the hits said dropped are exactly those the
// collector never receives. Hits held in memory (a full disk) and stored ones
// (room on the disk); one under, at and one over the limit while a request is out.
TEST_F(ANLFailingDiskTest, HitsOfTheRequestOutAreNeverCountedDroppedAndThenArrive) {
    constexpr int kLimit = 10;
    constexpr unsigned kPerRequest = 4;
    for (const bool full : {true, false}) {
        for (const int total : {kLimit - 1, kLimit, kLimit + 1}) {
            SCOPED_TRACE((full ? "full disk, " : "room, ") + std::to_string(total) + " hits");
            auto logger = std::make_shared<RecordingLogger>();
            const std::shared_ptr<ANLLogger> previous = ANL::sharedInstance().logger();
            ANL::sharedInstance().setLogger(logger);
            if (full) FaultyDisk::shared().set(directory.path(), FaultyDisk::Mode::Full);
            restart();
            GatedConnections gate;
            dispatcher->setConnectionFactory(gate.factory());
            dispatcher->setMaxHitsPerDispatch(kPerRequest);
            store->setMaxHitCount(kLimit);
            const std::string label = std::string(full ? "held" : "stored") + std::to_string(total) + "-";
            sendEvents(6, label);
            ANLBatchingDispatcher::waitForAnalyticsThread();
            // The oldest four go out, and stay out while more hits come than the limit keeps (with a
            // handler of its own: no dispatch follows it by itself).
            dispatcher->dispatchWithCompletionHandler([](ANLDispatchOutcome) {});
            ANLBatchingDispatcher::waitForAnalyticsThread();
            ASSERT_EQ(gate.waiting(), 1u);
            for (int i = 6; i < total; ++i) {
                tracker->send({{"&t", Value("event")}, {"&ec", Value("c")}, {"&ea", Value(label + std::to_string(i))}});
            }
            ANLBatchingDispatcher::waitForAnalyticsThread();
            store->save(nullptr);
            gate.release();
            EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);

            const int dropped = droppedIn(*logger, full ? "held in memory" : "Hit count limit reached");
            EXPECT_EQ(dropped, std::max(0, total - kLimit));
            std::map<std::string, int> arrived;
            for (const auto& [action, times] : received()) {
                if (action.rfind(label, 0) == 0) arrived[action] = times;
            }
            // Every hit once, but those said dropped: none of the request out is among them.
            EXPECT_EQ(int(arrived.size()), total - dropped);
            for (int i = 0; i < int(kPerRequest); ++i) EXPECT_EQ(arrived[label + std::to_string(i)], 1) << i;
            for (const auto& [action, times] : arrived) EXPECT_EQ(times, 1) << action;
            ANL::sharedInstance().setLogger(previous);
            FaultyDisk::shared().heal();
        }
    }
}

// The end of a disk's trouble says what it caught up: the held hits stored
// and the delivered hits deleted, as the file then shows. A disk full from the
// first start (the stores are made at the try that ends it) and a disk that
// fills up after hits were stored; none, one and several of each.
TEST_F(ANLFailingDiskTest, TheEndOfTroubleCountsTheHeldHitsStoredAndTheDeliveredDeleted) {
    struct Case {
        bool fromFirstStart;
        int stored;    // stored before the disk fills up, then delivered
        int held;      // tracked while it is full, not delivered
    };
    const Case cases[] = {{true, 0, 0}, {true, 0, 1}, {true, 0, 5}, {false, 1, 0}, {false, 3, 2}, {false, 0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fromFirstStart) + " " + std::to_string(c.stored) + " " + std::to_string(c.held));
        auto logger = std::make_shared<RecordingLogger>();
        const std::shared_ptr<ANLLogger> previous = ANL::sharedInstance().logger();
        ANL::sharedInstance().setLogger(logger);
        closeStores();
        std::filesystem::remove_all(directory.path());
        std::filesystem::create_directory(directory.path());
        if (c.fromFirstStart) FaultyDisk::shared().set(directory.path(), FaultyDisk::Mode::Full);
        makeDispatcher();
        ANLBatchingDispatcher::waitForAnalyticsThread();
        const int receivedBefore = totalReceived();
        sendEvents(c.stored, "delivered");
        ANLBatchingDispatcher::waitForAnalyticsThread();
        FaultyDisk::shared().set(directory.path(), FaultyDisk::Mode::Full);
        // The stored ones are delivered while the disk is full: their deletion waits.
        if (c.stored > 0) {
            EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
        }
        EXPECT_EQ(totalReceived() - receivedBefore, c.stored);
        sendEvents(c.held, "held");
        ANLBatchingDispatcher::waitForAnalyticsThread();
        // Something failed on the disk for every case but the empty one started with room.
        if (!c.fromFirstStart && c.stored == 0 && c.held == 0) continue;
        if (!c.fromFirstStart && c.stored == 0) store->save(nullptr);
        EXPECT_TRUE(store->hasDiskTrouble());
        FaultyDisk::shared().heal();
        nextDiskTry();
        EXPECT_FALSE(store->hasDiskTrouble());
        int said = 0;
        const std::string expected = std::to_string(c.held) + " held hit(s) stored, " + std::to_string(c.stored) +
                                     " delivered hit(s) deleted";
        for (const auto& [level, line] : logger->lines()) said += line.find(expected) != std::string::npos;
        EXPECT_EQ(said, 1) << expected;
        EXPECT_EQ(shellCount(), std::to_string(c.held));
        EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
        EXPECT_EQ(totalReceived() - receivedBefore, c.stored + c.held);
        ANL::sharedInstance().setLogger(previous);
    }
}

// A link at the marks path, to a file elsewhere or to none: it is refused and
// named once, its target keeps its bytes (and a missing one is not made), and
// no hit is sent twice within the run for want of marks.
TEST_F(ANLFailingDiskTest, ALinkAtTheMarksPathIsRefusedNamedAndLeftAlone) {
    ScratchDirectory outside;
    const std::string target = outside.file("precious");
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling" : "to a file");
        std::filesystem::remove(target);
        if (!dangling) std::ofstream(target) << "nineteen bytes here";
        auto logger = std::make_shared<RecordingLogger>();
        const std::shared_ptr<ANLLogger> previous = ANL::sharedInstance().logger();
        ANL::sharedInstance().setLogger(logger);
        const std::string marks = directory.file(ANLDataStore::kCurrentStoreName) + ANLDeliveredHitMarks::kFileSuffix;
        closeStores();
        std::filesystem::remove(marks);
        std::filesystem::create_symlink(target, marks);
        makeDispatcher();
        const std::string label = dangling ? "dangling" : "linked";
        sendEvents(5, label);
        ANLBatchingDispatcher::waitForAnalyticsThread();
        // Delivered on a full disk: their deletion waits, and no file marks them.
        FaultyDisk::shared().set(directory.path(), FaultyDisk::Mode::Full);
        EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
        EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
        FaultyDisk::shared().heal();
        int named = 0;
        for (const auto& [level, line] : logger->lines()) {
            named += level == ANLLogLevel::Warning && line.find(marks + " is a symbolic link") != std::string::npos;
        }
        EXPECT_EQ(named, 1);
        EXPECT_TRUE(std::filesystem::is_symlink(marks));
        if (dangling) {
            EXPECT_FALSE(std::filesystem::exists(target));
        } else {
            std::ifstream in(target);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "nineteen bytes here");
        }
        std::map<std::string, int> arrived;
        for (const auto& [action, times] : received()) {
            if (action.rfind(label, 0) == 0) arrived[action] = times;
        }
        EXPECT_EQ(arrived.size(), 5u);
        for (const auto& [action, times] : arrived) EXPECT_EQ(times, 1) << action;
        ANL::sharedInstance().setLogger(previous);
    }
}

} // namespace
