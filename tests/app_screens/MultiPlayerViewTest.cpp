// The multi-player screen driven as the root screen drives it: the
// walkie-talkie's events, the blocks, Wi-Fi flags injected into the
// reachability, the output volume of the audio session, touches on the hold
// button. Virtual clock, the application's own layout and pictures.
#include "MainLoopWait.h"
#include "RecordingTracker.h"
#include "platform_audio/AudioTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScriptedReachability.h"

#include "Analytics/Entry/ANL.h"
#include "Analytics/Tracking/ANLTracker.h"
#include "app/screens/MultiPlayerView.h"
#include "app/services/AnalyticsManager.h"
#include "app/services/LocalizationManager.h"
#include "app/services/Reachability.h"
#include "app/services/SoundManager.h"
#include "app/services/VolumeManager.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/AudioSystem.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/http/Reachability.h"
#include "platform/runloop/Timer.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

using audiotest::runVirtual;
using platform::ui::AffineTransform;
using platform::ui::ImageView;
using platform::ui::View;
using screens::MultiPlayerView;

namespace {

// Both flags together stand for a working connection here: the scripted reachability starts with
// them, and changeWifi(0) takes both away.
constexpr uint32_t kWiFi = platform::kReachabilityFlagReachable | platform::kReachabilityFlagIsDirect;

// A missing picture becomes "(none)", so a failed comparison prints a readable name and a null
// image is not dereferenced.
std::string nameOf(const platform::ui::ImagePtr& image) {
    return image ? image->name() : "(none)";
}

// A glow pulses: its alpha goes to 1 and back for ever.
bool pulsing(const View& glow) {
    // The animation is found by its shape and not by its key: 0.5 s one way and back again, so a
    // full pulse lasts 1.0 s. The first animation that matches decides, and then the glow must
    // also have alpha 1; a glow without such an animation does not pulse.
    for (const auto& key : glow.layer().animationKeys()) {
        auto animation = glow.layer().animationForKey(key);
        if (animation->autoreverses && std::isinf(animation->repeatCount) &&
            std::abs(animation->duration - 0.5) < 1e-9)
            return glow.alpha() == 1.0;
    }
    return false;
}

// Stricter than "not pulsing": a glow at alpha 0 that still carries an animation is not dark, nor
// is one left lit after its animation ended. A forgotten removal therefore shows up in the tests.
bool dark(const View& glow) {
    return glow.alpha() == 0.0 && glow.layer().animationKeys().empty();
}

// The transform holds the target of a move as soon as the move starts, so this can be asked right
// after an event, without waiting for the 0.3 s animation. An avatar on stage has the identity
// transform.
bool offstage(const View& avatar) {
    return avatar.transform() == AffineTransform::translation(MultiPlayerView::kOffstage, 0);
}

// Holds a real view made from its layout, with its surroundings replaced: scripted Wi-Fi flags,
// simulated audio and a tracker that keeps the hits. The view's callbacks to its owner end in
// counters. `peers` works the other way: the view asks for it when it needs the number, so a test
// changes `peers` first and reports the connection or the loss afterwards. The services are shared
// by the whole process, hence the resetting before and after each test.
class MultiPlayerViewTest : public audiotest::VirtualClockTest {
protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        // Chosen before the layout is loaded, because fixed points such as the talk button at
        // {160, 460} are meant for this screen size.
        platform::ui::Device::use(*platform::ui::DeviceProfile::named("phone-568"));
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
        // A talk pauses the shared volume detection, and a test may end in the middle of one.
        // Without this the next test would start with the announcements still off.
        VolumeManager::shared().resumeDetection();
        // Full volume lies well above the 0.2 limit, so a test sees the low-volume banner only
        // after lowering the volume itself.
        setVolume(1.0f);
        // Set before the view exists, so that the state of the Wi-Fi comes from `flags` and not
        // from the machine running the test.
        platform::Reachability::setProvider(flags);
        // Counts the change notifications for changeWifi(). The closure captures the fixture, so
        // it is registered under `this` and TearDown removes it by the same key.
        platform::NotificationCenter::defaultCenter().addObserver(
            this, kReachabilityChangedNotification, nullptr,
            [this](const platform::Notification&) { ++reachabilityPosts; });
        ANL::setDispatcherFactory(nullptr);
        AnalyticsManager::shared().setTracker(tracker);
        view = MultiPlayerView::loadFromNib();
        // Asked anew at each call, so the view sees the value `peers` has at that moment.
        view->setOnGetNumberOfPeersConnected([this] { return peers; });
        view->setOnAbortSpeaking([this] { ++aborts; });
        view->setOnAbortAndBackToDefaultMode([this] { ++backs; });
        view->setOnOpenAppStoreAction([this] { ++stores; });
    }
    // The view goes first, since its callbacks capture this fixture; the window may hold a second
    // reference to it after show(), so it is released as well. Then the observer is removed and
    // the shared services lose the tracker and the flags that belong to this test.
    void TearDown() override {
        view.reset();
        window.reset();
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        SoundManager::shared().stopAll();
        platform::ui::Application::shared().reset();
        AnalyticsManager::shared().setTracker(nullptr);
        platform::Reachability::setProvider(nullptr);
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
        VirtualClockTest::TearDown();
    }

