/*
 * Checks how a tracker turns parameters into hits: rate limiting, the merging of sticky, per-hit
 * and forced fields, screen view and client ids, usage codes, and the copy handed to the
 * dispatcher. The fixture's tests push hits through a tracker into a recording sender and inspect
 * what arrives, with time moved by hand on a virtual clock. The logger, advertising-id access,
 * usage record and screen view id belong to the whole process, so tests restore or drain the first
 * three and compare the last with a value read beforehand. The closing tests cover tracker
 * creation and the default parameters, which need a process of their own.
 */
#include "Analytics/Entry/ANL.h"
#include "Analytics/Tracking/ANLAdIdAccess.h"
#include "Analytics/Tracking/ANLDictionaryBuilder.h"
#include "Analytics/Tracking/ANLHitUtil.h"
#include "Analytics/Tracking/ANLTrackerImpl.h"
#include "Analytics/Tracking/ANLTrackerModel.h"
#include "Analytics/Tracking/ANLUsageTracker.h"

#include "analytics/HitExpectations.h"
#include "analytics/RecordingSender.h"

#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <thread>

using platform::Value;

namespace {

// The virtual clock is advanced in nanoseconds.
constexpr int64_t kSecond = 1'000'000'000;

// Each test gets a new sender, logger and tracker, so credits and sticky parameters start afresh.
// The installed logger and the clock mode outlive a test, which is why TearDown puts both back.
class ANLTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useVirtual();
        previous = ANL::sharedInstance().logger();
        ANL::sharedInstance().setLogger(logger);
        tracker = ANLTrackerImpl::trackerWithDispatcher(sender, "test");
        ASSERT_TRUE(tracker);
        // Reading the usage record also empties it. Without this, codes left by earlier tests
        // would appear in the "&_u" of this test's first hit.
        ANLUsageTracker::getUsageSequence();
    }
    void TearDown() override {
        ANL::sharedInstance().setLogger(previous);
        platform::Clock::useReal();
    }

    ANLParameters event() { return ANLDictionaryBuilder::createEvent("c", "a", std::nullopt, Value()).build(); }
    // Takes everything the sender has recorded, so hits from earlier sends must be taken first or
    // the count is off. On a wrong count the test is marked failed but goes on, with an empty set
    // of parameters if nothing arrived.
    ANLParameters sendOne(const ANLParameters& hit) {
        tracker->send(hit);
        std::vector<ANLParameters> hits = sender->takeHits();
        EXPECT_EQ(hits.size(), 1u);
        return hits.empty() ? ANLParameters{} : hits.front();
    }

    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<ANLLogger> previous;
    std::shared_ptr<ANLTrackerImpl> tracker;
};

// Stands in for the platform's advertising id. Tests change the public id between hits to imitate
// a user resetting it; the tracking flag stays true, which a hit reports as "&ate" = "1".
class FakeAdIdAccess : public ANLAdIdAccess {
public:
    std::optional<std::string> retrieveId() override { return id; }
    bool retrieveTrackingFlag() override { return true; }
    std::optional<std::string> id = "AD-1";
};

} // namespace

TEST_F(ANLTrackerTest, RateLimitAllowsSixtyAtOnceThenOnePerTwoSeconds) {
    // A new tracker holds 60 credits and an event costs one, so the 61st send at the same instant
    // is dropped and logged.
    for (int i = 0; i < 61; ++i) tracker->send(event());
    EXPECT_EQ(sender->takeHits().size(), 60u);
    EXPECT_TRUE(logger->has(ANLLogLevel::Info, "Excessive tracking detected and throttled."));

    // Two seconds earn one credit: the first event spends it and the second is dropped.
    platform::Clock::advance(2 * kSecond);
    tracker->send(event());
    tracker->send(event());
    EXPECT_EQ(sender->takeHits().size(), 1u);

    platform::Clock::advance(1 * kSecond); // half a credit is not enough ...
    tracker->send(event());
    EXPECT_EQ(sender->takeHits().size(), 0u);
    platform::Clock::advance(1 * kSecond); // ... but it carries over
    tracker->send(event());
    EXPECT_EQ(sender->takeHits().size(), 1u);
}

