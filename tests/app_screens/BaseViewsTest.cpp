/*
 * Checks the contracts the screens' building blocks keep without a full screen around them: the
 * idle-hint timer and optional blocks of the walkie-talkie base view, the rotation, storyboard and
 * path helpers, and what mode views do without a controller. The timer tests share a fixture that
 * counts the hint and stop requests while virtual time is moved on by hand, so no test waits for
 * real seconds. Where sequence checks are compiled in, a table of calls made from a worker thread
 * must each abort with a message naming the object and method.
 */
#include "platform_audio/AudioTestSupport.h"

#include "app/screens/BaseViewController.h"
#include "app/screens/HomeViewController.h"
#include "app/screens/IntroViewController.h"
#include "app/screens/MultiPlayerView.h"
#include "app/screens/SinglePlayerView.h"
#include "app/screens/VoiceView.h"
#include "app/screens/WalkieTalkieBaseView.h"
#include "app/screens/WalkieTalkieObserverList.h"
#include "app/screens/WalkieTalkieView.h"
#include "app/screens/XPromoBrowser.h"
#include "platform/foundation/Directories.h"
#include "platform/runloop/Timer.h"
#include "platform/ui/Device.h"

#include "support/AbortingCalls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

using audiotest::runVirtual;

namespace {

// Counts what the view asks for through its two pulse blocks, so the tests can compare the number
// of requests with the virtual time passed.
class IdleTimer : public audiotest::VirtualClockTest {
protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        view->setOnStartPulseWalkieTalkie([this] { ++hints; });
        view->setOnStopPulseWalkieTalkie([this] { ++stops; });
    }
    void TearDown() override {
        // Ends any idle timer a test left running, before the base class takes its clock down; the
        // blocks also capture this fixture, so no hit may come after it.
        view->reset();
        VirtualClockTest::TearDown();
    }
    std::shared_ptr<screens::WalkieTalkieBaseView> view = std::make_shared<screens::WalkieTalkieBaseView>();
    int hints = 0, stops = 0;
};

} // namespace

TEST_F(IdleTimer, AsksForAHintEveryFiveSecondsAndARestartBeginsANewPeriod) {
    view->startIdleAnimation();
    // The steps land on either side of the 5 s hit (4.9 s, then 5.1 s), never on it, so rounding
    // in the clock cannot decide the result.
    runVirtual(4.9);
    EXPECT_EQ(hints, 0);
    runVirtual(0.2);
    EXPECT_EQ(hints, 1);
    runVirtual(3.0); // 8.1 s: restart here, next hit due at 13.1 s, not at 10 s
    view->startIdleAnimation();
    // Now at 12.9 s: past the 10 s hit the first period would have made, just short of the new one
    // at 13.1 s.
    runVirtual(4.8);
    EXPECT_EQ(hints, 1);
    runVirtual(0.3);
    EXPECT_EQ(hints, 2);
    // From 13.2 s to 23.3 s the hits fall at 18.1 s and 23.1 s, so 2 + 2 = 4. A first timer still
    // alive would have added its own at 15 s and 20 s.
    runVirtual(10.1);
    EXPECT_EQ(hints, 4) << "one timer only, still repeating";
    // Restarting replaces the timer without asking for the hint to stop.
    EXPECT_EQ(stops, 0);
}

TEST_F(IdleTimer, StopAsksOnceForTheHintToStopWhileResetAsksNothing) {
    view->startIdleAnimation();
    view->stopIdleAnimation();
    EXPECT_EQ(stops, 1);
    // 11 s spans two whole periods, so a timer that survived the stop would show up as two hints.
    runVirtual(11);
    EXPECT_EQ(hints, 0);
    // Asserted, not merely expected, because the next check dereferences the timer.
    ASSERT_NE(view->idleModeTimer(), nullptr);
    EXPECT_FALSE(view->idleModeTimer()->isValid()) << "kept after it is invalidated";

    view->startIdleAnimation();
    // The view's own reset method: it ends the timer as a stop does but leaves the stop count at
    // the 1 reached above.
    view->reset();
    runVirtual(11);
    EXPECT_EQ(hints, 0);
    EXPECT_EQ(stops, 1);
}

