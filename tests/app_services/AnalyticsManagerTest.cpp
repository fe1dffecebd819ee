/*
 * Checks, field by field, the hits that the analytics wrapper sends through the real SDK tracker.
 * A dispatcher factory hands the SDK a recording sender, so a report travels from the manager
 * through its tracker into that sender, where the test takes the hit back and compares it. The SDK
 * instance is shared by the whole process, so it is reset before each manager is made and again
 * afterwards. A tracker remembers its last screen name, which makes the order of the reports
 * within a test matter.
 */
#include "app/services/AnalyticsManager.h"

#include "Analytics/Entry/ANL.h"
#include "Analytics/Tracking/ANLTracker.h"

#include "analytics/HitExpectations.h"
#include "analytics/RecordingSender.h"

#include <gtest/gtest.h>

namespace {

// The wrapper's own fields of a hit (what the tracker adds by itself is left out).
ExpectedHit reportedFields(const ANLParameters& hit) {
    ExpectedHit all = describeHit(hit);
    ExpectedHit out;
    // A field the hit does not have is left out of the result, while one it has without a value
    // stays in with nullopt. The expected tables rely on that difference: a screen view has no
    // "&ev" at all, an event has an empty one.
    for (const char* name : {"&t", "&cd", "&ec", "&ea", "&el", "&ev", "&utc", "&utt", "&utv", "&utl", "&tid"}) {
        if (auto found = all.find(name); found != all.end()) out[name] = found->second;
    }
    return out;
}

class AnalyticsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the manager is made, so that the manager's tracker gets the recording
        // sender. The function captures the fixture, which is why TearDown has to take it out
        // again before the fixture is gone.
        ANL::setDispatcherFactory([this](const ANLTrackerSource&) { return sender; });
        ANL::sharedInstance().reset();
        manager = std::make_unique<AnalyticsManager>();
        ASSERT_TRUE(manager->tracker());
    }
    void TearDown() override {
        ANL::sharedInstance().reset();
        ANL::setDispatcherFactory(nullptr);
    }

    // Runs one report and returns the single hit it sent.
    ExpectedHit report(const std::function<void(AnalyticsManager&)>& call) {
        call(*manager);
        std::vector<ANLParameters> hits = sender->takeHits();
        // Expects rather than asserts, since a function that returns a value cannot use an
        // assertion that returns early. The check for an empty list below therefore has to guard
        // front().
        EXPECT_EQ(hits.size(), 1u);
        return hits.empty() ? ExpectedHit{} : reportedFields(hits.front());
    }

    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    std::unique_ptr<AnalyticsManager> manager;
};

const char* kTid = AnalyticsManager::kTrackingId;

} // namespace

TEST_F(AnalyticsManagerTest, TheTrackerIsTheSdksDefaultForTheConfiguredProperty) {
    EXPECT_EQ(manager->tracker()->name(), kTid);
    EXPECT_EQ(manager->tracker()->get("&tid"), kTid);
    EXPECT_EQ(ANL::sharedInstance().defaultTracker(), manager->tracker());
}

