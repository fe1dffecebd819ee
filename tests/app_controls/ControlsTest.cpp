// The application's controls and entrance animations on the virtual clock:
// the dial, the hold-to-confirm button, the speech bubble, the volume slider.
#include "platform_ui/UiTestSupport.h"
#include "support/LogCapture.h"

#include "app/audio/AudioEngine.h"
#include "app/audio/LevelNumber.h"
#include "app/controls/ChannelSelector.h"
#include "app/controls/LongTouchView.h"
#include "app/controls/SpeakBubble.h"
#include "app/controls/ViewAnimations.h"
#include "app/controls/VolumeSlider.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Animation.h"

using controls::ChannelSelector;
using controls::LongTouchView;
using platform::ui::AffineTransform;
using platform::ui::Image;
using platform::ui::TouchPhase;

namespace {

class ControlsTest : public uitest::UiTest {
protected:
    void SetUp() override {
        // The base fixture has to be set up before a window is made from it.
        UiTest::SetUp();
        window = makeWindow();
    }
    // Goes through the application like a real touch, in window coordinates. Calls with the same
    // id belong to one finger, so a Began needs its Ended or Cancelled under that id.
    void touch(TouchPhase phase, platform::ui::Point at, int id = 1) {
        platform::ui::Application::shared().sendTouch(id, phase, at);
    }
    std::shared_ptr<platform::ui::Window> window;
    testsupport::LogCapture log;
};

// --- The dial ----------------------------------------------------------------

class Dial : public ControlsTest {
protected:
    void SetUp() override {
        ControlsTest::SetUp();
        dial = std::make_shared<ChannelSelector>(platform::ui::Rect{10, 10, 150, 150});
        window->addSubview(dial);
        // Positions count from 1 while the angles, in radians, are listed from index 0: position 3
        // turns to 1.916.
        dial->setupWithNumbersOfChannels(4, {5.152f, 4.241f, 1.916f, 1.090f});
        // Keeps the time with each report, so that tests can measure how long a turn took as well
        // as where it ended.
        dial->OnChannelSelected = [this](int channel) { reported.push_back({channel, now()}); };
    }
    std::shared_ptr<ChannelSelector> dial;
    std::vector<std::pair<int, double>> reported;
};

TEST_F(Dial, TurnsToTheAbsoluteAngleAtATenthOfASecondPerStep) {
    ASSERT_TRUE(dial->dial()->image());
    EXPECT_EQ(dial->dial()->image()->name(), "wt-dial");
    double start = now();
    dial->setSelectedChannel(1);
    runFor(0.2);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NEAR(reported[0].second - start, 0.1, 1e-6);
    start = now();
    // From 1 to 3 is two steps, so the report is due 2 x 0.1 = 0.2 s later. The checks below look
    // once midway, at 0.1 s, and once after the end, at 0.3 s.
    dial->setSelectedChannel(3);
    EXPECT_EQ(dial->selectedChannel(), 1); // the old position while it turns
    runFor(0.1);
    EXPECT_NEAR(dial->dial()->layer().presentation().transform.rotationAngle(),
                std::remainder(1.916, 2 * M_PI), 2.0);
    runFor(0.2);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[1].first, 3);
    EXPECT_NEAR(reported[1].second - start, double(2 * 0.1f), 1e-6);
    EXPECT_EQ(dial->selectedChannel(), 3);
    EXPECT_NEAR(dial->dial()->transform().rotationAngle(), 1.916, 1e-6);
}

TEST_F(Dial, PositionsOutsideTheDialOrTheCurrentOneDoNothing) {
    dial->setSelectedChannel(2);
    runFor(0.5);
    reported.clear();
    log.lines();
    // One below the first position, one above the last, and a negative one. These are turned away
    // before the line with the difference is logged, whereas the current position below gets as
    // far as that line with a difference of 0 and then starts no turn.
    for (int position : {0, 5, -1}) {
        dial->setSelectedChannel(position);
        EXPECT_FALSE(log.contains("selectedChannel: " + std::to_string(position)));
    }
    dial->setSelectedChannel(2);
    EXPECT_TRUE(log.contains("diff: 0 selectedChannel: 2"));
    runFor(0.5);
    EXPECT_TRUE(reported.empty());
    EXPECT_TRUE(dial->dial()->layer().animationKeys().empty());
}

