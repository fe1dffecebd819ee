// The intro screen as the root screen uses it: made from the device's
// storyboard, laid over a home view, its blocks set. The title's entrance and
// its sounds on the virtual clock, the more-apps hold, the parents action,
// Play with its doors, and the parents page itself. The cross-promotion
// corner loads the maker's pages from 127.0.0.1.
#include "MainLoopWait.h"
#include "MakerPagesServer.h"
#include "platform_ui/UiTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedEnvironment.h"

#include "analytics/HitExpectations.h"
#include "analytics/RecordingSender.h"

#include "Analytics/Entry/ANL.h"
#include "app/screens/ForParentsViewController.h"
#include "app/screens/HomeViewController.h"
#include "app/screens/IntroViewController.h"
#include "app/screens/XPromoBrowser.h"
#include "app/services/AnalyticsManager.h"
#include "app/services/LocalizationManager.h"
#include "app/services/SoundManager.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/AudioSystem.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/WebView.h"

#include <algorithm>
#include <optional>

using platform::ui::AffineTransform;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::TouchPhase;
using screens::IntroViewController;

namespace {

// The analytics SDK sends nowhere: hits are recorded.
class RecordedAnalytics {
public:
    // The dispatcher factory goes in before the reset and before the tracker is requested, so the
    // tracker handed to AnalyticsManager is made with the recording sender already in place. The
    // lambda keeps its own copy of the shared pointer, which the member initialiser has filled
    // before this body runs.
    RecordedAnalytics() {
        ANL::setDispatcherFactory([sender = sender](const ANLTrackerSource&) { return sender; });
        ANL::sharedInstance().reset();
        AnalyticsManager::shared().setTracker(
            ANL::sharedInstance().trackerWithTrackingId(AnalyticsManager::trackingId()));
    }
    // Undoes the setup from the outside in: the manager lets go of its tracker before the SDK
    // instance is reset, and the factory is removed last, so a later test does not get this
    // object's sender.
    ~RecordedAnalytics() {
        AnalyticsManager::shared().setTracker(nullptr);
        ANL::sharedInstance().reset();
        ANL::setDispatcherFactory(nullptr);
    }
    // Reading takes the hits away from the sender. Tests rely on this: a first call whose result
    // is dropped clears what loading reported, and the next call returns only what happened since.
    std::vector<ExpectedHit> hits() {
        std::vector<ExpectedHit> out;
        for (const auto& hit : sender->takeHits())
            out.push_back(describeHit(hit));
        return out;
    }
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
};

// Base for tests that build screens from the storyboard. The page server is a plain member, so it
// exists before SetUp makes anything that could ask it for a page. The analytics recorder is
// optional because it has to start after UiTest::SetUp and end before UiTest::TearDown.
class ScreensTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Simulated audio is chosen before any screen exists, so sounds played through
        // SoundManager do not need a real output device.
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
        analytics.emplace();
        // Every class the storyboard names, the intro's and the parents page's among them,
        // so a test run alone makes its screens as one run after the others does.
        screens::HomeViewController::registerLayoutClasses();
        window = makeWindow();
    }
    void TearDown() override {
        // The fixture's window goes first, while the recording analytics are still in place for
        // whatever its views do as they are released.
        window.reset();
        // Before the clock turns real: the analytics thread may be waiting on virtual time.
        analytics.reset();
        UiTest::TearDown();
    }
    // The temporary BaseViewController serves only for the lookup. The cast yields null when the
    // identifier gives a different class than T, so callers should assert the result before using
    // it.
    template <typename T> std::shared_ptr<T> fromStoryboard(const std::string& identifier) {
        return std::dynamic_pointer_cast<T>(
            screens::BaseViewController().viewControllerWithStoryboardIdentifier(identifier));
    }
    // Sends a single phase, so a test can let virtual time pass between Began and Ended and so
    // choose how long the finger stays down.
    static void touchAt(Point point, TouchPhase phase) {
        platform::ui::Application::shared().sendTouch(7, phase, point);
    }
    // Starts from the centre of the bounds, not of the frame, because convertPointTo expects a
    // point in the view's own coordinates. The result is what tapAt and touchAt take.
    static Point centerOnScreen(const platform::ui::View& view) {
        return view.convertPointTo(view.bounds().center(), nullptr);
    }

    screenstest::MakerPagesServer server;
    std::optional<RecordedAnalytics> analytics;
    testsupport::LogCapture log;
    std::shared_ptr<platform::ui::Window> window;
};