    // The session reports a new volume from its own thread; the announcement
    // reaches the main thread through its queue.
    static void setVolume(float volume) {
        // The order matters: drain() lets the session's thread hand the change over, and then the
        // main loop delivers it. The other way round the loop could run while its queue is still
        // empty, and the view would keep the old volume.
        platform::AudioSession::shared().setOutputVolume(volume);
        platform::AudioSession::shared().drain();
        audiotest::drainRunLoop();
    }
    // New Wi-Fi flags; their flags are read on a queue of the platform's, so
    // the change notification is waited for on the main loop (virtual time stands).
    void changeWifi(uint32_t newFlags) {
        // Read before the announcement; taken afterwards, the count could already include the new
        // post, and the wait would run into its limit. The wait covers the notification alone: the
        // view reacts 1.0 s of virtual time later, so callers still have to move the clock. A
        // failed ASSERT here leaves this helper, not the calling test.
        const int before = reachabilityPosts;
        flags->announce(newFlags);
        ASSERT_TRUE(screenstest::waitOnMainLoop([&] { return reachabilityPosts > before; }));
    }
    // The sounds started since the last call, by file name.
    std::vector<std::string> soundsPlayed() {
        std::vector<std::string> names;
        for (const auto& player : SoundManager::shared().players())
            names.push_back(std::filesystem::path(player->path()).filename().string());
        // Reading the list also empties it, which makes the next call report new sounds alone. It
        // silences whatever still plays, too.
        SoundManager::shared().stopAll();
        return names;
    }
    // The mode chosen, then `count` peers connecting one after the other (and the fades done).
    void connect(int count) {
        // Counts up from the present value of `peers`, so a test that calls this again sets it to
        // 0 first. With a count of 2 the friend comes on stage first and is then replaced by the
        // group.
        view->onMultiPlayerChannelSelected();
        for (int i = 0; i < count; ++i) {
            ++peers;
            view->onPeerConnected();
        }
        // Longer than the 0.3 s move of the avatars, so the glows, which follow at its end, are
        // settled as well.
        runVirtual(0.4);
        // The result is dropped on purpose: the call clears the connection sounds, so that later
        // checks do not find them.
        soundsPlayed();
    }
    // Needed by tests that send touches, since these are delivered in window coordinates; the
    // others ask the view directly and do without a window.
    void show() {
        window = std::make_shared<platform::ui::Window>();
        window->makeKeyAndVisible();
        window->addSubview(view);
    }
    // Each hit as its type and its action (events) or variable (timings).
    std::vector<std::string> hitTypes() const {
        // A field the hit does not have gives an empty string. An event has no "&utv" and a timing
        // no "&ea", so joining the two leaves the one that exists: "event talk" or "timing talk
        // duration in seconds".
        const auto field = [](const ANLParameters& hit, const char* key) {
            auto found = hit.find(key);
            return found == hit.end() ? std::string() : found->second.stringOr();
        };
        std::vector<std::string> types;
        for (const auto& hit : tracker->hits)
            types.push_back(field(hit, "&t") + " " + field(hit, "&ea") + field(hit, "&utv"));
        return types;
    }

    std::shared_ptr<testsupport::ScriptedReachability> flags =
        std::make_shared<testsupport::ScriptedReachability>(kWiFi);
    std::shared_ptr<RecordingTracker> tracker = std::make_shared<RecordingTracker>();
    std::shared_ptr<MultiPlayerView> view;
    std::shared_ptr<platform::ui::Window> window;
    // `peers` is set by the tests and read by the view; the others are raised by callbacks and
    // read by the tests.
    int peers = 0, aborts = 0, backs = 0, stores = 0, reachabilityPosts = 0;
    testsupport::LogCapture log;
};

} // namespace

