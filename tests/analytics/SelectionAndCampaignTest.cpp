// Batch selection (time gaps, sessions, the age limit on the virtual clock),
// campaign attribution with a registered ad client, and exception descriptions.

#include "Analytics/Dispatch/ANLAdClient.h"
#include "Analytics/Dispatch/ANLBatchSelection.h"
#include "Analytics/Entry/ANL.h"
#include "Analytics/Entry/ANLExceptionParser.h"

#include "analytics/DispatcherFixture.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

using platform::Date;
using platform::Value;

namespace {

// The seconds are offsets from one fixed base time. The hits keep the order given, so a list that
// steps back in time reaches the selection unsorted.
ANLHitRecords hitsAt(std::initializer_list<double> seconds) {
    ANLHitRecords hits;
    for (double s : seconds) hits.push_back({Date::fromUnixTime(1.7e9 + s), {}, {}});
    return hits;
}

TEST(ANLBatchSelectionTest, TheBatchEndsBeforeTheLargestTimeGap) {
    // The gaps are 1, 60 and 1 seconds; the 60 comes after the second hit, so the batch is 2.
    EXPECT_EQ(ANLBatchSelection::batchByTimeGap(hitsAt({0, 1, 61, 62}), 4), 2u);
    EXPECT_EQ(ANLBatchSelection::batchByTimeGap(hitsAt({0, 10, 20}), 3), 2u); // the later of equal gaps
    EXPECT_EQ(ANLBatchSelection::batchByTimeGap(hitsAt({0, 10, 20}), 1), 1u);
    // The differences are 100, -95 and 1, so the jump after the first hit decides and the batch is
    // 1.
    EXPECT_EQ(ANLBatchSelection::batchByTimeGap(hitsAt({0, 100, 5, 6}), 4), 1u); // a step back takes no part
    EXPECT_EQ(ANLBatchSelection::batchByTimeGap({}, 4), 0u);
}

TEST(ANLBatchSelectionTest, TheBatchEndsAtTheLastSessionBoundary) {
    // Marks one of six hits with the session control; a null control leaves all six unmarked.
    auto withControl = [](int index, const char* control) {
        ANLHitRecords hits = hitsAt({0, 1, 2, 3, 4, 5});
        if (control) hits[size_t(index)].parameters["&sc"] = Value(control);
        return hits;
    };
    // A "start" opens a new session, so hit 3 is left for a later batch and hits 0 to 2 make 3. An
    // "end" still belongs to the session it closes, so in the next check hit 3 is taken too,
    // making 4.
    EXPECT_EQ(ANLBatchSelection::batchBySessionSplit(withControl(3, "start"), 6), 3u);
    EXPECT_EQ(ANLBatchSelection::batchBySessionSplit(withControl(3, "end"), 6), 4u);
    // Stopping before a "start" at index 0 would give an empty batch, so that boundary does not
    // count and all 6 hits are taken.
    EXPECT_EQ(ANLBatchSelection::batchBySessionSplit(withControl(0, "start"), 6), 6u);
    EXPECT_EQ(ANLBatchSelection::batchBySessionSplit(withControl(0, nullptr), 6), 6u);
}

class ANLAgeLimitTest : public DispatcherFixture {
protected:
    // The virtual clock is in place before the base set-up and goes only after the base tear-down,
    // so the fixture sees one time source throughout.
    void SetUp() override {
        platform::Clock::useVirtual(1.7e9);
        DispatcherFixture::SetUp();
    }
    void TearDown() override {
        DispatcherFixture::TearDown();
        platform::Clock::useReal();
    }
    // The selection runs on the analytics thread. The call blocks until it is done, which is what
    // allows the lambda to fill a local by reference.
    ANLHitRecords selected() {
        ANLHitRecords hits;
        ANL::thread()->runLoop()->performAndWait([&] { hits = dispatcher->hitsForDispatch(); });
        return hits;
    }
    // The age is in seconds before the current virtual time. A failed save ends only this helper,
    // not the calling test, because ASSERT_TRUE merely returns from the function it stands in.
    void storeHit(double age, const std::string& action) {
        ANLHitRecord hit{Date::now().addingTimeInterval(-age), {{"&t", Value("event")}, {"&ea", Value(action)}}, {}};
        ANLDataStore& hits = *store;
        hits.addHit(hit);
        ASSERT_TRUE(hits.save(nullptr));
    }
};

TEST_F(ANLAgeLimitTest, StaleHitsAreDeletedAndTheFetchRepeated) {
    // Ages run from 31 days down to 4 seconds less, so all five are beyond the 30-day limit.
    for (int i = 0; i < 5; ++i) storeHit(31 * 86400.0 - i, "stale");
    // Each hit is a second younger than the one before (3600 down to 3581 seconds), which makes
    // "fresh0" the oldest that may still be sent and so the expected front of the batch.
    for (int i = 0; i < 20; ++i) storeHit(3600.0 - i, "fresh" + std::to_string(i));
    const ANLHitRecords hits = selected();
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().parameters.at("&ea"), Value("fresh0"));
    EXPECT_EQ(storedHits(), 20);
}