TEST_F(IdleTimer, AViewThatGoesAwayTakesItsHintsWithIt) {
    auto other = std::make_shared<screens::WalkieTalkieBaseView>();
    int otherHints = 0;
    other->setOnStartPulseWalkieTalkie([&otherHints] { ++otherHints; });
    other->startIdleAnimation();
    // Held apart from the view so the timer's state can still be read once the view is gone.
    auto timer = other->idleModeTimer();
    // Drops the test's pointer to the view, unlike the view's reset method used above; no stop or
    // reset is called first, so going away must be enough.
    other.reset();
    runVirtual(6);
    EXPECT_EQ(otherHints, 0);
    EXPECT_FALSE(timer->isValid());
}

TEST(WalkieTalkieBaseView, BackgroundAndHintBlocksAreOptional) {
    screens::WalkieTalkieBaseView view;
    view.startBackgroundAnimation(); // nothing set: nothing happens
    view.stopBackgroundAnimation();
    // Called directly, as no timer was started: a hit without a hint block must be harmless too.
    view.idleModeTimerHit();
    int started = 0, stopped = 0;
    view.setOnStartAnimatingBackground([&] { ++started; });
    view.setOnStopAnimatingBackground([&] { ++stopped; });
    view.startBackgroundAnimation();
    view.stopBackgroundAnimation();
    // A second stop without a start between still reaches the block: calls are passed on one for
    // one, with no memory of whether the background is moving.
    view.stopBackgroundAnimation();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(stopped, 2);
}

TEST(BaseViewController, PortraitOnlyAndTheStoryboardFollowsTheIdiom) {
    // Tries the values 0 to 4 and accepts 1 alone.
    for (int orientation = 0; orientation <= 4; ++orientation)
        EXPECT_EQ(screens::BaseViewController::shouldAutorotateToInterfaceOrientation(orientation),
                  orientation == 1);

    // The current device is shared by the whole process, so it is put back at the end. The checks
    // between are EXPECTs, which let the test run on to that line even when one fails.
    const auto saved = platform::ui::Device::current();
    platform::ui::Device::use(*platform::ui::DeviceProfile::named("pad"));
    EXPECT_EQ(screens::BaseViewController::storyboardName(), "Main_iPad");
    platform::ui::Device::use(*platform::ui::DeviceProfile::named("phone-480"));
    EXPECT_EQ(screens::BaseViewController::storyboardName(), "Main_iPhone");
    platform::ui::Device::use(saved);
}

TEST(BaseViewController, FilesGoUnderDocumentsWithoutBeingMade) {
    // Only the path is joined. The last check needs a documents directory that holds no file of
    // this name already.
    const auto path = screens::fullPathUnderDocuments("recording.wav");
    EXPECT_EQ(path, platform::Directories::documents() + "/recording.wav");
    EXPECT_FALSE(std::filesystem::exists(path));
}

#if WT_SEQUENCE_CHECKS