// Looks at the view before the mode is chosen: everything that belongs to a visit must be hidden,
// transparent or offstage straight from the layout.
TEST_F(MultiPlayerViewTest, ComesFromItsLayoutWiredAndAtRest) {
    EXPECT_EQ(view->state(), MultiPlayerView::kStateOff);
    ASSERT_TRUE(view->btSend());
    EXPECT_EQ(view->btSend()->limit(), 3.0);
    EXPECT_EQ(nameOf(view->btSend()->imageView()->image()), "invite_tell_friends_button");
    EXPECT_TRUE(view->holdSecondsTipView()->isHidden());
    EXPECT_EQ(view->waveImgVIew()->image(), nullptr);
    EXPECT_EQ(view->friendInvitingView()->alpha(), 0.0);
    EXPECT_EQ(view->errorView()->alpha(), 0.0);
    EXPECT_TRUE(offstage(*view->peerFriendView()));
    EXPECT_TRUE(offstage(*view->peerGroupView()));
    // The idle blink: eight open-eyed frames and one blink, for ever.
    const auto& frames = view->peerMeView()->animationImages();
    ASSERT_EQ(frames.size(), 9u);
    EXPECT_EQ(nameOf(frames.front()), "peer_me_wait_normal");
    EXPECT_EQ(nameOf(frames.back()), "peer_me_wait_blink");
    EXPECT_EQ(view->peerMeView()->animationDuration(), 3.0);
    EXPECT_EQ(view->peerFriendView()->animationDuration(), 4.0);
    EXPECT_TRUE(view->peerMeView()->isAnimating());
    EXPECT_EQ(nameOf(view->peerGroupView()->image()), "peer_group_idle");
    for (const char* picture : {"wave", "peer_me_talk", "peer_friend_listen", "peer_group_listen",
                                "peer_me_listen", "peer_friend_talk", "peer_group_talk", "peer_group_idle"})
        EXPECT_TRUE(MultiPlayerView::peerAnimatedImageNamed(picture)) << picture;

    // The root screen loads the layout with itself as the owner: the view
    // keeps the outlets inside it, the owner needs none of them.
    const auto deallocs = [this] {
        // Counts the lines that destroyed views have left in the log so far. Zero after loading
        // shows that no spare instance was made and thrown away on the way.
        const auto lines = log.messages();
        return std::count(lines.begin(), lines.end(), "dealloc: MultiPlayerView");
    };
    platform::ui::LayoutOwner root;
    auto views = platform::ui::Nib::load(MultiPlayerView::kNibName, &root);
    ASSERT_EQ(views.size(), 1u);
    auto loaded = std::dynamic_pointer_cast<MultiPlayerView>(views.front());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->btSend());
    EXPECT_TRUE(loaded->controller());
    EXPECT_EQ(deallocs(), 0) << "the instances of the layout check are no screens";
    // Both `loaded` and `views` own the instance, so both must let go. If the count stayed at 0
    // after that, something else would still be holding the view, for example a closure or an
    // object the view itself owns.
    loaded.reset();
    views.clear();
    EXPECT_EQ(deallocs(), 1);
}

// The invite panels' texts, in the language chosen for the application.
TEST_F(MultiPlayerViewTest, TheInviteTextsSpeakEveryLanguageOfTheApplication) {
    // Takes the first label directly inside the panel, without searching deeper. A panel without
    // one gives an empty string, which the two ASSERT_FALSE checks below rule out for English,
    // because empty texts would compare equal and prove nothing.
    const auto panelText = [](const View& panel) {
        for (const auto& subview : panel.subviews())
            if (auto label = std::dynamic_pointer_cast<platform::ui::Label>(subview))
                return label->text();
        return std::string();
    };
    auto& strings = LocalizationManager::sharedInstance();
    strings.resetLocalization(); // the layout's own texts
    const auto english = MultiPlayerView::loadFromNib();
    const std::string shareInEnglish = panelText(*english->invitingShareView());
    const std::string wifiInEnglish = panelText(*english->invitingWifiView());
    ASSERT_FALSE(shareInEnglish.empty());
    ASSERT_FALSE(wifiInEnglish.empty());
    for (const auto& language : LocalizationManager::supportedLanguages()) {
        SCOPED_TRACE(language);
        // The language is set before the load, and a fresh view is made for each one, so the texts
        // compared are those the layout receives while loading.
        strings.setLanguage(language);
        auto translated = MultiPlayerView::loadFromNib();
        const std::string share = panelText(*translated->invitingShareView());
        const std::string wifi = panelText(*translated->invitingWifiView());
        // Compares two truths: for "en" the text must equal the English one, for any other
        // language it must differ. A string left untranslated therefore fails under its own
        // language.
        EXPECT_EQ(language == "en", share == shareInEnglish) << share;
        EXPECT_EQ(language == "en", wifi == wifiInEnglish) << wifi;
    }
    // The manager is shared and TearDown does not touch it; without this line later tests would
    // load their views in the last language of the list.
    strings.resetLocalization();
}

