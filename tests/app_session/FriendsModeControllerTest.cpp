// The friends mode without a window: the controller between services the test
// answers itself (the volume, the Wi-Fi, the statistics, the sounds) and a
// presenter that writes down what the screen would draw, on the virtual
// clock. Every delay is checked one nanosecond before and at its end, every
// threshold one under, at and one over.
#include "platform_audio/AudioTestSupport.h"

#include "app/session/FriendsModeController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using session::FriendsModeController;
using session::FriendsModePresenter;
using Banner = FriendsModePresenter::Banner;
using audiotest::runVirtual;

namespace {

// Plays the part of the application around the friends mode. The fixture's fields stand for the
// outside world (volume, Wi-Fi, number of peers), and its service and hook lambdas read them
// whenever the controller asks, while what the controller does in return lands in the call record
// or on the recording screen. A test sets the fields first, then sends the event or moves the
// virtual clock, then compares the records. Choosing the channel turns the mode on and `reset()`
// turns it off, so tests that loop over rows reset between passes to start each one from the off
// state.
constexpr double kNanosecond = 1e-9;

// There is no `default` case, so a compiler that checks enum switches can point out a new banner
// without a name. The "?" after the switch is reached only by a value outside the listed ones, and
// makes a comparison fail readably.
const char* bannerName(Banner banner) {
    switch (banner) {
    case Banner::kNone:
        return "none";
    case Banner::kNoWifi:
        return "no-wifi";
    case Banner::kLowVolume:
        return "low-volume";
    }
    return "?";
}

// What the screen would draw, in order.
class FriendsScreen : public FriendsModePresenter {
public:
    void showState(unsigned state, unsigned) override { states.push_back(state); }
    // Banners are kept by name, so a failed comparison prints "low-volume" rather than a number. A
    // repeated banner is recorded again, which lets the tests count redraws.
    void showBanner(Banner banner) override { banners.push_back(bannerName(banner)); }
    void showPeerJoined(int peers) override { drawn.push_back("joined " + std::to_string(peers)); }
    void showPeerLeft(int peers) override { drawn.push_back("left " + std::to_string(peers)); }
    void showAllPeersGone() override { drawn.push_back("all gone"); }
    void showSearching(bool shown) override { drawn.push_back(shown ? "searching" : "not searching"); }
    // Recorded twice on purpose: `drawn` keeps the order among the other drawings, `invite` keeps
    // what is on the screen now.
    void showInviteScreen(bool shown) override {
        drawn.push_back(shown ? "invite" : "no invite");
        invite = shown;
    }
    void showHoldTip(bool shown) override { tip = shown; }

    std::vector<unsigned> states;
    std::vector<std::string> banners, drawn;
    // The current picture, not history: `clear()` leaves both flags alone, so a screen or tip
    // still showing stays visible to later checks.
    bool invite = false, tip = false;
};

class FriendsModeControllerTest : public audiotest::VirtualClockTest {
protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        FriendsModeController::Services services;
        // The value is read at each call, not when the services are built, so a test can change
        // `volume` between two steps.
        services.currentVolume = [this] { return volume; };
        services.pauseVolumeDetection = [this] { calls.push_back("pause volume"); };
        services.resumeVolumeDetection = [this] { calls.push_back("resume volume"); };
        services.wifiReachable = [this] { return wifi; };
        services.startWatching = [this](std::function<void()> network, std::function<void(float)> volumeChange) {
            // Counts up here and down in `stopWatching`, so 1 means watched once, 2 would reveal a
            // second start without a stop, and 0 shows that everything was released.
            ++watchers;
            // The controller's own callbacks are kept, so that a test can fire a network or volume
            // change by calling them. They are usable only while the mode is on, because
            // `stopWatching` empties them.
            networkChanged = std::move(network);
            volumeChanged = std::move(volumeChange);
        };
        services.stopWatching = [this] {
            --watchers;
            networkChanged = nullptr;
            volumeChanged = nullptr;
        };
        services.talkStarted = [this] { calls.push_back("talk"); };
        services.talkLasted = [this](double seconds) { lengths.push_back(seconds); };
        services.playSound = [this](FriendsModeController::Sound sound) {
            // Everything but `kPeerConnected` is written down as "sound out".
            calls.push_back(sound == FriendsModeController::Sound::kPeerConnected ? "sound in" : "sound out");
        };
        controller = FriendsModeController::create(services);
        // The controller learns the number of peers through this hook and not from the events, so
        // a test must set `peers` before it sends the event that depends on it.
        controller->hooks().peersConnected = [this] { return peers; };
        controller->hooks().abortSpeaking = [this] { calls.push_back("abort"); };
        controller->hooks().openAppStore = [this] { calls.push_back("store"); };
        controller->hooks().backToDefaultMode = [this] { calls.push_back("back"); };
        // The test shares ownership of the screen, so the drawings can still be read after the
        // controller is gone.
        controller->setPresenter(screen);
    }
    void TearDown() override {
        // Dropped while the fixture's fields and the virtual clock are still there: a controller
        // that goes during a talk still calls the resume and stop lambdas, which write to those
        // fields.
        controller.reset();
        VirtualClockTest::TearDown();
    }