// A sound the intro asked for, with the virtual time in seconds since IntroTest's start. Add start
// to compare it with a value from now().
struct HeardSound {
    double time;
    int sound;
    bool operator==(const HeardSound&) const = default;
};

// Plays the part of the root screen: home is the view under the intro, and each block appends a
// word to calls, so a test can check both which blocks ran and in what order.
class IntroTest : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        home = std::make_shared<platform::ui::View>(Rect{0, 0, 320, 568});
        window->addSubview(home);
        // Taken just before the intro is made. The clock is not advanced until the test body runs,
        // so recorded times count from the loading of the view.
        start = now();
        intro = fromStoryboard<IntroViewController>("IntroViewController");
        ASSERT_TRUE(intro);
        // All blocks are set before the first view() call below, since that call loads the view
        // and the title is timed from the load.
        intro->setSoundPlayer([this](int sound) { sounds.push_back({now() - start, sound}); });
        intro->setOnBeforePlaySetup([this] { calls.push_back("before"); });
        // Besides recording the call, this changes a property of home. The Play test first sets
        // the alpha to 0.5 and then looks for a value between 0.5 and 1 to prove the change was
        // animated.
        intro->setOnAfterPlaySetup([this] {
            calls.push_back("after");
            home->setAlpha(1); // animated along with the door frame
        });
        intro->setOnIntroFinished([this] { calls.push_back("finished"); });
        intro->setOnGoToParent([this] { calls.push_back("parent"); });
        intro->setOnOpenMoreAppStoreAction([this] { calls.push_back("store"); });
        // Fixes the size at 320 by 568. The corner's frame, the waiting place of the background
        // and the final door positions in the tests are all worked out from it.
        intro->view()->setFrame(home->bounds());
        home->addSubview(intro->view());
    }
    void TearDown() override {
        // The intro is released before home, and both before the base class drops the window and
        // ends the virtual clock.
        intro.reset();
        home.reset();
        ScreensTest::TearDown();
    }
    // Runs the title to its end (the Play button's entrance ends 1.46 s after the load).
    void playTitle() { runFor(1.6); }
    // The page comes over a local connection, so its arrival is awaited on the main loop and not
    // by a fixed runFor. The browser is checked for null first because it does not exist until the
    // title has ended.
    bool cornerLoaded() {
        return screenstest::waitOnMainLoop(
            [&] { return intro->xpromoBrowser() && !intro->xpromoBrowser()->miniBrowser()->isLoading(); });
    }
    size_t count(const std::string& call) const {
        return size_t(std::count(calls.begin(), calls.end(), call));
    }

    std::shared_ptr<platform::ui::View> home;
    std::shared_ptr<IntroViewController> intro;
    std::vector<HeardSound> sounds;
    // Names of the blocks in the order they ran. Several tests compare the whole vector, so an
    // extra or repeated call fails them too.
    std::vector<std::string> calls;
    double start = 0;
};

// The clock never moves here, so this pins the state right after loading: the pieces wait at the
// starting points of their entrances, nothing has sounded and the corner does not exist yet.
TEST_F(IntroTest, LoadsFromTheStoryboardReportsItsScreenAndWaitsPrepared) {
    EXPECT_TRUE(intro->isIntroAnimated());
    EXPECT_FALSE(intro->showAppStore());
    const auto hits = analytics->hits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].at("&t"), "screenview");
    EXPECT_EQ(hits[0].at("&cd"), "Intro");

    // The banner waits 1004 points to the right and the background one full view height, 568
    // points, above its place.
    EXPECT_EQ(intro->introLabBannerView()->transform(), AffineTransform::translation(1024 - 20, 0));
    EXPECT_EQ(intro->introBackgroundView()->transform(), AffineTransform::translation(0, -568));
    // The casts give the list one element type, as the getters return pointers to different view
    // classes.
    for (auto* view : {static_cast<platform::ui::View*>(intro->introGreenThingyView().get()),
                       static_cast<platform::ui::View*>(intro->introZebloView().get()),
                       static_cast<platform::ui::View*>(intro->playButton().get())})
        EXPECT_EQ(view->transform(), AffineTransform::scale(0.0001));

    // Despite its name, forParentBtn is the more-apps button that must be held to open the store.
    // The parents action belongs to another view, found by the identifier "forParentsButton".
    const auto& more = intro->forParentBtn();
    ASSERT_TRUE(more && more->imageView());
    EXPECT_EQ(more->imageView()->image()->name(), "more_apps");
    // Seconds the button must be held. The hold test steps just short of and just past this value.
    EXPECT_DOUBLE_EQ(more->limit(), 3.0);
    EXPECT_TRUE(more->isEnabled() && more->isUserInteractionEnabled());
    EXPECT_TRUE(intro->holdSecondsImgView()->isHidden());
    for (const auto& lamp : {intro->blueLightDot(), intro->yelloLightDot(), intro->orangeLightDot()})
        EXPECT_EQ(lamp->image()->name(), "door-light_off");
    EXPECT_TRUE(intro->doorLeftView() && intro->doorRightView() && intro->doorFrameView());
    EXPECT_TRUE(sounds.empty());
    EXPECT_FALSE(intro->xpromoBrowser());
}

