// Tracked screens report themselves when they appear.

#include "Analytics/Entry/ANL.h"
#include "Analytics/Storage/ANLDataStore.h"
#include "Analytics/Tracking/ANLTracker.h"
#include "Analytics/UI/ANLTrackedViewController.h"

#include "analytics/RecordingSender.h"
#include "platform_ui/UiTestSupport.h"

namespace {

// The dispatcher factory and the shared analytics instance outlive a single test, so SetUp swaps
// in recording doubles and TearDown puts the former logger and the default factory back.
class ANLTrackedViewControllerTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The lambda captures this fixture, so TearDown has to replace the factory before the
        // fixture is destroyed. It is installed ahead of the reset and the tracker, so the tracker
        // is made with the recording sender already in place.
        ANL::setDispatcherFactory([this](const ANLTrackerSource&) { return sender; });
        ANL::sharedInstance().reset();
        previous = ANL::sharedInstance().logger();
        ANL::sharedInstance().setLogger(logger);
        tracker = ANL::sharedInstance().trackerWithTrackingId("UA-SCREENS-1");
    }
    void TearDown() override {
        ANL::sharedInstance().setLogger(previous);
        ANL::sharedInstance().reset();
        ANL::setDispatcherFactory(ANL::defaultDispatcherFactory());
        UiTest::TearDown();
    }
    std::shared_ptr<ANLTrackedViewController> appear(std::optional<std::string> name) {
        auto screen = std::make_shared<ANLTrackedViewController>();
        screen->setScreenName(std::move(name));
        // Becoming the window's root is what makes the screen appear, so the name must be set
        // before this call.
        window->setRootViewController(screen);
        return screen;
    }
    static std::string text(const ANLParameters& hit, const char* name) {
        auto found = hit.find(name);
        // A visible marker keeps a missing parameter apart from one that is present but empty.
        return found == hit.end() ? "<absent>" : found->second.description();
    }

    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<ANLLogger> previous;
    std::shared_ptr<ANLTracker> tracker;
    std::shared_ptr<platform::ui::Window> window = makeWindow();
};

TEST_F(ANLTrackedViewControllerTest, AppearingSendsAScreenViewAndTheNameStaysOnTheTracker) {
    appear("Home");
    std::vector<ANLParameters> hits = sender->takeHits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(text(hits[0], "&t"), "screenview");
    EXPECT_EQ(text(hits[0], "&cd"), "Home");
    // This event carries no screen name of its own, so the "&cd" found in the hit below can only
    // come from the tracker.
    tracker->send({{"&t", platform::Value("event")}});
    hits = sender->takeHits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(text(hits[0], "&cd"), "Home");
}

TEST_F(ANLTrackedViewControllerTest, AScreenWithoutANameSendsNothing) {
    appear(std::nullopt);
    EXPECT_TRUE(sender->takeHits().empty());
    EXPECT_TRUE(logger->has(ANLLogLevel::Info, "Tracked view controller missing view name."));
}

TEST_F(ANLTrackedViewControllerTest, AScreenWithItsOwnTrackerUsesIt) {
    auto own = ANL::sharedInstance().trackerWithTrackingId("UA-SCREENS-2");
    auto screen = std::make_shared<ANLTrackedViewController>();
    screen->setScreenName("Intro");
    screen->setTracker(own);
    window->setRootViewController(screen);
    std::vector<ANLParameters> hits = sender->takeHits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(text(hits[0], "&tid"), "UA-SCREENS-2");
    EXPECT_EQ(own->get("&cd"), "Intro");
    // The screen's name went to its own tracker alone; the fixture's tracker must not pick it up.
    EXPECT_EQ(tracker->get("&cd"), std::nullopt);
}

TEST(ANLLifecycleNames, TheHitStoreSavesOnTheUiLayersNotifications) {
    // The two layers declare these names separately, so their text is compared, not their
    // addresses. If they drifted apart, the store would listen for a notification that the UI
    // layer does not post.
    EXPECT_STREQ(ANLDataStore::kWillResignActiveNotification, platform::ui::Application::kWillResignActiveNotification);
    EXPECT_STREQ(ANLDataStore::kWillTerminateNotification, platform::ui::Application::kWillTerminateNotification);
}

} // namespace
