// Layers whose model draws nothing (hidden, or of no opacity) yet whose own
// animation shows them at times: a blink by the hidden flag, a pulse of
// opacity from nothing, a container that blinks over a moving child. What the
// paced frames show over a few virtual seconds is compared with a sixty a
// second reference: it may be one frame late, never more.

#include "UiTestSupport.h"

#include "platform/ui/Renderer.h"
#include "platform/ui/detail/FramePacer.h"

#include <fcntl.h>
#include <functional>
#include <unistd.h>

using namespace platform::ui;

namespace {

class PacedShowingTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_EQ(pipe2(connection, O_NONBLOCK | O_CLOEXEC), 0);
        window = makeWindow();
        container = std::make_shared<View>(Rect(0, 0, 100, 100));
        view = std::make_shared<View>(Rect(10, 10, 50, 50));
        view->setBackgroundColor(kRed);
        container->addSubview(view);
        window->addSubview(container);
        pacer.emplace(connection[0],
                      [this] {
                          painter.paint(1, pixels);
                          shown.push_back({now(), Renderer::pixel(pixels, 35, 35) == kRed});
                      },
                      [this] { return painter.nextChangeInSight(detail::FramePacer::kFrameInterval); });
        runFor(0.5);
    }
    void TearDown() override {
        pacer.reset();
        close(connection[0]);
        close(connection[1]);
        UiTest::TearDown();
    }

public:
    struct Shown {
        double time;
        bool red; // the view's middle pixel
    };

    static inline const Color kRed = Color::rgba(1, 0, 0);
    int connection[2] = {-1, -1};
    std::shared_ptr<Window> window;
    std::shared_ptr<View> container, view;
    ScreenPainter painter;
    PixelBuffer pixels;
    std::optional<detail::FramePacer> pacer;
    std::vector<Shown> shown;
};

std::shared_ptr<KeyframeAnimation> repeating(LayerProperty property, std::vector<AnimationValue> values, double seconds,
                                             KeyframeAnimation::CalculationMode mode) {
    auto animation = KeyframeAnimation::make(property, std::move(values), seconds, mode);
    animation->repeatCount = Animation::kRepeatForever;
    return animation;
}

TEST_F(PacedShowingTest, AnimationsThatShowWhatTheModelHidesAreSeenInTime) {
    using Mode = KeyframeAnimation::CalculationMode;
    const struct {
        const char* name;
        std::function<void(PacedShowingTest&)> hideModel;
        std::function<AnimationPtr()> animation;
        bool onContainer;
        // Whether the view is seen `t` seconds into the animation.
        std::function<bool(double)> seen;
    } rows[] = {
        {"a hidden layer blinking by its flag", [](PacedShowingTest& t) { t.view->setHidden(true); },
         [] { return repeating(LayerProperty::Hidden, {false, true}, 1, Mode::Discrete); }, false,
         [](double t) { return std::fmod(t, 1) < 0.5; }},
        {"a layer of no opacity shown in its second half", [](PacedShowingTest& t) { t.view->setAlpha(0); },
         [] { return repeating(LayerProperty::Opacity, {0.0, 1.0}, 1, Mode::Discrete); }, false,
         [](double t) { return std::fmod(t, 1) >= 0.5; }},
        {"a layer of no opacity pulsing", [](PacedShowingTest& t) { t.view->setAlpha(0); },
         [] { return repeating(LayerProperty::Opacity, {0.0, 1.0, 1.0, 0.0}, 1, Mode::Linear); }, false,
         // Fully shown between the second and third key frames.
         [](double t) { return std::fmod(t, 1) >= 1.0 / 3 && std::fmod(t, 1) < 2.0 / 3; }},
        {"a hidden container blinking", [](PacedShowingTest& t) { t.container->setHidden(true); },
         [] { return repeating(LayerProperty::Hidden, {true, false}, 1, Mode::Discrete); }, true,
         [](double t) { return std::fmod(t, 1) >= 0.5; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.hideModel(*this);
        runFor(0.5);
        shown.clear();
        const double start = now();
        (row.onContainer ? container : view)->layer().addAnimation(row.animation(), "showing");
        runFor(3);
        ASSERT_FALSE(shown.empty());
        // Each tick of a sixty a second reference: the picture seen then is
        // the one due then or a frame before.
        const double frame = detail::FramePacer::kFrameInterval;
        // The wake comes a little after the change it is for.
        const double late = frame + detail::FramePacer::kWakeLate;
        std::string lateSeen;
        for (double tick = start + frame; tick < start + 3 && lateSeen.empty(); tick += frame) {
            const auto last = std::find_if(shown.rbegin(), shown.rend(), [&](const Shown& s) { return s.time <= tick; });
            ASSERT_NE(last, shown.rend());
            const double t = tick - start;
            if (last->red != row.seen(t) && last->red != row.seen(std::max(0.0, t - late)))
                lateSeen = "at " + std::to_string(t) + " s the picture of " + std::to_string(last->time - start) + " s is seen";
        }
        EXPECT_EQ(lateSeen, "");
        (row.onContainer ? container : view)->layer().removeAllAnimations();
        view->setHidden(false);
        view->setAlpha(1);
        container->setHidden(false);
        runFor(0.5);
    }
}

} // namespace