TEST_F(IntroTest, TheTitleComesInStepByStepWithItsSoundsThenPulsesAndSetsUpTheCorner) {
    // Stops 0.05 s before the first sound is due. By then the background and the banner must
    // already have reached their places.
    runFor(0.55);
    EXPECT_TRUE(sounds.empty()) << "the background is still landing";
    EXPECT_TRUE(intro->introBackgroundView()->transform().isIdentity());
    EXPECT_TRUE(intro->introLabBannerView()->transform().isIdentity());
    playTitle();

    // The step is a float widened to double, so it differs from 0.12 by about 3e-9, far inside the
    // 1e-6 tolerance below. The expected sounds fall at about 0.6, 0.72, 0.84, 0.96 and 1.46 s.
    const double step = double(0.12f);
    const std::vector<HeardSound> expected = {
        {0.6, SoundManager::kPop1},
        {0.6 + step, SoundManager::kPop2},
        {0.6 + 2 * step, SoundManager::kPop2},
        {0.6 + 3 * step, SoundManager::kPop1},
        {0.6 + 3 * step + 0.5, SoundManager::kZebloTalk},
    };
    // Asserted, not merely expected, because the loop indexes both vectors with the same i.
    ASSERT_EQ(sounds.size(), expected.size());
    for (size_t i = 0; i < sounds.size(); ++i) {
        EXPECT_EQ(sounds[i].sound, expected[i].sound) << i;
        EXPECT_NEAR(sounds[i].time, expected[i].time, 1e-6) << i;
    }

    // The Play button pulses for ever and takes touches meanwhile; the green friend wobbles.
    auto play = intro->playButton();
    // transform() gives the value the animation is heading for, so it reads 1.15 throughout the
    // pulse. The size currently on screen has to be read from the presentation layer, as done
    // after the ten seconds below.
    EXPECT_EQ(play->transform(), AffineTransform::scale(1.15));
    EXPECT_FALSE(play->isAnimatingWithoutInteraction());
    EXPECT_EQ(intro->introGreenThingyView()->transform(), AffineTransform::translation(-10, 5));
    // A long run shows that the pulse has not died out: the size on screen is still strictly
    // between its two ends.
    runFor(10);
    const double pulse = play->layer().presentation().transform.scaleX();
    EXPECT_GT(pulse, 1.0);
    EXPECT_LT(pulse, 1.15);
    EXPECT_EQ(intro->introZebloView()->transform(), AffineTransform::identity());

    ASSERT_TRUE(intro->xpromoBrowser());
    EXPECT_EQ(intro->xpromoBrowser()->superview(), intro->view().get());
    // The corner sits 5 points from the right and bottom edges, so its origin is 320 - 102 - 5 =
    // 213 and 568 - 131 - 5 = 432.
    EXPECT_EQ(intro->xpromoBrowser()->miniFrameF(), (Rect{320 - 102 - 5, 568 - 131 - 5, 102, 131}));
    EXPECT_EQ(intro->xpromoBrowser()->stringURL(), server.url("/crosspromo2015logo?app=0"));
    ASSERT_TRUE(cornerLoaded());
    // Waiting for the page is separate from the virtual clock, so the clock gets a further second
    // before the resting frame is checked.
    runFor(1);
    EXPECT_EQ(intro->xpromoBrowser()->frame(), intro->xpromoBrowser()->miniFrameF());
    EXPECT_EQ(sounds.size(), expected.size()) << "the title plays once";
}

