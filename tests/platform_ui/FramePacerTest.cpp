// When a window host draws: with nothing changing, no frame timer is due and
// no frame is made; each kind of change of the screen asks for one at once,
// and the timer stops again after it; an animation in sight (a fade in from
// nothing too) keeps it going until it ends, one of a hidden view does not;
// a frame-by-frame animation wakes the pacer once per picture, at its time,
// and a pause or a start put off wakes it once at its end; a change made
// while the pacer sleeps towards a later wake comes at once, a removed
// animation or a hidden window leaves no wake, and a jump of the clock costs
// one frame; an event on the window system's connection is read while idle;
// and without a connection the timer keeps to its cadence.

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
                          shown.push_back({now(), Renderer::pixel(pixels, 35, 35)});
                      },
                      [this] { return painter.nextChangeInSight(detail::FramePacer::kFrameInterval); });
    }
    // Lets the pacer settle after the first frames.
    void settle() { runFor(0.5); }
    // The frames made over the next `seconds`.
    int framesOver(double seconds) {
        const int before = frames;
        runFor(seconds);
        return frames - before;
    }
    // One picture of the view's size per colour, shown in turn over `seconds`.
    static std::shared_ptr<KeyframeAnimation> flipBook(const std::vector<uint32_t>& colours, double seconds) {
        std::vector<AnimationValue> pictures;
        for (uint32_t colour : colours) pictures.emplace_back(solidImage(50, 50, colour));
        auto flip = KeyframeAnimation::make(LayerProperty::Contents, std::move(pictures), seconds,
                                            KeyframeAnimation::CalculationMode::Discrete);
        flip->repeatCount = Animation::kRepeatForever;
        return flip;
    }

    struct Shown {
        double time;
        Color centre; // the view's middle pixel
    };

    int connection[2] = {-1, -1};
    std::shared_ptr<Window> window;
    std::shared_ptr<View> view;
    ScreenPainter painter;
    PixelBuffer pixels;
    std::optional<detail::FramePacer> pacer;
    int frames = 0;
    int eventsRead = 0;
    std::vector<Shown> shown;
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
    const std::pair<const char*, std::function<void()>> animations[] = {
        {"a fade", [this] {
             View::animate(100, 0, AnimationOptions::CurveLinear | AnimationOptions::Repeat, [&] { view->setAlpha(0.2); });
         }},
        {"a frame-by-frame picture", [this] { view->layer().addAnimation(flipBook({0xffff0000, 0xff0000ff}, 1)); }},
    };
    view->setHidden(true);
    makePacer(connection[0]);
    for (const auto& [name, animate] : animations) {
        SCOPED_TRACE(name);
        settle();
        animate();
        settle();
        EXPECT_FALSE(pacer->frameScheduled());
        EXPECT_EQ(framesOver(5), 0);
        view->layer().removeAllAnimations();
    }
}