    // The mode chosen with `count` peers connected one after the other; the record cleared.
    void connect(int count) {
        // With a `count` of 0 this only chooses the mode, with whatever number `peers` already
        // holds. Otherwise the count goes up before each event, as the controller asks for it
        // while handling the event.
        controller->channelSelected();
        for (int i = 0; i < count; ++i) {
            ++peers;
            controller->peerConnected();
        }
        clear();
    }
    // Empties the records only. The simulated world (`volume`, `wifi`, `peers`, `watchers`) and
    // the controller's state stay as they are.
    void clear() {
        screen->states.clear();
        screen->banners.clear();
        screen->drawn.clear();
        calls.clear();
        lengths.clear();
    }

    float volume = 1.0f;
    bool wifi = true;
    int peers = 0, watchers = 0;
    std::function<void()> networkChanged;
    std::function<void(float)> volumeChanged;
    std::vector<std::string> calls;
    std::vector<double> lengths;
    std::shared_ptr<FriendsScreen> screen = std::make_shared<FriendsScreen>();
    std::shared_ptr<FriendsModeController> controller;
};

using States = std::vector<unsigned>;
using Strings = std::vector<std::string>;

TEST_F(FriendsModeControllerTest, ALocalTalkPausesTheVolumeCountsOnceAndReportsItsLength) {
    for (const int connected : {1, 0}) {
        SCOPED_TRACE(connected);
        connect(1);
        controller->sendingDidStart();
        EXPECT_TRUE(controller->isOwnTalkOn());
        EXPECT_TRUE(controller->talkStartTime());
        runVirtual(2.5);
        controller->sendingReceivedByPeer();
        controller->sendingDidFinish();
        // In the second pass the count falls to 0 without any disconnect event, so ending in the
        // search shows that the controller asks for the number when the talk ends.
        peers = connected;
        controller->sendingFinishedAtPeers();
        const unsigned after = connected ? FriendsModeController::kStateReady : FriendsModeController::kStateSearching;
        EXPECT_EQ(screen->states, (States{4, 5, 6, 7, after})) << "the end at the peers passes on at once";
        EXPECT_EQ(calls, (Strings{"pause volume", "talk", "resume volume"}));
        ASSERT_EQ(lengths.size(), 1u);
        EXPECT_DOUBLE_EQ(lengths[0], 2.5);
        EXPECT_FALSE(controller->talkStartTime());
        controller->reset();
        // `connect(1)` adds to the count, so it must be back at 0 for the next pass to have one
        // peer.
        peers = 0;
    }
}