TEST_F(ANLAgeLimitTest, HitsThatOutliveTheAgeLimitAreDroppedUnsent) {
    sendEvents(3);
    EXPECT_EQ(storedHits(), 3);
    // 30 days are 2.592e15 nanoseconds, which a double holds exactly. The one extra is added after
    // the cast, as an integer, so rounding cannot swallow it.
    platform::Clock::advance(int64_t(30 * 86400.0 * 1e9) + 1);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(storedHits(), 0);
    EXPECT_TRUE(collector.requests().empty());
}

// An ad client that answers every request the same way, counting requests.
class FakeAdClient : public ANLAdClient {
public:
    explicit FakeAdClient(bool attributed) : attributed_(attributed) {}
    // The handler is called before this function returns, so a caller must be ready for the answer
    // inside its own call. An empty second date stands for an installation without attribution.
    bool lookupAdConversionDetails(ConversionDetailsHandler handler) override {
        ++requests;
        handler(Date::now(), attributed_ ? std::optional<Date>(Date::now()) : std::nullopt);
        return true;
    }
    // Atomic, so the test may read the count whichever thread makes the request.
    std::atomic<int> requests{0};

private:
    bool attributed_;
};

class ANLCampaignTest : public DispatcherFixture {
protected:
    // The entry point makes the dispatcher (once), giving it its trackers.
    void SetUp() override {
        // Installed before a tracker is asked for, since the factory creates the fixture's
        // dispatcher. It captures the fixture, so it must not outlive the test; TearDown puts the
        // default back.
        ANL::setDispatcherFactory([this](ANLTrackerSource trackers) {
            if (!dispatcher) makeDispatcher(std::move(trackers));
            return dispatcher;
        });
        ANL::sharedInstance().reset();
        // The defaults are shared by the whole process; an answer kept from an earlier test would
        // stop the client from being asked.
        platform::UserDefaults::standard().remove(kCampaignKey);
        // One hour ago is inside the period in which the client is asked; 25 hours ago, used
        // further down, is outside it.
        firstStart = Date::now().addingTimeInterval(-3600);
        platform::UserDefaults::standard().set(ANL::kFirstInitTimeStampKey, Value(firstStart));
        tracker = std::dynamic_pointer_cast<ANLTrackerImpl>(ANL::sharedInstance().trackerWithTrackingId(kTrackingId));
    }
    void TearDown() override {
        ANLAdClient::registerClient(nullptr);
        platform::UserDefaults::standard().remove(kCampaignKey);
        ANL::sharedInstance().reset();
        ANL::setDispatcherFactory(ANL::defaultDispatcherFactory());
        DispatcherFixture::TearDown();
    }
    // The stored campaign hits.
    ANLHitRecords campaignHits() {
        // Work run during the first wait can queue more work on the same thread; the second wait
        // covers that.
        ANLBatchingDispatcher::waitForAnalyticsThread();
        ANLBatchingDispatcher::waitForAnalyticsThread();
        ANLHitRecords found;
        // A limit of 0 does not mean no hits: the tests find their campaign hits through it. A
        // failed fetch is counted as an empty store.
        const std::optional<ANLHitRecords> stored = store->fetchHitsWithLimit(0, nullptr);
        for (const ANLHitRecord& hit : stored.value_or(ANLHitRecords())) {
            if (hit.parameters.count("&cs") && hit.parameters.at("&cs") == Value("iAd")) found.push_back(hit);
        }
        return found;
    }

    static constexpr const char* kCampaignKey = "ANLCampaignInfoIAd";
    Date firstStart;
};

TEST_F(ANLCampaignTest, AnAttributedInstallationSendsOneCampaignHitPerTrackingId) {
    auto client = std::make_shared<FakeAdClient>(true);
    ANLAdClient::registerClient(client);
    sendEvents(2);
    ANLHitRecords hits = campaignHits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].parameters.at("&t"), Value("data"));
    EXPECT_EQ(hits[0].parameters.at("&ni"), Value("1"));
    EXPECT_EQ(hits[0].parameters.at("&tid"), Value(kTrackingId));
    ASSERT_TRUE(hits[0].timestamp);
    // The hit carries the time of the first start, an hour back, not the time of sending; the
    // tolerance allows for rounding when the date is stored and read.
    EXPECT_NEAR(hits[0].timestamp->timeIntervalSince1970(), firstStart.timeIntervalSince1970(), 0.001);
    EXPECT_EQ(platform::UserDefaults::standard().object(kCampaignKey), Value(true));
    // A second tracking id gets its own; the first does not get another.
    ANL::sharedInstance().trackerWithTrackingId("UA-TEST-2")->send({{"&t", Value("event")}});
    sendEvents(1);
    // Three events from the first id and one from the second leave two campaign hits, one for each
    // id.
    EXPECT_EQ(campaignHits().size(), 2u);
}