TEST_F(IntroTest, TheDefaultSoundsGoThroughTheSoundTable) {
    // A null player puts the intro back on its default route through SoundManager.
    intro->setSoundPlayer(nullptr);
    // Just past the first sound at 0.6 s and before the second at 0.72 s, so the newest player has
    // to be the one for the first pop.
    runFor(0.61);
    ASSERT_FALSE(SoundManager::shared().players().empty());
    EXPECT_NE(SoundManager::shared().players().back()->path().find("pop1.mp3"), std::string::npos);
    runFor(2);
}

TEST_F(IntroTest, AViewLoadedAgainNeitherRestartsNorHidesTheTitle) {
    playTitle();
    ASSERT_TRUE(cornerLoaded());
    const size_t heard = sounds.size();
    // Holding the old view keeps its address in use, so the comparison below cannot be fooled by a
    // new view allocated at the same place.
    auto oldView = intro->view();
    oldView->removeFromSuperview();
    // Dropping the view makes the next view() call load a fresh one from the storyboard, while the
    // controller keeps what it knows about the title.
    intro->setView(nullptr);
    home->addSubview(intro->view());
    ASSERT_NE(intro->view(), oldView);
    runFor(3);
    EXPECT_EQ(sounds.size(), heard);
    EXPECT_TRUE(intro->introBackgroundView()->transform().isIdentity()) << "not waiting above the screen";
    EXPECT_EQ(intro->playButton()->transform(), AffineTransform::scale(1.15)) << "pulsing, not shrunk away";
    ASSERT_TRUE(intro->xpromoBrowser());
    EXPECT_EQ(intro->xpromoBrowser()->superview(), intro->view().get()) << "the corner moved to the new view";
    // The hits were not read earlier in this test, so both loads are still in the record.
    EXPECT_EQ(analytics->hits().size(), 2u) << "each load reports the screen";
}

TEST_F(IntroTest, AHoldOfThreeSecondsOpensTheStoreOnceWithoutAHint) {
    playTitle();
    const Point more = centerOnScreen(*intro->forParentBtn());
    touchAt(more, TouchPhase::Began);
    EXPECT_EQ(intro->forParentBtn()->imageView()->image()->name(), "more_apps_down");
    // 2.999 s is short of the limit and the next 0.002 s crosses it at 3.001 s. The store block
    // must therefore run while the finger is still down, not on release.
    runFor(2.999);
    EXPECT_EQ(count("store"), 0u);
    runFor(0.002);
    EXPECT_EQ(count("store"), 1u);
    EXPECT_TRUE(intro->showAppStore());
    runFor(1);
    touchAt(more, TouchPhase::Ended);
    EXPECT_EQ(count("store"), 1u);
    EXPECT_TRUE(intro->holdSecondsImgView()->isHidden()) << "the release of a confirmed hold is swallowed";
    // The flag stays set from the confirmed hold until the finger lifts, and the release clears
    // it.
    EXPECT_FALSE(intro->showAppStore());
    // Longer than the 1.5 s a hint stays up, so a hint that came late would still be noticed.
    runFor(2);
    EXPECT_TRUE(intro->holdSecondsImgView()->isHidden());
}

TEST_F(IntroTest, ShortTapsShowOneHintForOneAndAHalfSeconds) {
    playTitle();
    const Point more = centerOnScreen(*intro->forParentBtn());
    tapAt(more);
    EXPECT_FALSE(intro->holdSecondsImgView()->isHidden());
    // The second tap comes at 1 s. The checks then fall at 1.49 s and 1.51 s, around the first
    // tap's deadline; had the second tap restarted the timer, the hint would stay until 2.5 s.
    runFor(1);
    tapAt(more);
    EXPECT_FALSE(intro->holdSecondsImgView()->isHidden());
    runFor(0.49);
    EXPECT_FALSE(intro->holdSecondsImgView()->isHidden());
    runFor(0.02);
    EXPECT_TRUE(intro->holdSecondsImgView()->isHidden()) << "hidden 1.5 s after the first tap";
    runFor(2);
    EXPECT_TRUE(intro->holdSecondsImgView()->isHidden()) << "the second tap scheduled nothing";
    EXPECT_EQ(count("store"), 0u);
    const auto messages = log.messages();
    // Both taps are judged too short and logged, although only the first one starts the hint's
    // timer.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "not enough seconds to hold,skip it"), 2);

    // The hint sits left of the button, pointing at it.
    const Rect hint = intro->holdSecondsImgView()->frame();
    const Rect button = intro->forParentBtn()->frame();
    EXPECT_LE(hint.maxX(), button.minX());
    EXPECT_NEAR(hint.midY(), button.midY(), 1);
}