TEST_F(AnalyticsManagerTest, EachReportSendsExactlyItsHit) {
    using std::nullopt;
    // The rows run in order on one tracker. The first sets the screen name "Home", and every later
    // row expects to find it in "&cd", so that row has to stay first.
    struct Case {
        const char* what;
        std::function<void(AnalyticsManager&)> call;
        ExpectedHit expected;
    } cases[] = {
        {"screen", [](AnalyticsManager& m) { m.trackScreenNamed("Home"); },
         {{"&tid", kTid}, {"&t", "screenview"}, {"&cd", "Home"}}},
        {"button", [](AnalyticsManager& m) { m.buttonPressed("ForParent"); },
         {{"&tid", kTid}, {"&cd", "Home"}, {"&t", "event"}, {"&ec", "action"}, {"&ea", "buttonPress"},
          {"&el", "ForParent"}, {"&ev", nullopt}}},
        {"boy", [](AnalyticsManager& m) { m.characterWalkieTalkiePlayed(0); },
         {{"&tid", kTid}, {"&cd", "Home"}, {"&t", "event"}, {"&ec", "walkie talkie single"}, {"&ea", "character"},
          {"&el", "Boy"}, {"&ev", nullopt}}},
        {"girl", [](AnalyticsManager& m) { m.characterWalkieTalkiePlayed(1); },
         {{"&tid", kTid}, {"&cd", "Home"}, {"&t", "event"}, {"&ec", "walkie talkie single"}, {"&ea", "character"},
          {"&el", "Girl"}, {"&ev", nullopt}}},
        {"other character", [](AnalyticsManager& m) { m.characterWalkieTalkiePlayed(2); },
         {{"&tid", kTid}, {"&cd", "Home"}, {"&t", "event"}, {"&ec", "walkie talkie single"}, {"&ea", "character"},
          {"&el", nullopt}, {"&ev", nullopt}}},
        {"voice mail", [](AnalyticsManager& m) { m.voiceEmailSent(); },
         {{"&tid", kTid}, {"&cd", "Home"}, {"&t", "event"}, {"&ec", "walkie talkie voice mail"},
          {"&ea", "voice email sent"}, {"&el", nullopt}, {"&ev", nullopt}}},
        {"talk", [](AnalyticsManager& m) { m.multiWalkieTalkieTalk(); },
         {{"&tid", kTid}, {"&cd", "Home"}, {"&t", "event"}, {"&ec", "walkie talkie multi"}, {"&ea", "talk"},
          {"&el", nullopt}, {"&ev", nullopt}}},
        {"talk duration", [](AnalyticsManager& m) { m.multiWalkieTalkieTalkDurationInSeconds(2.97); },
         {{"&tid", kTid}, {"&cd", "Home"}, {"&t", "timing"}, {"&utc", "walkie talkie multi"}, {"&utt", "2.9"},
          {"&utv", "talk duration in seconds"}, {"&utl", nullopt}}},
    };
    for (const Case& c : cases) EXPECT_EQ(report(c.call), c.expected) << c.what;
}

TEST_F(AnalyticsManagerTest, TheLastScreenNameStaysUntilTheNextScreenView) {
    report([](AnalyticsManager& m) { m.trackScreenNamed("Intro"); });
    // Were the field missing, the lookup would give an empty value, which does not equal the name,
    // so the check fails as it should.
    EXPECT_EQ(report([](AnalyticsManager& m) { m.buttonPressed("ForParent"); })["&cd"], "Intro");
    EXPECT_EQ(report([](AnalyticsManager& m) { m.multiWalkieTalkieTalkDurationInSeconds(1); })["&cd"], "Intro");
    report([](AnalyticsManager& m) { m.trackScreenNamed("ForParent Screen"); });
    EXPECT_EQ(report([](AnalyticsManager& m) { m.voiceEmailSent(); })["&cd"], "ForParent Screen");
}

TEST_F(AnalyticsManagerTest, TalkDurationsAreTruncatedToTenthsOfASecond) {
    // Tenths are cut off, not rounded: 2.97 is 29.7 tenths, of which 29 are kept, giving "2.9",
    // and 0.04 falls to "0". A whole number of seconds is written without a decimal point.
    struct Case {
        double seconds;
        const char* expected;
    } cases[] = {
        {2.97, "2.9"}, {0.04, "0"}, {12.99, "12.9"}, {5.0, "5"}, {0.1, "0.1"}, {1.25, "1.2"}, {59.96, "59.9"},
        {3600.05, "3600"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnalyticsManager::talkDurationInterval(c.seconds).description(), c.expected) << c.seconds;
        // The same value is followed through a whole report, so the tracker must pass the text on
        // unchanged.
        EXPECT_EQ(report([&](AnalyticsManager& m) { m.multiWalkieTalkieTalkDurationInSeconds(c.seconds); })["&utt"],
                  c.expected);
    }
}

TEST_F(AnalyticsManagerTest, WithoutATrackerReportsDoNothing) {
    // Takes the tracker away after SetUp has made sure there was one. Both an ordinary hit and a
    // timing must then pass without a crash and without reaching the sender.
    manager->setTracker(nullptr);
    manager->trackScreenNamed("Home");
    manager->multiWalkieTalkieTalkDurationInSeconds(3);
    EXPECT_TRUE(sender->takeHits().empty());
}

TEST(AnalyticsManagerShared, IsMadeOnce) { EXPECT_EQ(&AnalyticsManager::shared(), &AnalyticsManager::shared()); }