// The clock here runs from the choice of the mode: the fade starts at 6.0 s and ends at 6.3 s, the
// first slide runs from 8.3 to 8.8 s and the second from 10.8 to 11.3 s. The checks lie close to
// these moments, so a change to one delay shifts those after it.
TEST_F(MultiPlayerViewTest, WithWifiAndNobodyTheInviteScreenFadesInAfterSixSecondsAndItsPanelsTakeTurns) {
    view->onMultiPlayerChannelSelected();
    EXPECT_EQ(view->state(), MultiPlayerView::kStateSearching);
    EXPECT_TRUE(view->wifiConnected());
    EXPECT_FALSE(view->searchActivityIndicator()->isHidden());
    EXPECT_TRUE(view->searchActivityIndicator()->isAnimating());
    EXPECT_FALSE(view->searchTextView()->isHidden());
    EXPECT_EQ(view->errorView()->alpha(), 0.0);
    runVirtual(5.9);
    EXPECT_EQ(view->friendInvitingView()->alpha(), 0.0);
    // At 6.1 s the 0.3 s fade has just begun, yet alpha already reads 1.0, because the property
    // holds the target of the animation.
    runVirtual(0.2);
    EXPECT_EQ(view->friendInvitingView()->alpha(), 1.0);
    EXPECT_FALSE(view->controller()->isSearchTimerRunning());

    auto& share = *view->invitingShareView();
    auto& wifi = *view->invitingWifiView();
    // Centres tell where a panel is: half the width is on show, minus half the width is one full
    // width further left. With a width of 320 these are 160 and -160.
    const double middle = view->friendInvitingView()->bounds().width() / 2;
    EXPECT_EQ(share.center().x, middle);
    runVirtual(2.1); // 8.2 s: the fade took 0.3 s, the pause 2.0 s
    EXPECT_EQ(share.center().x, middle) << "the first slide starts 2.0 s after the fade";
    runVirtual(0.7); // the 0.5 s slide is over
    EXPECT_EQ(wifi.center().x, middle);
    EXPECT_EQ(share.center().x, -middle) << "the panel that left went round to the left";
    // Now at 11.4 s: another pause of 2.0 s and slide of 0.5 s have passed, and the panels have
    // changed places.
    runVirtual(2.5);
    EXPECT_EQ(share.center().x, middle);
    EXPECT_EQ(wifi.center().x, -middle);

    // Dismissed, the scrolling ends (at most the step already waiting runs).
    view->onDismissInviteScreen();
    // Longer than one turn of 2.5 s, so a step that was already waiting has run before the
    // position is noted. The 6.0 s after it would hold two more turns if the scrolling went on.
    runVirtual(3.0);
    EXPECT_EQ(view->friendInvitingView()->alpha(), 0.0);
    const double settled = share.center().x;
    runVirtual(6.0);
    EXPECT_EQ(share.center().x, settled);
}

TEST_F(MultiPlayerViewTest, TheBannerTellsOfMissingWifiFirstThenOfLowVolume) {
    // Both troubles exist before the mode is chosen, so the view must find them out on entering
    // and cannot rely on hearing of a change. One banner serves both, and the missing Wi-Fi takes
    // precedence.
    changeWifi(0);
    setVolume(0.1f);
    view->onMultiPlayerChannelSelected();
    EXPECT_FALSE(view->wifiConnected());
    EXPECT_TRUE(view->volumeTooLow());
    EXPECT_EQ(nameOf(view->errorImgView()->image()), "no-wifi-error");
    EXPECT_EQ(view->errorView()->alpha(), 1.0);
    // Well past the six seconds after which the invitation would come with Wi-Fi.
    runVirtual(10);
    EXPECT_EQ(view->friendInvitingView()->alpha(), 0.0) << "no invitation without Wi-Fi";

    changeWifi(kWiFi);
    runVirtual(0.9);
    EXPECT_FALSE(view->wifiConnected()) << "the reaction waits 1.0 s";
    runVirtual(0.2);
    EXPECT_TRUE(view->wifiConnected());
    EXPECT_EQ(nameOf(view->errorImgView()->image()), "low-volume-error");
    EXPECT_EQ(view->errorView()->alpha(), 1.0);

    // The limit itself passes: the banner is for volumes below 0.2. With Wi-Fi back, nothing is
    // left to show and the banner goes at once.
    setVolume(0.2f); // exactly 0.2 is loud enough
    EXPECT_TRUE(log.contains("changed volume in callbck: 0.200000"));
    EXPECT_FALSE(view->volumeTooLow());
    EXPECT_EQ(view->errorView()->alpha(), 0.0);
    // The Wi-Fi was accepted 1.0 s after its change and 0.1 s has passed since, so this reaches
    // 6.1 s of searching. Counting from the change or from the choice of the mode would bring the
    // invitation too early.
    runVirtual(6.0);
    EXPECT_EQ(view->friendInvitingView()->alpha(), 1.0) << "six seconds after the Wi-Fi came";

    changeWifi(0);
    // Covers the 1.0 s before the reaction and the 0.3 s fade that follows.
    runVirtual(1.5);
    EXPECT_EQ(view->friendInvitingView()->alpha(), 0.0) << "losing the Wi-Fi withdraws the invitation";
    EXPECT_EQ(nameOf(view->errorImgView()->image()), "no-wifi-error");
}