TEST_F(ANLTrackerTest, TransactionAndItemHitsAreNeverThrottled) {
    for (int i = 0; i < 60; ++i) tracker->send(event());
    sender->takeHits();
    // The bucket is empty here and the virtual clock stands still, so the exact comparison of
    // doubles below holds as long as transactions and items spend nothing.
    double credits = tracker->trackingCredits();
    for (int i = 0; i < 5; ++i) {
        tracker->send(ANLDictionaryBuilder::createTransaction("T", std::nullopt, Value(1), Value(), Value(), "EUR").build());
        tracker->send(ANLDictionaryBuilder::createItem("T", "n", std::nullopt, std::nullopt, Value(1), Value(1), "EUR").build());
    }
    EXPECT_EQ(sender->takeHits().size(), 10u);
    EXPECT_EQ(tracker->trackingCredits(), credits);
    // An ordinary event is still refused, which shows that the ten hits above got through by their
    // type and not because credits had come back.
    tracker->send(event());
    EXPECT_EQ(sender->takeHits().size(), 0u);
}

TEST_F(ANLTrackerTest, BuiltHitsCarryFixedFieldsAndConsecutiveCacheBusters) {
    // Two hits are needed because "&z" can only be checked as a difference: the second must be
    // exactly one above the first, whatever number the sequence started from.
    ANLParameters first = sendOne(ANLDictionaryBuilder::createAppView().build());
    ANLParameters second = sendOne(event());
    struct Case {
        const char* name;
        std::optional<std::string> expected;
    } cases[] = {
        {"&v", "1"}, {"&_v", "mi3.1.2"}, {"anlVersion", "3.12"}, {"&ds", "app"},
        {"&cid", sender->store->clientId()}, {"&_crc", "0"}, {"&t", "event"},
    };
    for (const Case& c : cases) EXPECT_EQ(hitText(second, c.name), c.expected) << c.name;
    // These values depend on the machine or on earlier tests, so only their presence is checked.
    for (const char* computed : {"&ul", "&dm", "&sr", "&a"}) EXPECT_TRUE(hitText(second, computed)) << computed;
    EXPECT_EQ(second.count("&idfa"), 0u); // no advertising-id access registered
    uint64_t z1 = std::stoull(*hitText(first, "&z"));
    uint64_t z2 = std::stoull(*hitText(second, "&z"));
    EXPECT_EQ(z2, z1 + 1);
}

TEST_F(ANLTrackerTest, StickyPerHitAndForcedParameters) {
    tracker->set("&cd", "Home");
    // Three levels meet in this hit: a per-hit "&cd" beats the tracker's sticky one, while "&v"
    // and "&_v" are forced and beat even the per-hit values.
    ANLParameters overridden = event();
    overridden["&cd"] = Value("Other");
    overridden["&v"] = Value("9");
    overridden["&_v"] = Value("x");
    ANLParameters hit = sendOne(overridden);
    EXPECT_EQ(hitText(hit, "&cd"), "Other");
    EXPECT_EQ(hitText(hit, "&v"), "1");
    EXPECT_EQ(hitText(hit, "&_v"), "mi3.1.2");
    // The override lasted for one hit only; the tracker still holds "Home".
    EXPECT_EQ(hitText(sendOne(ANLDictionaryBuilder::createTiming("c", Value(1), "n", "l").build()), "&cd"), "Home");

    // Setting nothing removes the sticky value, so later hits no longer carry it.
    tracker->set("&cd", std::nullopt);
    EXPECT_EQ(tracker->get("&cd"), std::nullopt);
    EXPECT_TRUE(sendOne(event())["&cd"].isNull());
}

TEST_F(ANLTrackerTest, EmptyClientIdIsReplacedByTheStoredOne) {
    struct Case {
        std::optional<std::string> set;
        std::string expected;
    } cases[] = {
        {"", sender->store->clientId()},
        {std::nullopt, sender->store->clientId()},
        {"chosen-id", "chosen-id"},
    };
    // The rows share one tracker, so each set replaces the one before. The expected ids were read
    // before the loop, which relies on the stored client id staying the same while hits are sent.
    for (const Case& c : cases) {
        tracker->set("&cid", c.set);
        EXPECT_EQ(hitText(sendOne(event()), "&cid"), c.expected);
    }
}

TEST_F(ANLTrackerTest, ScreenViewsAdvanceTheScreenViewId) {
    // A hit with no "&t" counts as a screen view, but one whose "&t" is present and empty does
    // not.
    struct Case {
        const char* what;
        std::optional<std::string> hitType; // nothing: no "&t" in the hit
        int advance;
    } cases[] = {
        {"screenview", "screenview", 1},
        {"appview", "appview", 1},
        {"event", "event", 0},
        {"missing type", std::nullopt, 1},
        {"empty type", "", 0},
    };
    for (const Case& c : cases) {
        ANLParameters hit;
        if (c.hitType) hit["&t"] = Value(*c.hitType);
        // The id is shared by all trackers in the process, so it is read again for each row and
        // only the difference is checked.
        int32_t before = ANLTrackerModel::screenViewId();
        ANLParameters sent = sendOne(hit);
        int32_t expected = before + c.advance;
        EXPECT_EQ(ANLTrackerModel::screenViewId(), expected) << c.what;
        // The hit carries the id after the advance: with 7 before, a screen view is sent with "&a"
        // = "8" and an event with "7".
        EXPECT_EQ(hitText(sent, "&a"), std::to_string(expected)) << c.what;
    }
    EXPECT_TRUE(logger->has(ANLLogLevel::Warning, "Bad or missing hit type."));

    // A model whose own "&t" is an event does not count untyped hits as screen views.
    tracker->set("&t", "event");
    int32_t before = ANLTrackerModel::screenViewId();
    sendOne({});
    EXPECT_EQ(ANLTrackerModel::screenViewId(), before);
}