TEST_F(Dial, ATurnReplacedByAnotherReportsOnlyTheLastPosition) {
    dial->setSelectedChannel(1);
    runFor(0.2);
    reported.clear();
    dial->setSelectedChannel(4);
    runFor(0.05);
    dial->setSelectedChannel(2);
    // The turn to 4 would have taken 3 x 0.1 = 0.3 s from its start. Waiting until 0.55 s after it
    // gives a report left over from the replaced turn time to show up.
    runFor(0.5);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].first, 2);
}

TEST_F(Dial, TapsWalkToTheEndAndBackSwipesStepOnce) {
    dial->setSelectedChannel(1);
    runFor(0.2);
    std::vector<int> walked;
    for (int i = 0; i < 6; ++i) {
        dial->onTap();
        // No further position can be chosen while the dial turns. A step takes 0.1 s, so the 0.2 s
        // that follow let it finish before the next tap.
        EXPECT_FALSE(dial->canSelectChannel());
        runFor(0.2);
        walked.push_back(dial->selectedChannel());
    }
    EXPECT_EQ(walked, (std::vector<int>{2, 3, 4, 3, 2, 1}));
    dial->onSwipeUp(); // at 1: toward the end
    runFor(0.2);
    EXPECT_EQ(dial->selectedChannel(), 2);
    // Up means toward position 1. The swipe before this one started at 1, where there is nothing
    // further up, and so went to 2; this one starts at 2 and goes back to 1.
    dial->onSwipeUp();
    runFor(0.2);
    EXPECT_EQ(dial->selectedChannel(), 1);
    dial->onSwipeDown();
    runFor(0.2);
    EXPECT_EQ(dial->selectedChannel(), 2);
}