TEST_F(MultiPlayerViewTest, PeersComingAndGoingShowTheFriendOrTheGroupWithTheirSounds) {
    view->onMultiPlayerChannelSelected();
    runVirtual(6.5);
    // The invitation has to be up here, or its disappearance when the first peer connects would
    // prove nothing.
    ASSERT_EQ(view->friendInvitingView()->alpha(), 1.0);

    peers = 1;
    view->onPeerConnected();
    EXPECT_EQ(view->state(), MultiPlayerView::kStateReady);
    EXPECT_EQ(view->friendInvitingView()->alpha(), 0.0);
    EXPECT_TRUE(view->searchActivityIndicator()->isHidden());
    EXPECT_TRUE(view->searchTextView()->isHidden());
    EXPECT_EQ(view->peerFriendView()->transform(), AffineTransform::identity());
    EXPECT_TRUE(offstage(*view->peerGroupView()));
    EXPECT_EQ(soundsPlayed(), std::vector<std::string>{"user_connected.aif"});
    ASSERT_TRUE(view->idleModeTimer());
    EXPECT_TRUE(view->idleModeTimer()->isValid()) << "ready with a friend: the idle hint runs";

    peers = 2;
    view->onPeerConnected();
    // From the second peer on, the group picture stands for everybody and the single friend
    // leaves; when the number falls back to one, the exchange is undone.
    EXPECT_TRUE(offstage(*view->peerFriendView()));
    EXPECT_EQ(view->peerGroupView()->transform(), AffineTransform::identity());
    EXPECT_EQ(soundsPlayed(), std::vector<std::string>{"user_connected.aif"});

    peers = 1;
    view->onPeerDisconnected();
    EXPECT_EQ(view->peerFriendView()->transform(), AffineTransform::identity());
    EXPECT_EQ(soundsPlayed(), std::vector<std::string>{"user_disconnected.aif"});

    peers = 0;
    // The last peer brings two reports, the single loss and then that nobody is left; the state is
    // checked after both.
    view->onPeerDisconnected();
    view->onAllPeersDisconnected();
    EXPECT_TRUE(offstage(*view->peerFriendView()));
    EXPECT_TRUE(offstage(*view->peerGroupView()));
    EXPECT_EQ(view->state(), MultiPlayerView::kStateSearching);
    EXPECT_FALSE(view->searchTextView()->isHidden());
    // Nobody was talking on this device, so there was nothing to abort.
    EXPECT_EQ(aborts, 0);
    runVirtual(6.1);
    EXPECT_EQ(view->friendInvitingView()->alpha(), 1.0) << "the wait for somebody starts again";
}

TEST_F(MultiPlayerViewTest, ListeningLightsTheTalkersGlowAndSetsTheWaveOnce) {
    struct Case {
        int peers;
        bool announced; // the talk was announced before its playback started
    };
    // One peer lights the friend's glow, two light the group's. The third case leaves out the
    // announcement, so the start of the playback alone must set the wave, the pictures and the
    // glow.
    for (const Case c : {Case{1, true}, Case{2, true}, Case{1, false}}) {
        SCOPED_TRACE(testing::Message() << c.peers << " peers, announced " << c.announced);
        // The same view serves each case; it leaves the mode and `peers` returns to 0, because
        // connect() adds to it.
        view->reset();
        peers = 0;
        connect(c.peers);
        const auto& talker = c.peers == 1 ? view->peerFriendGlow() : view->peerGroupGlow();
        const auto& other = c.peers == 1 ? view->peerGroupGlow() : view->peerFriendGlow();
        platform::ui::ImagePtr wave;
        if (c.announced) {
            view->onNetworkReceivingWillStart();
            EXPECT_EQ(view->state(), MultiPlayerView::kStateIncoming);
            EXPECT_TRUE(pulsing(*talker));
            EXPECT_TRUE(dark(*other));
            // The image object itself is kept, so the later comparison notices a second "wave"
            // being set, which a comparison of names would miss.
            wave = view->waveImgVIew()->image();
            EXPECT_EQ(nameOf(wave), "wave");
        }
        view->onNetworkReceivingDidStart();
        EXPECT_EQ(view->state(), MultiPlayerView::kStateListening);
        if (c.announced) {
            EXPECT_EQ(view->waveImgVIew()->image(), wave) << "set once, at the announcement";
        }
        EXPECT_EQ(nameOf(view->waveImgVIew()->image()), "wave");
        EXPECT_EQ(view->waveImgVIew()->image()->duration(), 3.0);
        EXPECT_EQ(view->waveImgVIew()->transform(), AffineTransform::identity());
        EXPECT_TRUE(pulsing(*talker));
        EXPECT_EQ(nameOf(view->peerMeView()->image()), "peer_me_listen");
        // Both remote avatars get their talking pictures, whichever is on stage, so an exchange in
        // mid-talk finds the right picture in place.
        EXPECT_EQ(nameOf(view->peerFriendView()->image()), "peer_friend_talk");
        EXPECT_EQ(nameOf(view->peerGroupView()->image()), "peer_group_talk");
        EXPECT_TRUE(dark(*view->peerMeGlow()));

        view->onNetworkReceivingDidFinish();
        EXPECT_EQ(view->state(), MultiPlayerView::kStateReady) << "11 passes on to 2";
        EXPECT_TRUE(dark(*talker));
        EXPECT_EQ(view->waveImgVIew()->image(), nullptr);
        EXPECT_EQ(view->peerMeView()->animationImages().size(), 9u);
        EXPECT_TRUE(view->peerMeView()->isAnimating()) << "the idle blink again";
    }
}