TEST_F(ANLTrackerTest, UsageSequenceTravelsWithTheNextHit) {
    tracker->set("&cd", "Home");
    ANLParameters hit = sendOne(ANLDictionaryBuilder::createAppView().build());
    // One code per recorded call since SetUp emptied the record: K for set, - for createAppView, L
    // for send. The send's own code is already in the hit it sends.
    EXPECT_EQ(hitText(hit, "&_u"), ".K-L");
    // Only the event builder (y) and this send (L) show up, as the previous hit took the earlier
    // codes with it.
    EXPECT_EQ(hitText(sendOne(event()), "&_u"), ".yL");
}

TEST_F(ANLTrackerTest, ChangedAdvertisingIdRotatesTheClientId) {
    auto access = std::make_shared<FakeAdIdAccess>();
    ANLAdIdAccess::registerAccess(access);
    // Registering an access is not enough: until collection is allowed on the tracker, the id
    // stays out of the hit.
    ANLParameters withoutPermission = sendOne(event());
    EXPECT_TRUE(withoutPermission["&idfa"].isNull());

    tracker->setAllowIDFACollection(true);
    std::string firstClient = sender->store->clientId();
    ANLParameters first = sendOne(event());
    EXPECT_EQ(hitText(first, "&idfa"), "AD-1");
    EXPECT_EQ(hitText(first, "&ate"), "1");
    // The stored hash mixes the advertising id with the client id, so it has to be written anew
    // whenever either changes. Storing the first id ever seen is not a change and keeps the client
    // id.
    EXPECT_EQ(sender->store->hashedIdfa(), ANLHitUtil::hashIdfa("AD-1", firstClient));
    EXPECT_EQ(sender->store->clientId(), firstClient);

    access->id = "AD-2";
    // The rotation happens before the hit is completed, so this very hit already carries the new
    // client id and a change count of 1.
    ANLParameters second = sendOne(event());
    std::string secondClient = sender->store->clientId();
    EXPECT_NE(secondClient, firstClient);
    EXPECT_EQ(hitText(second, "&cid"), secondClient);
    EXPECT_EQ(sender->store->hashedIdfa(), ANLHitUtil::hashIdfa("AD-2", secondClient));
    EXPECT_EQ(hitText(second, "&_crc"), "1");
    // The registration is process-wide; left in place, it would give later tests an advertising id
    // they expect to be absent.
    ANLAdIdAccess::registerAccess(nullptr);
}

TEST_F(ANLTrackerTest, ChangeCountResetsAfterADay) {
    sender->store->setIdfaChangeCount(3);
    // The change is dated now on the virtual clock, so the count of 3 still stands for the first
    // hit. 86401 seconds is one more than a day of 86400, after which the count reads 0.
    sender->store->setLastChangeTimeStamp(platform::Clock::unixNow());
    EXPECT_EQ(hitText(sendOne(event()), "&_crc"), "3");
    platform::Clock::advance(86401 * kSecond);
    EXPECT_EQ(hitText(sendOne(event()), "&_crc"), "0");
}

TEST_F(ANLTrackerTest, ScreenViewsFromManyThreadsAreCountedExactly) {
    int32_t before = ANLTrackerModel::screenViewId();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            // Each thread has its own tracker because 50 hits fit into one tracker's 60 credits; a
            // shared tracker would drop most of the 200.
            auto own = ANLTrackerImpl::trackerWithDispatcher(sender, "thread" + std::to_string(t));
            for (int i = 0; i < 50; ++i) own->send(ANLDictionaryBuilder::createScreenView().build());
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(sender->takeHits().size(), 200u);
    // Added in 64 bits because the id may start close to INT32_MAX. From 2147483600 the sum is
    // 2147483800, and taking off 2147483647 gives 153, since 1 follows the maximum.
    int64_t expected = static_cast<int64_t>(before) + 200;
    if (expected > INT32_MAX) expected -= INT32_MAX; // wrapped back to 1
    EXPECT_EQ(ANLTrackerModel::screenViewId(), expected);
}