TEST_F(IntroTest, TheParentsActionIsReportedAndHandedToTheRootScreen) {
    playTitle();
    // Throws away the screen report from loading, so that only the button's event is counted
    // below.
    analytics->hits();
    auto* parents = intro->view()->viewWithIdentifier("forParentsButton");
    ASSERT_TRUE(parents);
    EXPECT_EQ(static_cast<platform::ui::Button*>(parents)->titleForState(platform::ui::kStateNormal),
              "For parents");
    tapAt(centerOnScreen(*parents));
    EXPECT_EQ(calls, std::vector<std::string>{"parent"});
    const auto hits = analytics->hits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].at("&t"), "event");
    EXPECT_EQ(hits[0].at("&ec"), "action");
    EXPECT_EQ(hits[0].at("&ea"), "buttonPress");
    EXPECT_EQ(hits[0].at("&el"), "ForParent");
    EXPECT_EQ(hits[0].at("&cd"), "Intro");
}

// Times are counted from the tap: the title fades and the doors start at 0.3 s, the lamps follow
// at 0.3, 0.4 and 0.5 s, the doors finish at 2.5 s, and then the door frame grows before the intro
// leaves home.
TEST_F(IntroTest, PlayFadesTheTitleOpensTheDoorsAndTakesTheIntroAway) {
    playTitle();
    ASSERT_TRUE(cornerLoaded());
    runFor(1);
    // Forgets the title's sounds, so the door sound is the only entry expected later.
    sounds.clear();
    // Gives the "after" block something to change, so its animation can be seen on home.
    home->setAlpha(0.5);
    const size_t before = intro->view()->subviews().size();
    const double pressed = now();
    tapAt(centerOnScreen(*intro->playButton()));
    EXPECT_EQ(calls, std::vector<std::string>{"before"});
    EXPECT_FALSE(intro->xpromoBrowser());
    EXPECT_EQ(intro->view()->subviews().size(), before - 3)
        << "the corner, its hint and its close button are gone";

    // A second tap while the title fades does nothing.
    runFor(0.15);
    tapAt(centerOnScreen(*intro->playButton()));
    // Now 0.35 s after the first tap: the fade is over and the doors have been moving for 0.05 s.
    runFor(0.2);
    EXPECT_EQ(calls, std::vector<std::string>{"before"});
    for (auto* view : {static_cast<platform::ui::View*>(intro->playButton().get()),
                       static_cast<platform::ui::View*>(intro->introBackgroundView().get()),
                       static_cast<platform::ui::View*>(intro->introLabBannerView().get()),
                       static_cast<platform::ui::View*>(intro->introGreenThingyView().get()),
                       static_cast<platform::ui::View*>(intro->introZebloView().get()),
                       static_cast<platform::ui::View*>(intro->forParentBtn().get()),
                       static_cast<platform::ui::View*>(intro->holdSecondsImgView().get())})
        EXPECT_EQ(view->alpha(), 0);
    EXPECT_TRUE(intro->holdSecondsImgView()->isHidden());

    // The doors: the sliding sound, the lamps one after another, 2.2 s of sliding.
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].sound, SoundManager::kOpenSlidingDoor);
    // The recorded time is relative to start while pressed is absolute, hence the conversion
    // before checking the 0.3 s delay.
    EXPECT_NEAR(sounds[0].time + start - pressed, 0.3, 1e-6);
    const auto blue = intro->blueLightDot()->image();
    ASSERT_TRUE(blue && blue->isAnimated());
    EXPECT_EQ(blue->frames().size(), 4u);
    EXPECT_DOUBLE_EQ(blue->duration(), 0.4);
    EXPECT_FALSE(intro->yelloLightDot()->image()->isAnimated()) << "0.1 s after the blue one";
    // Reaches 0.41 s, just after the yellow lamp's turn at 0.4 s; the next step reaches 0.51 s,
    // just after the orange one's at 0.5 s.
    runFor(0.06);
    EXPECT_TRUE(intro->yelloLightDot()->image()->isAnimated());
    EXPECT_FALSE(intro->orangeLightDot()->image()->isAnimated()) << "0.2 s after the blue one";
    runFor(0.1);
    EXPECT_TRUE(intro->orangeLightDot()->image()->isAnimated());
    // These are the final frames, set as soon as the slide begins: each door ends just outside the
    // 320-point width. The presentation layer shows where the left door really is.
    EXPECT_EQ(intro->doorLeftView()->frame().origin.x, -160);
    EXPECT_EQ(intro->doorRightView()->frame().origin.x, 320);
    EXPECT_GT(intro->doorLeftView()->layer().presentation().frame().origin.x, -160) << "still sliding";
    // The doors have been sliding for 0.21 s, so the rest of their 2.2 s plus a margin of 0.01 s
    // brings the clock to 2.51 s after the tap.
    runFor(2.2 - 0.21 + 0.01);
    EXPECT_EQ(calls, (std::vector<std::string>{"before", "after"}));
    for (const auto& lamp : {intro->blueLightDot(), intro->yelloLightDot(), intro->orangeLightDot()})
        EXPECT_EQ(lamp->alpha(), 0);
    EXPECT_EQ(intro->doorFrameView()->transform(), AffineTransform::scale(1.2));
    // Lands in the middle of the door frame's animation, where home's opacity must lie between 0.5
    // and 1 and the intro must still be attached.
    runFor(0.15);
    const double shown = home->layer().presentation().opacity;
    EXPECT_GT(shown, 0.5) << "what the root screen changed moves with the door frame";
    EXPECT_LT(shown, 1.0);
    EXPECT_EQ(intro->view()->superview(), home.get());
    runFor(0.2);
    EXPECT_EQ(calls, (std::vector<std::string>{"before", "after", "finished"}));
    EXPECT_EQ(intro->view()->superview(), nullptr);
    // Extra time to show that no block runs a second time.
    runFor(3);
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(IntroTest, BlocksThatAreNotSetAreSkipped) {
    auto bare = fromStoryboard<IntroViewController>("IntroViewController");
    // Only the sound player is replaced, to keep this intro silent; the other blocks stay unset,
    // which is the case under test.
    bare->setSoundPlayer([](int) {});
    home->addSubview(bare->view());
    playTitle();
    // The handlers are called directly, with the full hold time and with a null sender, so each
    // path reaches its missing block without any touch.
    bare->touchEndedWithDuration(3);
    bare->onForParent(nullptr);
    bare->onPlay(nullptr);
    runFor(3);
    // The intro still removes itself at the end of the door sequence, although there is no
    // finished block to call.
    EXPECT_EQ(bare->view()->superview(), nullptr);
}