// A peer leaving in mid-talk changes which avatar stands for the talker, so the pulse must pass
// from the group to the friend while the listening goes on.
TEST_F(MultiPlayerViewTest, WhenTheGroupShrinksToOneWhileListeningTheGlowMovesOnceTheAvatarsHaveMoved) {
    connect(2);
    view->onNetworkReceivingWillStart();
    view->onNetworkReceivingDidStart();
    ASSERT_TRUE(pulsing(*view->peerGroupGlow()));
    peers = 1;
    view->onPeerDisconnected();
    EXPECT_TRUE(pulsing(*view->peerGroupGlow())) << "the glows follow at the end of the 0.3 s move";
    runVirtual(0.35);
    EXPECT_EQ(view->peerFriendView()->transform(), AffineTransform::identity());
    EXPECT_TRUE(dark(*view->peerGroupGlow()));
    EXPECT_TRUE(pulsing(*view->peerFriendGlow()));
}

TEST_F(MultiPlayerViewTest, TheLocalTalkFromStartToTheEndAtThePeers) {
    connect(1);
    // Drops anything sent while connecting, so that the talk event is hit 0 and the duration hit
    // 1.
    tracker->hits.clear();
    view->onNetworkSendingDidStart();
    EXPECT_EQ(view->state(), MultiPlayerView::kStateTalking);
    // The wave of this device's own talk is turned by half a circle; an incoming one has the
    // identity transform.
    EXPECT_EQ(view->waveImgVIew()->transform(), AffineTransform::rotation(std::numbers::pi));
    EXPECT_EQ(nameOf(view->waveImgVIew()->image()), "wave");
    EXPECT_TRUE(pulsing(*view->peerMeGlow()));
    EXPECT_TRUE(VolumeManager::shared().paused());
    EXPECT_FALSE(view->idleModeTimer()->isValid());
    EXPECT_EQ(hitTypes(), std::vector<std::string>{"event talk"});

    view->onNetworkSendingDidStartRemotePeerDidReceived();
    EXPECT_EQ(view->state(), MultiPlayerView::kStateTalkingHeard);
    EXPECT_EQ(nameOf(view->peerMeView()->image()), "peer_me_talk");
    EXPECT_EQ(nameOf(view->peerFriendView()->image()), "peer_friend_listen");
    EXPECT_EQ(nameOf(view->peerGroupView()->image()), "peer_group_listen");
    EXPECT_TRUE(view->peerMeView()->isAnimating());

    // The clock moves nowhere else between the start and the end of sending, so the talk lasts
    // 2.97 s. The report cuts to tenths: rounding would give 3.0. The tolerance is there because
    // 2.9 has no exact binary value.
    runVirtual(2.97);
    view->onNetworkSendingDidFinish();
    // The sending is over but the peers still play the rest, so the screen stays in this state
    // until they report the end.
    EXPECT_EQ(view->state(), MultiPlayerView::kStateTalkEnded);
    ASSERT_EQ(tracker->hits.size(), 2u);
    EXPECT_EQ(tracker->hits[1].at("&t").stringOr(), "timing");
    EXPECT_NEAR(tracker->hits[1].at("&utt").doubleValue(), 2.9, 1e-6) << "2.97 s goes out as 2.9";

    view->onNetworkSendingDidFinishRemotePeerDidFinished();
    EXPECT_EQ(view->state(), MultiPlayerView::kStateReady) << "7 passes on to 2";
    EXPECT_TRUE(dark(*view->peerMeGlow()));
    EXPECT_EQ(view->waveImgVIew()->image(), nullptr);
    EXPECT_FALSE(VolumeManager::shared().paused());
    EXPECT_TRUE(view->idleModeTimer()->isValid());
    EXPECT_EQ(nameOf(view->peerMeView()->image()), "peer_me_wait_normal");
    EXPECT_TRUE(view->peerMeView()->isAnimating());
}