TEST_F(ANLTrackerTest, TheQueuedCopySharesNothingWithTheCaller) {
    // The sender keeps the model itself, and the dictionary is built only after the tracker and
    // the list have changed. Anything still shared would show up as "Away" or as a second list
    // element.
    sender->keepModels = true;
    Value list = Value::makeArray({Value("a")});
    tracker->set("&cd", "Home");
    tracker->send({{"&t", Value("event")}, {"&x", list}});
    tracker->set("&cd", "Away");
    list.append(Value("b"));
    ASSERT_EQ(sender->models.size(), 1u);
    ANLParameters hit = sender->models.front()->buildDictionary();
    EXPECT_EQ(hitText(hit, "&cd"), "Home");
    EXPECT_EQ(hit["&x"].count(), 1u);
}

// The dispatcher is called with the tracker's lock free: a call into the
// tracker from the dispatcher, on its thread or on another one it waits for,
// goes through.
TEST_F(ANLTrackerTest, TheDispatcherMayUseTheTrackerWhileTakingAHit) {
    std::optional<std::string> sameThread;
    // Starts as a value other than ready, so the test also fails if the callback never runs.
    std::future_status otherThread = std::future_status::deferred;
    sender->onModel = [&] {
        tracker->set("&cd", "Inside");
        sameThread = tracker->get("&cd");
        // Bounded only so that a tracker that holds its lock fails instead of hanging.
        auto probe = std::async(std::launch::async, [&] { return tracker->trackingCredits(); });
        otherThread = probe.wait_for(std::chrono::seconds(30));
    };
    tracker->send(event());
    EXPECT_EQ(sameThread, "Inside");
    EXPECT_EQ(otherThread, std::future_status::ready);
    EXPECT_EQ(sender->takeHits().size(), 1u);
}

// Runs without the fixture, so it installs and restores the logger itself.
TEST(ANLTrackerModel, NoDispatcherMakesNoTracker) {
    auto logger = std::make_shared<RecordingLogger>();
    auto previous = ANL::sharedInstance().logger();
    ANL::sharedInstance().setLogger(logger);
    EXPECT_EQ(ANLTrackerImpl::trackerWithDispatcher(nullptr, "x"), nullptr);
    EXPECT_TRUE(logger->has(ANLLogLevel::Error, "initialization failed: dispatcher is required."));
    ANL::sharedInstance().setLogger(previous);
}

TEST(ANLTrackerModel, DefaultParametersFromApplicationInfo) {
    // An empty name falls back to the bundle identifier, and missing fields are left out instead
    // of being sent empty. The "anlVersion" entry is there even when nothing is known about the
    // application.
    struct Case {
        ANLApplicationInfo info;
        ExpectedHit expected;
    } cases[] = {
        {{"Walkie", "com.example.walkie", "1.4"},
         {{"&an", "Walkie"}, {"&aid", "com.example.walkie"}, {"&av", "1.4"}, {"anlVersion", "3.12"}}},
        {{"", "com.example.walkie", std::nullopt}, {{"&an", "com.example.walkie"}, {"&aid", "com.example.walkie"}, {"anlVersion", "3.12"}}},
        {{std::nullopt, std::nullopt, std::nullopt}, {{"anlVersion", "3.12"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(describeHit(ANLTrackerModel::makeDefaultParameters(c.info)), c.expected);
}

// Run in a fresh process: the default parameters are read once per process.
bool defaultParametersComeFromABundle() {
    std::string bundle = std::string(std::getenv("WT_HOME")) + "/bundle";
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle + "/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>BundleName</key><string>Walkie</string>"
           "<key>BundleIdentifier</key><string>com.example.walkie</string>"
           "<key>BundleShortVersionString</key><string>2.1</string></dict></plist>\n";
    // Has to be set before the first call to defaultParameters() in this process, as later changes
    // would go unnoticed.
    setenv("WT_BUNDLE", bundle.c_str(), 1);
    ExpectedHit expected{{"&an", "Walkie"}, {"&aid", "com.example.walkie"}, {"&av", "2.1"}, {"anlVersion", "3.12"}};
    return describeHit(ANLTrackerModel::defaultParameters()) == expected;
}

TEST(ANLTrackerModelDeathTest, DefaultParametersComeFromTheMainBundle) {
    // The "threadsafe" style runs the test binary again for the child, so parameters already read
    // by earlier tests are not inherited as they would be by a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(defaultParametersComeFromABundle() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