// Every gesture at both ends of the dial, beside them, and in the middle in
// both walking directions; a dial of one position; a dial not yet turned.
TEST_F(Dial, EachGestureAtAndBesideTheEnds) {
    using Step = void (ChannelSelector::*)();
    // Pointers to the gesture methods let a row of the table name both the gesture under test and
    // those that lead up to it.
    const Step tap = &ChannelSelector::onTap, up = &ChannelSelector::onSwipeUp, down = &ChannelSelector::onSwipeDown;
    struct Case {
        const char* what;
        // A start of 0 stands for a dial not yet turned: setSelectedChannel ignores 0, and a fresh
        // dial reports 0 as its position.
        int channels, start;
        std::vector<Step> before; // sets the walking direction
        Step gesture;
        int expected;
    };
    // The walking direction follows from the gestures made before. Starting at 4, one tap goes to
    // 3 and turns the walk around, so the next tap gives 2. Starting at 2, a swipe up gives 1 and
    // a swipe down 2, after which a tap walks on to 3.
    const Case cases[] = {
        {"tap at the first walks on", 4, 1, {}, tap, 2},
        {"tap beside the last walks on", 4, 3, {}, tap, 4},
        {"tap at the last turns back", 4, 4, {}, tap, 3},
        {"tap beside the last, walking back", 4, 4, {tap}, tap, 2},
        {"tap beside the first, walking back", 4, 4, {tap, tap}, tap, 1},
        {"tap after a swipe up keeps going up", 4, 3, {up}, tap, 1},
        {"tap after a swipe down keeps going down", 4, 2, {up, down}, tap, 3},
        {"swipe up at the first bounces down", 4, 1, {}, up, 2},
        {"swipe up beside the first", 4, 2, {}, up, 1},
        {"swipe up at the last", 4, 4, {}, up, 3},
        {"swipe down at the first", 4, 1, {}, down, 2},
        {"swipe down beside the last", 4, 3, {}, down, 4},
        {"swipe down at the last bounces up", 4, 4, {}, down, 3},
        {"tap on a dial never turned selects the first", 4, 0, {}, tap, 1},
        {"swipe up on a dial never turned stays", 4, 0, {}, up, 0},
        {"tap on a dial of one position stays", 1, 1, {}, tap, 1},
        {"swipe down on a dial of one position stays", 1, 1, {}, down, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A dial remembers its walking direction, so each row needs a new one; reusing it would
        // let one row's gestures decide the next row's result.
        dial = std::make_shared<ChannelSelector>(platform::ui::Rect{10, 10, 150, 150});
        window->addSubview(dial);
        dial->setupWithNumbersOfChannels(c.channels, {5.152f, 4.241f, 1.916f, 1.090f});
        dial->setSelectedChannel(c.start);
        // Long enough for the longest first turn, from 0 to 4, which takes 0.4 s.
        runFor(0.5);
        ASSERT_EQ(dial->selectedChannel(), c.start);
        for (const Step step : c.before) {
            (dial.get()->*step)();
            runFor(0.2);
        }
        const int from = dial->selectedChannel();
        (dial.get()->*c.gesture)();
        runFor(0.2);
        EXPECT_EQ(dial->selectedChannel(), c.expected) << "from " << from;
        dial->removeFromSuperview();
    }
}

// --- The hold-to-confirm button --------------------------------------------------

class HoldButton : public ControlsTest, public controls::LongTouchViewDelegate {
protected:
    void SetUp() override {
        ControlsTest::SetUp();
        button =
            LongTouchView::longTouchViewWithImage(Image::named("holdbt"), Image::named("holdbt-down"), 3.0);
        button->setFrame({20, 300, 140, 48});
        // Adds the picture for the disabled state, which the creating call above does not take.
        button->updateImage(Image::named("holdbt"), Image::named("holdbt-down"),
                            Image::named("holdbt-disabled"), 3.0);
        window->addSubview(button);
        // The fixture is its own delegate. The deleter does nothing because the test framework
        // owns the fixture and deletes it; an ordinary shared_ptr would delete it a second time.
        holder = std::shared_ptr<controls::LongTouchViewDelegate>(this, [](auto*) {});
        button->setDelegate(holder);
    }
    void touchEndedWithDuration(double seconds) override { calls.push_back({seconds, now()}); }
    // Gives an empty string when there is no picture, so a missing one fails a comparison instead
    // of crashing the test.
    std::string shown() const {
        return button->imageView()->image() ? button->imageView()->image()->name() : "";
    }

    std::shared_ptr<LongTouchView> button;
    std::shared_ptr<controls::LongTouchViewDelegate> holder;
    std::vector<std::pair<double, double>> calls;
};

TEST_F(HoldButton, AShortTouchReportsZeroALongHoldReportsTheLimitThenZero) {
    EXPECT_EQ(shown(), "holdbt");
    EXPECT_EQ(button->imageView()->frame(), (platform::ui::Rect{0, 0, 140, 48}));
    // The button's frame starts at {20, 300}, so this touch lands 40 points across and 20 down
    // inside it.
    touch(TouchPhase::Began, {60, 320});
    EXPECT_EQ(shown(), "holdbt-down");
    runFor(1.0);
    touch(TouchPhase::Ended, {60, 320});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, 0);
    EXPECT_EQ(shown(), "holdbt");

    calls.clear();
    const double start = now();
    touch(TouchPhase::Began, {60, 320});
    // Runs a second past the limit with the finger still down. The limit is reported by the clock
    // and not by the release, so a long hold makes two calls, 3.0 and then 0, and a delegate has
    // to expect the 0 after it.
    runFor(4.0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, 3.0);
    EXPECT_NEAR(calls[0].second - start, 3.0, 1e-6);
    EXPECT_EQ(shown(), "holdbt"); // the finger is still down
    touch(TouchPhase::Ended, {60, 320});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].first, 0);
}