// A picture that changes four times a second wakes the pacer four times a
// second, each time just after the change, and each frame shows the picture
// due then: what is seen is what the frame timer showed at sixty a second.
TEST_F(FramePacerTest, AFrameByFrameAnimationWakesOncePerPictureAtItsTime) {
    const std::vector<uint32_t> colours{0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00};
    makePacer(connection[0]);
    settle();
    const double start = now();
    view->layer().addAnimation(flipBook(colours, 1));
    runFor(0.1);
    const size_t from = shown.size();
    EXPECT_EQ(framesOver(2), 8);
    const auto due = [&](double time) {
        const uint32_t argb = colours[size_t(std::floor((time - start) * 4)) % colours.size()];
        return Color::rgba(((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0);
    };
    for (size_t i = from; i < shown.size(); ++i) {
        SCOPED_TRACE(shown[i].time - start);
        EXPECT_EQ(shown[i].centre, due(shown[i].time));
    }
    for (int change = 1; change <= 8; ++change) {
        const double at = start + change * 0.25;
        EXPECT_TRUE(std::any_of(shown.begin() + long(from), shown.end(),
                                [&](const Shown& s) { return s.time >= at && s.time <= at + 0.002; }))
            << "no frame just after the change at " << change * 0.25 << " s";
    }
}

// What each kind of animation costs in frames over a stretch of its run.
TEST_F(FramePacerTest, EachAnimationGetsTheFramesItsPicturesNeed) {
    const auto red = solidImage(50, 50, 0xffff0000), blue = solidImage(50, 50, 0xff0000ff);
    const struct {
        const char* name;
        std::function<AnimationPtr()> make;
        double from, to; // seconds after it is added
        int least, most;
    } rows[] = {
        {"a slide: every frame", [] { return BasicAnimation::make(LayerProperty::Position, Point{35, 35}, Point{135, 35}, 2); },
         0.5, 1.5, 59, 61},
        {"a pause in its key frames: none", [] {
             auto pause = KeyframeAnimation::make(LayerProperty::Opacity, {1.0, 0.3, 0.3, 1.0}, 4);
             pause->keyTimes = {0, 0.25, 0.75, 1};
             return pause;
         },
         1.2, 2.8, 0, 0},
        {"the pause's end: one wake, then every frame", [] {
             auto pause = KeyframeAnimation::make(LayerProperty::Opacity, {1.0, 0.3, 0.3, 1.0}, 4);
             pause->keyTimes = {0, 0.25, 0.75, 1};
             return pause;
         },
         2.9, 3.5, 29, 31},
        {"a start put off: none until it", [] {
             auto later = BasicAnimation::make(LayerProperty::Position, Point{35, 35}, Point{135, 35}, 2);
             later->beginTime = now() + 3;
             return later;
         },
         0.5, 2.9, 0, 0},
        {"a picture switched at the half: one", [&] { return BasicAnimation::make(LayerProperty::Contents, red, blue, 2); },
         0.5, 1.5, 1, 1},
    };
    // Coloured, so that a slide by parts of a pixel draws other pixels (smoothed edges).
    view->setBackgroundColor(Color::rgba(0, 0.5, 0));
    makePacer(connection[0]);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        settle();
        view->layer().addAnimation(row.make(), "row");
        runFor(row.from);
        const int made = framesOver(row.to - row.from);
        EXPECT_GE(made, row.least);
        EXPECT_LE(made, row.most);
        view->layer().removeAllAnimations();
    }
}

// The pacer asleep towards a picture due in ten seconds: a change made now is
// drawn now, and a picture due sooner is drawn at its time.
TEST_F(FramePacerTest, AChangeDuringALongSleepIsNotHeldBackToTheWake) {
    auto other = std::make_shared<View>(Rect(100, 100, 50, 50));
    window->addSubview(other);
    using detail::FramePacer;
    const struct {
        const char* name;
        std::function<void()> change;
        double within;
        int least; // frames
    } rows[] = {
        {"a property of a view", [&] { other->setAlpha(other->alpha() > 0.6 ? 0.5 : 0.7); }, FramePacer::kFrameInterval, 1},
        {"an animation added", [&] { other->layer().addAnimation(BasicAnimation::make(LayerProperty::Opacity, 0.2, 1.0, 1)); },
         FramePacer::kFrameInterval, 1},
        // The frame asked for at once, then the wake for its second picture.
        {"a picture due sooner", [&] { other->layer().addAnimation(flipBook({0xff00ff00, 0xff0000ff}, 2)); },
         1.0 + 2 * FramePacer::kWakeLate, 2},
    };
    makePacer(connection[0]);
    view->layer().addAnimation(flipBook({0xffff0000, 0xff0000ff}, 20));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        settle();
        ASSERT_TRUE(pacer->frameScheduled()) << "a wake for the slow picture";
        const int before = frames;
        row.change();
        runFor(row.within);
        EXPECT_GE(frames, before + row.least);
        other->layer().removeAllAnimations();
    }
}

// Neither a removed animation nor one in a window since hidden keeps the wake
// it had asked for; a shown window's picture comes at its time again.
TEST_F(FramePacerTest, AWakeNobodyNeedsIsDropped) {
    const std::pair<const char*, std::function<void(bool)>> rows[] = {
        {"an animation removed",
         [this](bool gone) {
             if (gone) view->layer().removeAnimation("slow");
             else view->layer().addAnimation(flipBook({0xffff0000, 0xff0000ff}, 20), "slow");
         }},
        {"a window hidden", [this](bool gone) { window->setHidden(gone); }},
    };
    makePacer(connection[0]);
    view->layer().addAnimation(flipBook({0xffff0000, 0xff0000ff}, 20), "slow");
    for (const auto& [name, set] : rows) {
        SCOPED_TRACE(name);
        settle();
        ASSERT_TRUE(pacer->frameScheduled()) << "a wake for the slow picture";
        set(true);
        settle();
        EXPECT_FALSE(pacer->frameScheduled());
        EXPECT_EQ(framesOver(30), 0);
        set(false);
        settle();
        EXPECT_TRUE(pacer->frameScheduled());
        EXPECT_EQ(framesOver(20), 2) << "one wake per picture again";
    }
}

// The clock moving on by a minute at once (a machine that slept) costs one
// frame, showing the picture due now, not one per picture missed; the wakes
// then keep the animation's pace.
TEST_F(FramePacerTest, AJumpOfTheClockCostsOneFrame) {
    makePacer(connection[0]);
    view->layer().addAnimation(flipBook({0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00}, 1));
    settle();
    const int before = frames;
    platform::Clock::advance(60 * platform::kNanosPerSecond + 100'000'000);
    runFor(0);
    EXPECT_EQ(frames, before + 1);
    EXPECT_EQ(shown.back().centre, Color::rgba(0, 0, 1)) << "0.6 s into its cycle: the third picture";
    EXPECT_EQ(framesOver(1), 4);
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