// Built on ScreensTest because the device has to be chosen before the intro is made, and IntroTest
// makes its intro during SetUp.
TEST_F(ScreensTest, OnThePadTheCornerIsLargerAndComesFromTheIPadStoryboard) {
    platform::ui::Device::use(*platform::ui::DeviceProfile::named("pad"));
    auto intro = fromStoryboard<IntroViewController>("IntroViewController");
    ASSERT_TRUE(intro);
    intro->setSoundPlayer([](int) {});
    EXPECT_EQ(intro->view()->frame().size, (platform::ui::Size{768, 1024}));
    window->addSubview(intro->view());
    runFor(1.6);
    const auto& corner = intro->xpromoBrowser();
    ASSERT_TRUE(corner);
    // One and a half times the phone's corner: 102 by 131 becomes 153 by 196.5.
    EXPECT_EQ(corner->miniBBGSize(), (platform::ui::Size{153, 196.5}));
    EXPECT_EQ(corner->miniBSize(), (platform::ui::Size{132, 180}));
    EXPECT_EQ(corner->bigBSize(), (platform::ui::Size{758, 984}));
    EXPECT_EQ(corner->holdForSecsTransform(),
              AffineTransform::scale(1.5).concat(AffineTransform::translation(-30, 0)));
    // Play, which takes the corner away elsewhere, is not pressed here, so the corner is removed
    // by hand.
    intro->removeXPromoBrowser();
}