// A hold released a millisecond before the limit, at it and a millisecond
// after: the limit is reported when it is reached, the release after it as 0.
TEST_F(HoldButton, AHoldReleasedBesideTheLimit) {
    struct Case {
        double held;
        std::vector<double> reported;
    };
    // At exactly 3.0 s the limit wins: runFor carries out what is due at its last instant before
    // the release is sent, so both calls arrive.
    const Case cases[] = {{2.999, {0}}, {3.0, {3.0, 0}}, {3.001, {3.0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        calls.clear();
        touch(TouchPhase::Began, {60, 320});
        runFor(c.held);
        touch(TouchPhase::Ended, {60, 320});
        runFor(4.0); // no timer is left to report later
        std::vector<double> reported;
        for (const auto& call : calls) reported.push_back(call.first);
        EXPECT_EQ(reported, c.reported);
        EXPECT_EQ(shown(), "holdbt");
    }
}

TEST_F(HoldButton, CancelledAndDisabledTouchesReachNobody) {
    touch(TouchPhase::Began, {60, 320});
    runFor(1.0);
    touch(TouchPhase::Cancelled, {60, 320});
    // Together with the second before the cancel this is well past the 3 s limit, so a timer that
    // outlived the cancelled touch would have reported.
    runFor(5.0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(shown(), "holdbt");

    button->setEnabled(false);
    EXPECT_EQ(shown(), "holdbt-disabled");
    touch(TouchPhase::Began, {60, 320});
    EXPECT_EQ(shown(), "holdbt-disabled");
    // Longer than the limit, to show that a touch on a disabled button starts no timer; its
    // release then reports no 0 either.
    runFor(4.0);
    touch(TouchPhase::Ended, {60, 320});
    EXPECT_TRUE(calls.empty());
    button->setEnabled(true);
    EXPECT_EQ(shown(), "holdbt");
}

// --- Entrance animations and the speech bubble ----------------------------------------

TEST_F(ControlsTest, ElasticEntrancesOvershootAndSettle) {
    auto view = std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, 50, 50});
    window->addSubview(view);
    // A start with rotation and scale as well: only the translation enters the overshoot.
    view->setTransform(AffineTransform::compose(0.5, 0.5, 0.3, 0, 100));
    int completions = 0;
    const double start = now();
    // Runs in three legs: to the resting place by 0.3 s, out again to a tenth of the starting
    // offset, 100 x 0.1 = 10 points, at 0.4 s, and back to rest by 0.51 s, when the completion has
    // run once.
    controls::animateInTranslationElastic(*view, 0, 0.1f, [&] { ++completions; });
    // Reads what is on screen at a moment. The view's own transform holds the target of the
    // current leg, which is why it is the identity as soon as the animation starts.
    auto shownAt = [&](double t) { return view->layer().presentationAt(start + t).transform; };
    EXPECT_TRUE(view->transform().isIdentity());
    runFor(0.3);
    EXPECT_NEAR(shownAt(0.3).ty, 0, 1e-6);
    runFor(0.1);
    EXPECT_NEAR(view->transform().ty, 100 * double(0.1f), 1e-4);
    EXPECT_NEAR(view->transform().tx, 0, 1e-9);
    EXPECT_NEAR(view->transform().scaleX(), 1, 1e-9);
    runFor(0.11);
    EXPECT_TRUE(view->transform().isIdentity());
    EXPECT_EQ(completions, 1);

    view->setHidden(true);
    // Growing from 0.05, the view overshoots by dipping below its full size: 1 - 0.2 = 0.8. The
    // target is 0.8 from just after 0.3 s, and the picture reaches it about 0.1 s later.
    view->setTransform(AffineTransform::scale(0.05));
    controls::animateInScaleElastic(*view, 0, 0.2f, {}); // no completion: the chain just ends
    EXPECT_FALSE(view->isHidden());
    runFor(0.31);
    EXPECT_NEAR(view->transform().scaleX(), 1 - double(0.2f), 1e-6);
    runFor(0.1);
    EXPECT_NEAR(view->layer().presentation().transform.scaleX(), 0.8, 0.05);
    runFor(0.1);
    EXPECT_TRUE(view->transform().isIdentity());

    // A view that goes away midway: the chain still completes.
    auto doomed = std::make_shared<platform::ui::View>();
    window->addSubview(doomed);
    controls::animateInScaleElastic(*doomed, 0, 0.2f, [&] { ++completions; });
    doomed->removeFromSuperview();
    // Drops the test's last reference while the first leg still runs, so the later legs have to
    // cope without the view.
    doomed.reset();
    runFor(1.0);
    // One from the translation and one from the view that went away; the scale in between was
    // given no completion.
    EXPECT_EQ(completions, 2);
}

TEST_F(ControlsTest, SpeechBubbleFollowsTheSoundLevel) {
    // The levels sit on both sides of the limits between the four pictures. A limit belongs to the
    // lower picture: 0.07 still shows picture 0 and 0.0701 shows picture 1.
    const struct {
        double level;
        const char* picture;
    } table[] = {{0.0, "speakbubble0"},  {0.07, "speakbubble0"}, {0.0701, "speakbubble1"},
                 {0.18, "speakbubble1"}, {0.2, "speakbubble2"},  {0.36, "speakbubble2"},
                 {0.37, "speakbubble3"}, {1.0, "speakbubble3"}};
    for (const auto& row : table)
        EXPECT_EQ(controls::SpeakBubble::pictureNameForLevel("speakbubble", row.level), row.picture)
            << row.level;

    auto bubble = std::make_shared<controls::SpeakBubble>(platform::ui::Rect{100, 100, 110, 80});
    window->addSubview(bubble);
    // The pivot at 0.2 of the width of 110 puts the centre at x = 100 + 22 = 122, so the left edge
    // stays at 100.
    bubble->setupWithAnimName("speakbubble", 0.5f, {0, 0}, {0.2, 1.0}, true);
    EXPECT_TRUE(bubble->isHidden());
    // The anchor moved to the pivot, the bubble did not move sideways.
    EXPECT_NEAR(bubble->center().x - 0.2 * bubble->bounds().width(), 100, 1e-6);
    EXPECT_EQ(bubble->animView()->image()->name(), "speakbubble0");
    // The level reaches the bubble while it is still hidden and before post returns, since the
    // picture is checked right after it with no time run.
    platform::NotificationCenter::defaultCenter().post(app::AudioEngine::kAudioLevelNotification,
                                                       std::make_shared<app::LevelNumber>(0.5f));
    EXPECT_EQ(bubble->animView()->image()->name(), "speakbubble3");

    bubble->show();
    EXPECT_TRUE(bubble->isShowing());
    EXPECT_FALSE(bubble->isHidden());
    runFor(0.6);
    EXPECT_TRUE(bubble->transform().isIdentity());
    bubble->hide();
    // Hiding is animated too: the bubble counts as hidden only when that has run, so the clock
    // must move before the checks.
    runFor(0.31);
    EXPECT_TRUE(bubble->isHidden());
    EXPECT_FALSE(bubble->isShowing());

    // A bubble that is gone stops listening.
    bubble->removeFromSuperview();
    bubble.reset();
    platform::NotificationCenter::defaultCenter().post(app::AudioEngine::kAudioLevelNotification,
                                                       std::make_shared<app::LevelNumber>(0.1f));
}

TEST_F(ControlsTest, VolumeKnobStaysOnTheSlider) {
    auto slider = std::make_shared<controls::VolumeSlider>(platform::ui::Rect{40, 100, 36, 224});
    window->addSubview(slider);
    std::vector<float> heard;
    slider->OnVolumeChangedBlock = [&](float volume) { heard.push_back(volume); };
    slider->turnUpToMaxVolume();
    EXPECT_EQ(slider->volume(), 1.0f);
    EXPECT_EQ(slider->volumeBt()->frame().minY(), 0);
    // Drag the knob (at the top) far below the bottom, then far above the top.
    touch(TouchPhase::Began, {58, 110});
    EXPECT_TRUE(slider->canSlide());
    touch(TouchPhase::Moved, {58, 200});
    touch(TouchPhase::Moved, {58, 900});
    EXPECT_EQ(slider->volume(), 0.0f);
    // The knob is 24 points high on a slider of 224, which leaves 200 points of travel; a drag
    // past the end stops there.
    EXPECT_EQ(slider->volumeBt()->frame().minY(), 224 - 24);
    // The knob follows the finger's distance from where the drag began, not the sum of the moves.
    // Although the last move went far past the bottom, coming back to 150 gives 1 - 40 / 200 =
    // 0.8.
    touch(TouchPhase::Moved, {58, 150}); // 40 points below the start
    EXPECT_NEAR(slider->volume(), 1 - 40.0 / 200, 1e-6);
    touch(TouchPhase::Moved, {58, -500});
    EXPECT_EQ(slider->volume(), 1.0f);
    touch(TouchPhase::Ended, {58, -500});
    EXPECT_FALSE(slider->canSlide());
    EXPECT_GE(heard.size(), 4u);
    // The drag went far past both ends, yet the listener must only ever be given the clamped
    // volume.
    for (float volume : heard) {
        EXPECT_GE(volume, 0.0f);
        EXPECT_LE(volume, 1.0f);
    }
    // A drag that does not start on the knob moves nothing.
    const auto knob = slider->volumeBt()->frame();
    // This is 200 points down the slider, while the knob is at the top again after the last drag,
    // so the touch misses it.
    touch(TouchPhase::Began, {58, 300});
    touch(TouchPhase::Moved, {58, 200});
    touch(TouchPhase::Ended, {58, 200});
    EXPECT_EQ(slider->volumeBt()->frame(), knob);
}

} // namespace