TEST_F(ANLCampaignTest, AFirstAnswerOfNoIsKeptAndNothingIsSent) {
    auto client = std::make_shared<FakeAdClient>(false);
    ANLAdClient::registerClient(client);
    sendEvents(1);
    EXPECT_TRUE(campaignHits().empty());
    EXPECT_EQ(platform::UserDefaults::standard().object(kCampaignKey), Value(false));
    // The count is compared with itself later rather than with a fixed number, so the test does
    // not depend on how often the first round asked.
    const int asked = client->requests;
    sendEvents(1);
    EXPECT_TRUE(campaignHits().empty());
    EXPECT_EQ(client->requests, asked); // the cached answer stands
}

TEST_F(ANLCampaignTest, NoClientOrAPassedWindowAsksNothing) {
    sendEvents(1);
    EXPECT_TRUE(campaignHits().empty());
    auto client = std::make_shared<FakeAdClient>(true);
    ANLAdClient::registerClient(client);
    // Moving the first start back closes the window although a client that would say yes is now
    // registered.
    platform::UserDefaults::standard().set(ANL::kFirstInitTimeStampKey, Value(Date::now().addingTimeInterval(-25 * 3600)));
    sendEvents(1);
    EXPECT_TRUE(campaignHits().empty());
    EXPECT_EQ(client->requests, 0);
}

// A dispatcher made by another owner than the entry point sends campaign hits
// through the trackers that owner gave it; the entry point is not asked.
class ANLCampaignOwnTrackersTest : public ANLCampaignTest {
protected:
    // Replaces the base set-up instead of calling it, because that would install the factory and
    // create a tracker in the entry point. The inherited TearDown still restores the default
    // factory.
    void SetUp() override {
        ANL::setDispatcherFactory(nullptr);
        ANL::sharedInstance().reset();
        platform::UserDefaults::standard().remove(kCampaignKey);
        firstStart = Date::now().addingTimeInterval(-3600);
        platform::UserDefaults::standard().set(ANL::kFirstInitTimeStampKey, Value(firstStart));
        // Asked on the analytics thread, read after waiting for it.
        makeDispatcher([this](const std::string& trackingId) -> std::shared_ptr<ANLTracker> {
            // The dispatcher member is read through the captured fixture when a tracker is
            // requested, not when the lambda is made, as it is not yet set at that point.
            asked.push_back(trackingId);
            auto own = ANLTrackerImpl::trackerWithDispatcher(dispatcher, "own " + trackingId);
            own->anlSet("&tid", trackingId);
            return own;
        });
    }
    std::vector<std::string> asked;
};

TEST_F(ANLCampaignOwnTrackersTest, CampaignHitsGoThroughTheTrackersTheDispatcherWasGiven) {
    ANLAdClient::registerClient(std::make_shared<FakeAdClient>(true));
    sendEvents(2);
    EXPECT_EQ(campaignHits().size(), 1u);
    // Two events led to a single request for a tracker, and the entry point still has none of its
    // own.
    EXPECT_EQ(asked, std::vector<std::string>{kTrackingId});
    EXPECT_TRUE(ANL::sharedInstance().trackers().empty());
}

TEST(ANLExceptionParserTest, FramesAndDescriptions) {
    // The symbol is what stands between the address and the " + offset" part; it may itself
    // contain spaces, as the Objective-C method in the next check does.
    EXPECT_EQ(ANLExceptionParser::symbolFromStackFrame("3   app   0x0000000000401000 main + 52"), "main");
    EXPECT_EQ(ANLExceptionParser::symbolFromStackFrame("4 Foundation 0x1 -[NSObject doThing:] + 7"), "-[NSObject doThing:]");
    EXPECT_EQ(ANLExceptionParser::symbolFromStackFrame("1 app 0x1"), std::nullopt);
    EXPECT_EQ(ANLExceptionParser::symbolFromStackFrame("2 libstdc++ 0x1 __cxa_throw + 3"), std::nullopt);

    // The first two frames are left out of the trace and __cxa_throw yields no symbol, so nothing
    // remains and the description is the reason alone, without a "Trace:" line.
    ANLExceptionInfo raisingOnly{"Boom", {"0 a 0x1 x + 1", "1 a 0x1 y + 1", "2 a 0x1 __cxa_throw + 1"}};
    EXPECT_EQ(ANLExceptionParser::exceptionDescription(raisingOnly, 150), "Boom");
    ANLExceptionInfo deep{"Boom", {"0 a 0x1 x + 1", "1 a 0x1 y + 1"}};
    // The numbering continues at 2, after the two frames that are skipped, so the trace begins
    // with function0.
    for (int i = 0; i < 40; ++i) deep.callStackSymbols.push_back(std::to_string(i + 2) + " a 0x1 function" + std::to_string(i) + " + 1");
    const std::string description = ANLExceptionParser::exceptionDescription(deep, 150);
    EXPECT_EQ(description.size(), 150u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(description.rfind("Boom\nTrace:\nfunction0\nfunction1\n", 0), 0u);
    // A limit of 0 means no cut at 150 characters.
    EXPECT_GT(ANLExceptionParser::exceptionDescription(deep, 0).size(), 150u);
}

} // namespace