TEST_F(MultiPlayerViewTest, HoldingTheInviteButtonThreeSecondsOpensTheStoreAShortHoldShowsTheTip) {
    // The button belongs to the invite screen, so the six seconds of searching must pass before it
    // can be held.
    view->onMultiPlayerChannelSelected();
    runVirtual(6.5);
    show();
    auto& application = platform::ui::Application::shared();
    // Converted once the view is in the window, because sendTouch() takes window coordinates.
    const auto button = view->btSend()->convertPointTo({100, 28}, nullptr);

    application.sendTouch(1, platform::ui::TouchPhase::Began, button);
    // Just over the button's limit of 3.0 s; the store opens when the limit is reached and does
    // not wait for the release.
    runVirtual(3.1);
    EXPECT_EQ(stores, 1) << "confirmed with the finger still down";
    application.sendTouch(1, platform::ui::TouchPhase::Ended, button);
    EXPECT_TRUE(view->holdSecondsTipView()->isHidden()) << "the release after a confirmed hold shows no tip";

    application.sendTouch(2, platform::ui::TouchPhase::Began, button);
    runVirtual(2.0);
    application.sendTouch(2, platform::ui::TouchPhase::Ended, button);
    EXPECT_EQ(stores, 1);
    EXPECT_TRUE(log.contains("not enough seconds to hold,skip it"));
    EXPECT_FALSE(view->holdSecondsTipView()->isHidden());
    // The tip is still there 1.4 s after the release and gone at 1.6 s.
    runVirtual(1.4);
    EXPECT_FALSE(view->holdSecondsTipView()->isHidden());
    runVirtual(0.2);
    EXPECT_TRUE(view->holdSecondsTipView()->isHidden());
}

TEST_F(MultiPlayerViewTest, TouchesOutsideTheAvatarsOrTheInviteScreenReachTheWalkieTalkie) {
    view->onMultiPlayerChannelSelected();
    // A point the view does not claim falls through to what lies beneath it. While searching it
    // claims the area of the avatars, and with the invite screen up also the space below them; the
    // place of the talk button stays free in both states.
    const auto avatars = view->peersActivityView()->frame();
    const platform::ui::Point inAvatars{avatars.midX(), avatars.midY()};
    const platform::ui::Point belowAvatars{avatars.midX(), avatars.maxY() + 100};
    const platform::ui::Point talkButton{160, 460};
    EXPECT_TRUE(view->pointInside(inAvatars, nullptr));
    EXPECT_FALSE(view->pointInside(belowAvatars, nullptr));
    EXPECT_EQ(view->hitTest(talkButton, nullptr), nullptr);

    runVirtual(6.5);
    ASSERT_EQ(view->friendInvitingView()->alpha(), 1.0);
    EXPECT_TRUE(view->pointInside(belowAvatars, nullptr)) << "the invite screen takes its whole area";
    EXPECT_EQ(view->hitTest(talkButton, nullptr), nullptr);
}

TEST_F(MultiPlayerViewTest, BackLeavesTheModeOnceTheInviteScreenHasFadedDismissOnlyFades) {
    view->onBackFromInviteScreen();
    runVirtual(0.5);
    EXPECT_EQ(backs, 0) << "nothing to leave while the invite screen is hidden";

    view->onMultiPlayerChannelSelected();
    runVirtual(6.5);
    view->onDismissInviteScreen();
    runVirtual(0.5);
    EXPECT_EQ(view->friendInvitingView()->alpha(), 0.0);
    EXPECT_EQ(backs, 0);

    // Leaves and enters again so that a new search brings the invite screen back after its six
    // seconds.
    view->reset();
    view->onMultiPlayerChannelSelected();
    runVirtual(6.5);
    view->onBackFromInviteScreen();
    // The fade takes 0.3 s: after 0.2 s the owner has heard nothing, after 0.4 s it has been told
    // once.
    runVirtual(0.2);
    EXPECT_EQ(backs, 0) << "the fade still runs";
    runVirtual(0.2);
    EXPECT_EQ(backs, 1);
}