TEST_F(FriendsModeControllerTest, APeersTalkIsHeardAndPassesOnToReadyOrSearching) {
    for (const int connected : {2, 0}) {
        SCOPED_TRACE(connected);
        // Two peers are there before the mode is chosen, and `connect(0)` sends no joining event
        // for them. Set again in each pass, since the pass before may have left 0.
        peers = 2;
        connect(0);
        controller->receivingWillStart();
        controller->receivingDidStart();
        peers = connected;
        controller->receivingDidFinish();
        const unsigned after = connected ? FriendsModeController::kStateReady : FriendsModeController::kStateSearching;
        EXPECT_EQ(screen->states, (States{9, 10, 11, after}));
        EXPECT_TRUE(calls.empty()) << "listening neither pauses the volume nor counts a talk";
        controller->reset();
    }
}

TEST_F(FriendsModeControllerTest, AnOffModeIgnoresEveryEventOfTheWalkieTalkie) {
    // Pointers to member functions, so one loop can send each event by name. The channel is not
    // chosen anywhere in this test, so the controller is still in its initial off state.
    const std::pair<const char*, void (FriendsModeController::*)()> events[] = {
        {"peer connected", &FriendsModeController::peerConnected},
        {"peer disconnected", &FriendsModeController::peerDisconnected},
        {"all peers gone", &FriendsModeController::allPeersDisconnected},
        {"sending started", &FriendsModeController::sendingDidStart},
        {"heard by a peer", &FriendsModeController::sendingReceivedByPeer},
        {"sending finished", &FriendsModeController::sendingDidFinish},
        {"finished at the peers", &FriendsModeController::sendingFinishedAtPeers},
        {"receiving announced", &FriendsModeController::receivingWillStart},
        {"receiving started", &FriendsModeController::receivingDidStart},
        {"receiving finished", &FriendsModeController::receivingDidFinish},
    };
    // With a peer present, an event that got past the off check would have somebody to report.
    peers = 1;
    for (const auto& [name, event] : events) {
        SCOPED_TRACE(name);
        ((*controller).*event)();
        EXPECT_EQ(controller->state(), FriendsModeController::kStateOff);
        EXPECT_TRUE(screen->states.empty());
        EXPECT_TRUE(screen->drawn.empty());
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(FriendsModeControllerTest, PeersComingAndGoingAreDrawnWithTheirSounds) {
    controller->channelSelected();
    EXPECT_EQ(watchers, 1);
    EXPECT_EQ(screen->states, (States{1}));
    clear();
    peers = 1;
    controller->peerConnected();
    peers = 2;
    controller->peerConnected();
    peers = 1;
    controller->peerDisconnected();
    EXPECT_EQ(screen->drawn, (Strings{"joined 1", "joined 2", "left 1"}));
    EXPECT_EQ(calls, (Strings{"sound in", "sound in", "sound out"}));
    // Two peers joined but only one state was drawn: the second arrival and the later departure of
    // one of two leave the state as it is.
    EXPECT_EQ(screen->states, (States{2})) << "the first peer ends the search";
    controller->channelSelected();
    EXPECT_EQ(watchers, 1) << "choosing the mode again watches once";
}

// The expected calls also tell the rows apart: an empty list marks the listening row, which must
// neither abort nor report a length.
TEST_F(FriendsModeControllerTest, LosingEveryPeerAbortsOnlyALocalTalkAndSearchesAgain) {
    struct Row {
        const char* name;
        void (FriendsModeController::*start)();
        Strings calls;
    };
    const Row rows[] = {
        {"talking", &FriendsModeController::sendingDidStart, {"pause volume", "talk", "abort", "resume volume"}},
        {"listening", &FriendsModeController::receivingDidStart, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        connect(1);
        ((*controller).*(row.start))();
        peers = 0;
        controller->allPeersDisconnected();
        EXPECT_EQ(calls, row.calls);
        EXPECT_EQ(controller->state(), FriendsModeController::kStateSearching);
        EXPECT_EQ(screen->drawn, (Strings{"all gone", "searching"}));
        EXPECT_TRUE(controller->isSearchTimerRunning());
        // The end of sending after the abort only reports the length.
        calls.clear();
        // The two ends come in the opposite order from an ordinary talk. Neither may move the
        // state out of the search that has already begun, and together they report one length, not
        // two.
        controller->sendingFinishedAtPeers();
        controller->sendingDidFinish();
        EXPECT_EQ(controller->state(), FriendsModeController::kStateSearching);
        EXPECT_EQ(lengths.size(), row.calls.empty() ? 0u : 1u);
        controller->reset();
        clear();
    }
}

TEST_F(FriendsModeControllerTest, WithWifiAndNobodyTheInviteScreenComesAfterSixSeconds) {
    controller->channelSelected();
    runVirtual(FriendsModeController::kSearchTimeoutSeconds - kNanosecond);
    EXPECT_FALSE(screen->invite);
    runVirtual(kNanosecond);
    EXPECT_TRUE(screen->invite);
    EXPECT_FALSE(controller->isSearchTimerRunning());
}

// The second row raises the count without a joining event, so the search timer still runs out, and
// only asking for the number at that moment keeps the invite screen away.
TEST_F(FriendsModeControllerTest, NoInviteScreenOnceSomebodyCameOrWithoutWifi) {
    struct Row {
        const char* name;
        bool wifi;
        int peersAtTheEnd;
        bool joins;
    };
    const Row rows[] = {
        {"a peer joined", true, 1, true},
        {"a peer counted when the time is up", true, 1, false},
        {"no Wi-Fi", false, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        wifi = row.wifi;
        controller->channelSelected();
        peers = row.peersAtTheEnd;
        if (row.joins)
            controller->peerConnected();
        runVirtual(FriendsModeController::kSearchTimeoutSeconds + 1);
        EXPECT_FALSE(screen->invite);
        EXPECT_FALSE(controller->isSearchTimerRunning());
        controller->reset();
        peers = 0;
    }
}

TEST_F(FriendsModeControllerTest, TheBannerTellsOfMissingWifiFirstThenOfALowVolume) {
    constexpr float kLow = FriendsModeController::kLowVolume;
    // The nearest floats on either side of the threshold. Only `under` counts as low, so the
    // comparison is strict: a volume equal to `kLowVolume` shows no banner.
    const float under = std::nextafter(kLow, 0.0f);
    const float over = std::nextafter(kLow, 1.0f);
    struct Row {
        bool wifi;
        float volume;
        const char* banner;
    };
    const Row rows[] = {
        {false, 1.0f, "no-wifi"}, {false, under, "no-wifi"},   {true, under, "low-volume"},
        {true, kLow, "none"},     {true, over, "none"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.wifi) + " " + std::to_string(row.volume));
        wifi = row.wifi;
        volume = row.volume;
        controller->channelSelected();
        // Exactly one entry: choosing the mode draws the banner once, even when the answer is
        // "none".
        EXPECT_EQ(screen->banners, (Strings{row.banner}));
        controller->reset();
        clear();
    }
    // A change of the volume while the mode is on, on each side of the threshold.
    wifi = true;
    volume = 1.0f;
    controller->channelSelected();
    for (const auto& [changed, banner] : {std::pair{under, "low-volume"}, {kLow, "none"}, {over, "none"}}) {
        screen->banners.clear();
        // The service would still answer 1.0 here, so a "low-volume" banner proves that the
        // controller uses the value handed to the callback. "none" after "none" is recorded too,
        // as each change redraws the banner.
        volumeChanged(changed);
        EXPECT_EQ(screen->banners, (Strings{banner}));
        EXPECT_EQ(controller->volumeTooLow(), changed < kLow);
    }
}

TEST_F(FriendsModeControllerTest, ANetworkChangeIsCheckedOnceItSettledForOneSecond) {
    controller->channelSelected();
    clear();
    wifi = false;
    networkChanged();
    runVirtual(FriendsModeController::kReachabilityDelaySeconds - kNanosecond);
    // `wifiConnected()` gives the last settled answer, not the live one: `wifi` is already false,
    // but the check has not run yet.
    EXPECT_TRUE(controller->wifiConnected());
    EXPECT_TRUE(screen->banners.empty());
    runVirtual(kNanosecond);
    EXPECT_FALSE(controller->wifiConnected());
    EXPECT_EQ(screen->banners, (Strings{"no-wifi"}));
    EXPECT_EQ(screen->drawn, (Strings{"no invite"})) << "without Wi-Fi the invite screen goes";
    EXPECT_FALSE(controller->isSearchTimerRunning());

    // Back: the search starts again.
    wifi = true;
    networkChanged();
    runVirtual(FriendsModeController::kReachabilityDelaySeconds);
    EXPECT_TRUE(controller->isSearchTimerRunning());

    // A change heard just before the mode was left belongs to the visit that ended.
    wifi = false;
    networkChanged();
    runVirtual(0.5);
    controller->reset();
    clear();
    // Together with the half second before the reset this passes the one-second delay, so a check
    // still pending would have drawn its banner by now.
    runVirtual(1.0);
    EXPECT_TRUE(screen->banners.empty());
    EXPECT_FALSE(controller->wifiConnected());
    EXPECT_EQ(watchers, 0);
}

TEST_F(FriendsModeControllerTest, HoldingTheInviteButtonThreeSecondsOpensTheStoreAShortHoldShowsTheTip) {
    constexpr double kHold = FriendsModeController::kHoldSeconds;
    struct Row {
        double seconds;
        bool opens;
    };
    for (const Row& row : {Row{kHold - kNanosecond, false}, Row{kHold, true}, Row{kHold + kNanosecond, true}}) {
        SCOPED_TRACE(row.seconds);
        calls.clear();
        controller->inviteHoldEnded(row.seconds);
        EXPECT_EQ(calls, row.opens ? Strings{"store"} : Strings{});
        EXPECT_EQ(screen->tip, !row.opens);
        if (row.opens) {
            // A long hold reports twice, once when it is confirmed and once on release. Only that
            // one release is swallowed: the short hold after the loop shows its tip again.
            controller->inviteHoldEnded(0); // the release of the confirmed hold
            EXPECT_FALSE(screen->tip) << "the release after a confirmed hold shows no tip";
        }
        runVirtual(FriendsModeController::kTipSeconds);
        EXPECT_FALSE(screen->tip);
    }
    // The tip stays its 1.5 seconds; a second short hold meanwhile does not prolong it.
    controller->inviteHoldEnded(1.0);
    runVirtual(1.0);
    controller->inviteHoldEnded(1.0);
    // One second of the tip has passed, so half a second is left. Had the second hold restarted
    // the time, the tip would still be up at the last check.
    runVirtual(FriendsModeController::kTipSeconds - 1.0 - kNanosecond);
    EXPECT_TRUE(screen->tip);
    runVirtual(kNanosecond);
    EXPECT_FALSE(screen->tip);

    controller->backFromInviteScreen();
    EXPECT_EQ(calls.back(), "back");
}

TEST_F(FriendsModeControllerTest, LeavingTheModeStopsEverythingAndResumesThePausedVolume) {
    connect(1);
    controller->sendingDidStart();
    calls.clear();
    // `controller->reset()` leaves the mode and keeps the object, whereas `controller.reset()`
    // further down empties the shared pointer and destroys it. Both paths must give the volume
    // back and stop watching.
    controller->reset();
    EXPECT_EQ(calls, (Strings{"resume volume"}));
    EXPECT_EQ(controller->state(), FriendsModeController::kStateOff);
    EXPECT_EQ(watchers, 0);
    EXPECT_FALSE(controller->talkStartTime());
    EXPECT_FALSE(controller->isSearchTimerRunning());
    controller->sendingDidFinish();
    EXPECT_TRUE(lengths.empty()) << "a talk cut by leaving the mode is not counted";

    // The controller dropped during a talk gives the volume back too.
    connect(1);
    controller->sendingDidStart();
    calls.clear();
    controller.reset();
    EXPECT_EQ(calls, (Strings{"resume volume"}));
    EXPECT_EQ(watchers, 0);
}

} // namespace