TEST_F(ScreensTest, TheParentsPageShowsTheMakersPageAndGoesBack) {
    auto root = std::make_shared<platform::ui::ViewController>();
    auto navigation = std::make_shared<platform::ui::NavigationController>(root);
    window->setRootViewController(navigation);
    // Clears earlier hits, so the single one expected below belongs to the parents page.
    analytics->hits();
    auto parents = fromStoryboard<screens::ForParentsViewController>("ForParentsViewController");
    ASSERT_TRUE(parents);
    navigation->pushViewController(parents, true);
    // Lets the animated push finish before the page is examined; the pop further down gets the
    // same time.
    runFor(0.5);
    const auto hits = analytics->hits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].at("&cd"), "ForParent Screen");
    auto web = parents->webView();
    ASSERT_TRUE(web);
    EXPECT_EQ(web->request().url(), server.url("/parents"));
    ASSERT_TRUE(screenstest::waitOnMainLoop([&] { return !web->isLoading(); }));
    EXPECT_NE(web->pageText().find("Dear parents"), std::string::npos);
    auto* title = dynamic_cast<platform::ui::Label*>(parents->view()->viewWithIdentifier("parentsTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "For parents");

    tapAt(centerOnScreen(*parents->view()->viewWithIdentifier("backButton")));
    runFor(0.5);
    EXPECT_EQ(navigation->topViewController(), root.get());
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
}

TEST_F(ScreensTest, TheParentsPageSpeaksTheChosenLanguageAndSurvivesAFailedPage) {
    // Set before the screen is made, so its very first request goes to the failing address.
    server.usePrefix("/broken");
    auto& languages = LocalizationManager::sharedInstance();
    languages.setLanguage("de");
    auto parents = fromStoryboard<screens::ForParentsViewController>("ForParentsViewController");
    ASSERT_TRUE(parents);
    window->addSubview(parents->view());
    // The titles were filled in when view() loaded the page, so the button keeps its German text
    // after the language is put back.
    languages.resetLocalization();
    auto* back = dynamic_cast<platform::ui::Button*>(parents->view()->viewWithIdentifier("backButton"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->titleForState(platform::ui::kStateNormal), "Zurück");
    auto web = parents->webView();
    ASSERT_TRUE(screenstest::waitOnMainLoop([&] { return !web->isLoading(); }));
    // A failed load leaves no page text. What the user sees in its place comes from shownText(),
    // checked in the next test.
    EXPECT_TRUE(web->pageText().empty());
    parents->onBack(nullptr); // outside a navigation: nothing to go back to
}

TEST_F(ScreensTest, TheParentsPagesFailureSpeaksTheStoredLanguageAsTheScreenDoes) {
    // The system speaks German; the application was set to Japanese before.
    const testsupport::ScopedEnvironment locale("LC_ALL", "de_DE.UTF-8");
    const testsupport::ScopedEnvironment languages("LANGUAGE", "de");
    server.usePrefix("/broken");
    auto& strings = LocalizationManager::sharedInstance();
    // The stored choice must be written before configureLocalePreference() runs, as that is where
    // it takes effect over the German system setting.
    platform::UserDefaults::standard().set(LocalizationManager::kLanguageKey, "ja");
    strings.configureLocalePreference();
    strings.useForWebViews(); // as the application does at launch
    // Puts the shared language state back from a destructor, so it also happens when an ASSERT
    // leaves the test early. Being declared after the two environment guards, it runs before they
    // restore the locale variables.
    struct PutBack {
        LocalizationManager& strings;
        ~PutBack() {
            strings.clearLangPreference();
            strings.resetLocalization();
            platform::ui::WebView::setStringLookup(nullptr);
        }
    } putBack{strings};
    auto parents = fromStoryboard<screens::ForParentsViewController>("ForParentsViewController");
    ASSERT_TRUE(parents);
    window->addSubview(parents->view());
    auto web = parents->webView();
    ASSERT_TRUE(screenstest::waitOnMainLoop([&] { return !web->isLoading(); }));
    const std::string shown = web->shownText();
    const auto failure = web->failure();
    auto* title = dynamic_cast<platform::ui::Label*>(parents->view()->viewWithIdentifier("parentsTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "保護者の方へ");
    // The Japanese lines say that the page cannot be shown and that the server returned status
    // 500; the closing line offers to try again. The second line must match the failure's own
    // description below.
    EXPECT_TRUE(shown.starts_with("このページは表示できません\nサーバーからステータス 500 が返されました\n")) << shown;
    EXPECT_TRUE(shown.ends_with("\nもう一度ためす")) << shown;
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->localizedDescription(), "サーバーからステータス 500 が返されました");
    EXPECT_EQ(failure->code(), 500);
    EXPECT_EQ(failure->domain(), platform::ui::WebView::kErrorDomain);
}

} // namespace