// The screens promise the main thread: in debug builds a call from any other
// thread aborts, naming the object and the method.
TEST(ScreenThreadChecksDeathTest, EntryPointsCalledFromAnotherThreadAbortNamingTheObject) {
    // Each entry pairs a pattern for the abort message with the code that must cause it. The
    // objects are made outside the worker call, so the method named in the pattern is the only
    // thing run on the wrong thread.
    const auto fromWorker = testing_support::callFromWorker;
    testing_support::expectEachAborts({
        {"WalkieTalkieBaseView::startBackgroundAnimation called on thread 'worker'",
         [&] {
             auto view = std::make_shared<screens::WalkieTalkieBaseView>();
             fromWorker([&] { view->startBackgroundAnimation(); });
         }},
        {"XPromoBrowser::setStringURL called on thread 'worker'",
         [&] {
             auto browser = std::make_shared<screens::XPromoBrowser>();
             fromWorker([&] { browser->setStringURL("http://127.0.0.1/"); });
         }},
        // The setters the headers define inline check as well.
        {"WalkieTalkieBaseView::setRecordingPath called on thread 'worker'",
         [&] {
             auto view = std::make_shared<screens::WalkieTalkieBaseView>();
             fromWorker([&] { view->setRecordingPath("/tmp/voice.wav"); });
         }},
        {"WalkieTalkieBaseView::setOnStartPulseWalkieTalkie called on thread 'worker'",
         [&] {
             auto view = std::make_shared<screens::WalkieTalkieBaseView>();
             // An empty block is enough: the thread check must not depend on the value being set.
             fromWorker([&] { view->setOnStartPulseWalkieTalkie({}); });
         }},
        {"SinglePlayerView::setStartTime called on thread 'worker' \\(tid [0-9]+\\) but SinglePlayerView belongs "
         "to thread '[^']+' \\(tid [0-9]+, the main thread\\)",
         [&] {
             // This entry alone matches the fuller message, with both threads and their ids; the
             // parentheses are escaped because the text is a regular expression.
             auto view = std::make_shared<screens::SinglePlayerView>();
             fromWorker([&] { view->setStartTime(1.5f); });
         }},
        {"MultiPlayerView::setOnAbortSpeaking called on thread 'worker'",
         [&] {
             auto view = std::make_shared<screens::MultiPlayerView>();
             fromWorker([&] { view->setOnAbortSpeaking({}); });
         }},
        {"VoiceView::setOnUpdateErrorView called on thread 'worker'",
         [&] {
             auto view = std::make_shared<screens::VoiceView>();
             fromWorker([&] { view->setOnUpdateErrorView({}); });
         }},
        {"WalkieTalkieView::setClickPassingThroughRect called on thread 'worker'",
         [&] {
             auto view = screens::WalkieTalkieView::create();
             fromWorker([&] { view->setClickPassingThroughRect({}); });
         }},
        {"HomeViewController::didReceiveMemoryWarning called on thread 'worker'",
         [&] {
             auto controller = std::make_shared<screens::HomeViewController>();
             fromWorker([&] { controller->didReceiveMemoryWarning(); });
         }},
        {"WalkieTalkieObserverList::removeAllObservers called on thread 'worker'",
         [&] {
             screens::WalkieTalkieObserverList observers;
             fromWorker([&] { observers.removeAllObservers(); });
         }},
        {"IntroViewController::setShowAppStore called on thread 'worker'",
         [&] {
             auto controller = std::make_shared<screens::IntroViewController>();
             fromWorker([&] { controller->setShowAppStore(true); });
         }},
    });
    // On the main thread the same calls go through.
    std::make_shared<screens::WalkieTalkieBaseView>()->startBackgroundAnimation();
    // The same setter with the same value as in the table, so a check that aborted on every thread
    // would be caught here. 1.5 is exact in a float, so plain equality holds.
    auto view = std::make_shared<screens::SinglePlayerView>();
    view->setStartTime(1.5f);
    EXPECT_EQ(view->startTime(), 1.5f);
}

#endif

// A mode view made by the class registry alone (as a layout's check makes
// them) has no controller: the walkie-talkie's events and the touches it
// forwards do nothing, and its state stays off.
TEST(ModeViewsWithoutALayout, IgnoreTheWalkieTalkie) {
    // The events run in the order of a session, from choosing the channel to losing all peers, so
    // a state change at any step that outlasted the sequence would show at the end.
    auto multi = std::make_shared<screens::MultiPlayerView>();
    multi->onMultiPlayerChannelSelected();
    multi->onPeerConnected();
    multi->onNetworkSendingDidStart();
    multi->onAllPeersDisconnected();
    multi->touchEndedWithDuration(3.0);
    EXPECT_FALSE(multi->controller());
    EXPECT_EQ(multi->state(), screens::MultiPlayerView::kStateOff);

    // A recording is both started and finished here, yet without a controller it must not count as
    // recorded; the touch and the play request that follow then have nothing to act on.
    auto voice = std::make_shared<screens::VoiceView>();
    voice->onVoiceRecordingWillStart();
    voice->onVoiceRecordingDidFinish();
    voice->textFieldDidChange();
    voice->touchEndedWithDuration(3.0);
    voice->onPlayMSG();
    EXPECT_FALSE(voice->controller());
    EXPECT_FALSE(voice->voiceRecorded());
}

