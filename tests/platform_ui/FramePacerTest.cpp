// When a window host draws: with nothing changing, no frame timer is due and
// no frame is made; each kind of change of the screen asks for one at once,
// and the timer stops again after it; an animation in sight (a fade in from
// nothing too) keeps it going until it ends, one of a hidden view does not;
// an event on the window system's connection is read while idle; and
// without a connection the timer keeps to its cadence.

#include "UiTestSupport.h"

#include "platform/ui/Renderer.h"
#include "platform/ui/detail/FramePacer.h"

#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace platform::ui;

namespace {

class FramePacerTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_EQ(pipe2(connection, O_NONBLOCK | O_CLOEXEC), 0);
        window = makeWindow();
        view = std::make_shared<View>(Rect(10, 10, 50, 50));
        window->addSubview(view);
    }
    void TearDown() override {
        pacer.reset();
        close(connection[0]);
        close(connection[1]);
        UiTest::TearDown();
    }

    // A pacer whose frames do what the window host's do: read what the
    // window system sent, then paint what changed.
    void makePacer(int descriptor) {
        pacer.emplace(descriptor,
                      [this] {
                          ++frames;
                          char byte;
                          while (read(connection[0], &byte, 1) == 1) ++eventsRead;
                          painter.paint(1, pixels);
                      },
                      [this] { return painter.animatesInSight(); });
    }
    // Lets the pacer settle after the first frames.
    void settle() { runFor(0.5); }

    int connection[2] = {-1, -1};
    std::shared_ptr<Window> window;
    std::shared_ptr<View> view;
    ScreenPainter painter;
    PixelBuffer pixels;
    std::optional<detail::FramePacer> pacer;
    int frames = 0;
    int eventsRead = 0;
};

TEST_F(FramePacerTest, NothingChangingMakesNoFrames) {
    makePacer(connection[0]);
    settle();
    EXPECT_FALSE(pacer->frameScheduled());
    const int before = frames;
    runFor(10);
    EXPECT_EQ(frames, before);
    EXPECT_FALSE(pacer->frameScheduled());
}

TEST_F(FramePacerTest, EachChangeOfTheScreenAsksForOneFrameThenTheTimerStops) {
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a layer to draw again", [this] { view->layer().setNeedsDisplay(); }},
        {"a property of a view", [this] { view->setAlpha(view->alpha() > 0.6 ? 0.5 : 0.7); }},
        {"a layout asked for", [this] { view->setNeedsLayout(); }},
        {"a view added", [this] { window->addSubview(std::make_shared<View>(Rect(0, 0, 5, 5))); }},
        {"a window shown", [this] { makeWindow(); }},
    };
    makePacer(connection[0]);
    settle();
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(pacer->frameScheduled());
        const int before = frames;
        change();
        EXPECT_TRUE(pacer->frameScheduled());
        settle();
        EXPECT_GE(frames, before + 1);
        EXPECT_LE(frames, before + 2); // a frame that changed the screen itself asks for one more
        EXPECT_FALSE(pacer->frameScheduled());
    }
}

TEST_F(FramePacerTest, AnAnimationInSightKeepsFramesComingUntilItEnds) {
    const std::pair<const char*, double> fades[] = {{"a fade out", 0.2}, {"a fade in from nothing", 0}};
    for (const auto& [name, from] : fades) {
        SCOPED_TRACE(name);
        view->setAlpha(from);
        makePacer(connection[0]);
        settle();
        bool done = false;
        View::animate(1.0, 0, AnimationOptions::CurveLinear, [&] { view->setAlpha(from > 0 ? 0.1 : 1); },
                      [&](bool) { done = true; });
        EXPECT_TRUE(pacer->frameScheduled());
        const int before = frames;
        runFor(0.5);
        EXPECT_TRUE(pacer->frameScheduled());
        EXPECT_GE(frames, before + 25); // about 30 frames in half a second
        ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return done; }, 2));
        settle();
        EXPECT_FALSE(pacer->frameScheduled());
        const int after = frames;
        runFor(5);
        EXPECT_EQ(frames, after);
        pacer.reset();
    }
}

TEST_F(FramePacerTest, AnAnimationOfAHiddenViewMakesNoFrames) {
    view->setHidden(true);
    makePacer(connection[0]);
    settle();
    View::animate(100, 0, AnimationOptions::CurveLinear | AnimationOptions::Repeat, [&] { view->setAlpha(0.2); });
    settle();
    EXPECT_FALSE(pacer->frameScheduled());
    const int before = frames;
    runFor(5);
    EXPECT_EQ(frames, before);
}

TEST_F(FramePacerTest, AnEventArrivingWhileIdleIsRead) {
    makePacer(connection[0]);
    settle();
    ASSERT_FALSE(pacer->frameScheduled());
    for (int event = 1; event <= 3; ++event) {
        ASSERT_EQ(write(connection[1], "e", 1), 1);
        ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return eventsRead == event; }, 1));
        EXPECT_FALSE(pacer->frameScheduled());
    }
}

TEST_F(FramePacerTest, WithoutAConnectionTheTimerKeepsItsCadence) {
    makePacer(-1);
    settle();
    EXPECT_TRUE(pacer->frameScheduled());
    const int before = frames;
    runFor(1);
    EXPECT_GE(frames, before + 59);
    EXPECT_LE(frames, before + 61);
}

// The pacer lives with the window host on the main thread: one made on
// another thread is caught, naming the pacer and both threads.
TEST_F(FramePacerTest, APacerMadeOffTheMainThreadIsCaught) {
#if !WT_SEQUENCE_CHECKS
    GTEST_SKIP() << "the checks are compiled out of release builds";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::thread([] { detail::FramePacer elsewhere(-1, [] {}, [] { return false; }); }).join(),
                 "FramePacer::FramePacer called on thread .* but FramePacer");
}

} // namespace