// Every peer gone in the middle of this device's talk: the talk is aborted,
// the screen searches again, and the end of sending that follows the abort
// leaves it searching (a new friend moves it on) while the duration is still
// reported and volume announcements come back.
TEST_F(MultiPlayerViewTest, LosingEveryPeerDuringTheLocalTalkAbortsItAndTheScreenSearchesAgain) {
    connect(1);
    view->onNetworkSendingDidStart();
    view->onNetworkSendingDidStartRemotePeerDidReceived();
    tracker->hits.clear();
    peers = 0;
    view->onPeerDisconnected();
    view->onAllPeersDisconnected();
    // The view asks its owner to stop and does not wait for the sending to end, so the reports of
    // that end arrive when it is already searching.
    EXPECT_EQ(aborts, 1);
    EXPECT_EQ(view->state(), MultiPlayerView::kStateSearching);
    EXPECT_FALSE(VolumeManager::shared().paused());
    EXPECT_EQ(view->waveImgVIew()->image(), nullptr);
    EXPECT_TRUE(dark(*view->peerMeGlow()));

    runVirtual(0.2); // the released talk button stops sending
    view->onNetworkSendingDidFinish();
    EXPECT_EQ(view->state(), MultiPlayerView::kStateSearching);
    EXPECT_EQ(hitTypes(), std::vector<std::string>{"timing talk duration in seconds"});
    // The peers' report of the end normally leads to the ready state; with nobody connected it
    // must not.
    view->onNetworkSendingDidFinishRemotePeerDidFinished();
    EXPECT_EQ(view->state(), MultiPlayerView::kStateSearching);

    peers = 1;
    view->onPeerConnected();
    EXPECT_EQ(view->state(), MultiPlayerView::kStateReady);
}

// While listening there is no talk of this device to abort; the end of the
// playback that follows the loss does not claim a connection either.
TEST_F(MultiPlayerViewTest, LosingEveryPeerWhileListeningAbortsNothingAndKeepsSearching) {
    connect(1);
    view->onNetworkReceivingWillStart();
    view->onNetworkReceivingDidStart();
    peers = 0;
    view->onPeerDisconnected();
    view->onAllPeersDisconnected();
    EXPECT_EQ(aborts, 0);
    EXPECT_EQ(view->state(), MultiPlayerView::kStateSearching);
    // Arrives late, after the loss: it may clean up the glow but must not move the screen on to
    // ready.
    view->onNetworkReceivingDidFinish();
    EXPECT_EQ(view->state(), MultiPlayerView::kStateSearching);
    EXPECT_TRUE(dark(*view->peerFriendGlow()));
}

TEST_F(MultiPlayerViewTest, LeavingTheModeStopsEverythingAndAnOffScreenIgnoresTheWalkieTalkie) {
    connect(1);
    view->onNetworkSendingDidStart();
    ASSERT_TRUE(VolumeManager::shared().paused());
    // Left in the middle of a talk, so reset() itself must undo the pause and the turned wave; no
    // end of sending has been reported.
    view->reset();
    EXPECT_EQ(view->state(), MultiPlayerView::kStateOff);
    EXPECT_FALSE(VolumeManager::shared().paused()) << "volume announcements are shared by every mode";
    EXPECT_FALSE(view->wifiConnected());
    EXPECT_EQ(view->waveImgVIew()->transform(), AffineTransform::identity());

    // The end-of-playback step of every mode change reaches the hidden view.
    view->onNetworkReceivingDidFinish();
    // `peers` is still 1 here, so the event is ignored because the screen is off and not because
    // nobody is there.
    view->onPeerConnected();
    EXPECT_EQ(view->state(), MultiPlayerView::kStateOff);
    EXPECT_TRUE(soundsPlayed().empty());
    EXPECT_FALSE(view->idleModeTimer()->isValid());

    // A Wi-Fi change heard just before leaving: its delayed check belongs to the visit that ended.
    view->onMultiPlayerChannelSelected();
    changeWifi(0);
    // Half of the 1.0 s delay, so the check is still waiting when the view is reset.
    runVirtual(0.5);
    view->reset();
    // With nobody connected and the Wi-Fi back, an invitation would be possible, so its absence
    // shows that the old check and the new change are both ignored.
    peers = 0;
    changeWifi(kWiFi);
    // Long enough for a late check at 1.0 s and six seconds of searching after it, had either been
    // started.
    runVirtual(8);
    EXPECT_FALSE(view->wifiConnected());
    EXPECT_FALSE(view->controller()->isSearchTimerRunning());
    EXPECT_EQ(view->friendInvitingView()->alpha(), 0.0);
    EXPECT_EQ(view->errorView()->alpha(), 0.0);
}
