// Frames whose animated layers put the pixels of the last frame on the screen
// again paint nothing: a picture is drawn on whole device pixels, so moving it
// by part of a pixel draws the same pixels. Every frame's pixels are set
// against the screen drawn whole at that moment (what a painter without the
// skipping shows), so a frame skipped wrongly fails as surely as one drawn
// for nothing counts; and the painter's look ahead, which lets the window
// sleep through such frames, is set against every frame of the cadence.

#include "UiTestSupport.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/detail/FramePacer.h"
#include "platform/ui/detail/ScreenDamage.h"

#include <cmath>
#include <functional>

using namespace platform::ui;

namespace {

constexpr double kFrame = detail::FramePacer::kFrameInterval;

class SamePixelFramesTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = makeWindow();
        window->setBackgroundColor(Color::whiteColor());
    }

    // A picture of w × h points at scale 2 in stripes one pixel wide, which
    // any smoothing by part of a pixel would blur.
    static ImagePtr stripes(int w, int h, uint32_t ink = 0xff102080) {
        PixelBuffer pixels;
        pixels.width = w * 2, pixels.height = h * 2, pixels.stride = pixels.width * 4;
        pixels.bytes.resize(size_t(pixels.stride) * size_t(pixels.height));
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x) {
                const uint32_t argb = (x + y) % 2 ? ink : 0xffffffff;
                std::memcpy(pixels.bytes.data() + size_t(y) * size_t(pixels.stride) + size_t(x) * 4, &argb, 4);
            }
        return Image::fromPixels(std::move(pixels), 2);
    }
    static std::shared_ptr<ImageView> pictureView(const Rect& frame, ImagePtr picture = stripes(20, 20)) {
        auto view = View::make<ImageView>(frame);
        view->setImage(std::move(picture));
        return view;
    }
    // Moves the layer by (dx, dy) points and back, for ever.
    static void nudge(View& view, double dx, double dy, double seconds = 0.5) {
        const Point at = view.layer().position();
        auto move = BasicAnimation::make(LayerProperty::Position, at, Point{at.x + dx, at.y + dy}, seconds);
        move->autoreverses = true;
        move->repeatCount = Animation::kRepeatForever;
        view.layer().addAnimation(move);
    }
    static void animateForEver(View& view, LayerProperty property, AnimationValue from, AnimationValue to) {
        auto animation = BasicAnimation::make(property, std::move(from), std::move(to), 0.5);
        animation->autoreverses = true;
        animation->repeatCount = Animation::kRepeatForever;
        view.layer().addAnimation(animation);
    }

    // Whether the painted pixels are those of the screen drawn whole now.
    static bool asDrawnWhole(const PixelBuffer& painted, double scale) {
        return Renderer::renderScreen(scale).bytes == painted.bytes;
    }

    // Paints `frames` frames of the cadence; how many painted anything, each
    // frame's pixels checked against the screen drawn whole.
    struct Painted {
        int frames = 0;
        int unlike = 0; // frames whose pixels are not the screen's drawn whole
        PixelRect reach; // the union of what they painted
    };
    Painted paintFrames(int frames, double scale) {
        Painted painted;
        for (int frame = 0; frame < frames; ++frame) {
            runFor(kFrame);
            const PixelRect region = painter.paint(scale, pixels);
            if (!asDrawnWhole(pixels, scale)) ++painted.unlike;
            if (region.isEmpty()) continue;
            ++painted.frames;
            if (painted.reach.isEmpty()) {
                painted.reach = region;
                continue;
            }
            const int right = std::max(painted.reach.x + painted.reach.width, region.x + region.width);
            const int bottom = std::max(painted.reach.y + painted.reach.height, region.y + region.height);
            painted.reach.x = std::min(painted.reach.x, region.x), painted.reach.y = std::min(painted.reach.y, region.y);
            painted.reach.width = right - painted.reach.x, painted.reach.height = bottom - painted.reach.y;
        }
        return painted;
    }

    std::shared_ptr<Window> window;
    ScreenPainter painter;
    PixelBuffer pixels;
};

enum class Paints { None, Some, Every };

// One step beside the aim: what must still paint, frame by frame, beside what
// may not, in windows of scale 1 and 2.
TEST_F(SamePixelFramesTest, OnlyFramesThatChangePixelsPaint) {
    const struct {
        const char* name;
        std::function<void(Window&)> build;
        Paints paints;
    } rows[] = {
        {"a picture moved by a tenth of a point", [](Window& w) {
             auto view = pictureView({100, 100, 20, 20});
             w.addSubview(view);
             nudge(*view, 0.1, 0.1);
         }, Paints::None},
        {"a picture under a fitting scale, moved by a tenth", [](Window& w) {
             auto area = View::make<View>(Rect(0, 40, 320, 480));
             area->setTransform(AffineTransform::scale(0.75));
             auto view = pictureView({100, 100, 40, 40});
             area->addSubview(view);
             w.addSubview(area);
             nudge(*view, -0.1, -0.1);
         }, Paints::None},
        {"a picture drawn translucent, moved by a tenth", [](Window& w) {
             auto view = pictureView({100, 100, 20, 20});
             view->setAlpha(0.5);
             w.addSubview(view);
             nudge(*view, 0.1, 0);
         }, Paints::None},
        {"a picture turned a quarter, moved by a tenth", [](Window& w) {
             auto view = pictureView({100, 100, 20, 20});
             view->setTransform(AffineTransform::rotation(M_PI / 2));
             w.addSubview(view);
             nudge(*view, 0, 0.1);
         }, Paints::None},
        {"opacity within what is drawn opaque", [](Window& w) {
             auto view = pictureView({100, 100, 20, 20});
             w.addSubview(view);
             animateForEver(*view, LayerProperty::Opacity, 0.9992, 0.9998);
         }, Paints::None},
        {"opacity by less than a pixel's worth", [](Window& w) {
             auto view = pictureView({100, 100, 20, 20});
             w.addSubview(view);
             animateForEver(*view, LayerProperty::Opacity, 0.5, 0.5005);
         }, Paints::Every},
        {"a colour moved by a tenth", [](Window& w) {
             auto view = View::make<View>(Rect(100, 100, 20, 20));
             view->setBackgroundColor(Color::rgba(0.2, 0.4, 0.8));
             w.addSubview(view);
             nudge(*view, 0.1, 0.1);
         }, Paints::Every},
        {"a picture clipped to its bounds, moved by a tenth", [](Window& w) {
             auto view = pictureView({100, 100, 20, 20});
             view->setClipsToBounds(true);
             w.addSubview(view);
             nudge(*view, 0.1, 0.1);
         }, Paints::Every},
        {"a tinted picture moved by a tenth", [](Window& w) {
             auto view = pictureView({100, 100, 20, 20}, stripes(20, 20)->withRenderingMode(Image::RenderingMode::AlwaysTemplate));
             w.addSubview(view);
             nudge(*view, 0.1, 0.1);
         }, Paints::Every},
        {"a picture growing", [](Window& w) {
             auto view = pictureView({100, 100, 20, 20});
             w.addSubview(view);
             animateForEver(*view, LayerProperty::Transform, AffineTransform::identity(), AffineTransform::scale(1.2));
         }, Paints::Every},
        {"a picture turning", [](Window& w) {
             auto view = pictureView({100, 100, 20, 20});
             w.addSubview(view);
             animateForEver(*view, LayerProperty::Transform, AffineTransform::identity(), AffineTransform::rotation(0.3));
         }, Paints::Every},
        {"a picture moved across pixels", [](Window& w) {
             auto view = pictureView({100, 100, 20, 20});
             w.addSubview(view);
             nudge(*view, 4, 0);
         }, Paints::Some},
        {"a picture changing in place while moved by a tenth", [](Window& w) {
             auto view = pictureView({100, 100, 20, 20});
             w.addSubview(view);
             nudge(*view, 0.1, 0.1);
             auto flip = KeyframeAnimation::make(LayerProperty::Contents,
                                                 {stripes(20, 20, 0xff800000), stripes(20, 20, 0xff008000)}, 0.2,
                                                 KeyframeAnimation::CalculationMode::Discrete);
             flip->repeatCount = Animation::kRepeatForever;
             view->layer().addAnimation(flip);
         }, Paints::Some},
        {"a sibling changing beside a picture moved by a tenth", [](Window& w) {
             auto view = pictureView({100, 100, 20, 20});
             auto sibling = View::make<View>(Rect(110, 110, 20, 20));
             w.addSubview(view);
             w.addSubview(sibling);
             nudge(*view, 0.1, 0.1);
             animateForEver(*sibling, LayerProperty::BackgroundColor, Color::rgba(1, 0, 0), Color::rgba(0, 0, 1));
         }, Paints::Every},
    };
    for (const double scale : {1.0, 2.0}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << row.name << " at scale " << scale);
            for (const auto& view : std::vector<ViewPtr>(window->subviews())) view->removeFromSuperview();
            row.build(*window);
            // Two frames in: the first draws the change, and makes any copy of a picture the next ones reuse.
            painter.paint(scale, pixels);
            paintFrames(2, scale);
            constexpr int kFrames = 30;
            const Painted painted = paintFrames(kFrames, scale);
            EXPECT_EQ(painted.unlike, 0);
            switch (row.paints) {
            case Paints::None: EXPECT_EQ(painted.frames, 0); break;
            case Paints::Some:
                EXPECT_GT(painted.frames, 0);
                EXPECT_LT(painted.frames, kFrames);
                break;
            case Paints::Every: EXPECT_EQ(painted.frames, kFrames); break;
            }
        }
    }
}

// The sibling's frames draw the sibling alone, not the picture beside it.
TEST_F(SamePixelFramesTest, ASiblingChangingDrawsItselfAlone) {
    auto view = pictureView({100, 100, 20, 20});
    auto sibling = View::make<View>(Rect(200, 300, 20, 20));
    window->addSubview(view);
    window->addSubview(sibling);
    nudge(*view, 0.1, 0.1);
    animateForEver(*sibling, LayerProperty::BackgroundColor, Color::rgba(1, 0, 0), Color::rgba(0, 0, 1));
    painter.paint(2, pixels);
    paintFrames(2, 2);
    const Painted painted = paintFrames(30, 2);
    EXPECT_EQ(painted.unlike, 0);
    EXPECT_EQ(painted.frames, 30);
    EXPECT_GE(painted.reach.x, 195 * 2);
    EXPECT_GE(painted.reach.y, 295 * 2);
}

// The hint of the home screen, five seconds on the virtual clock: a picture
// slides in over a button (0.5 s), presses it twice by a tenth of a point
// (2 s) while the button pulses (0.8 s), and slides away (0.3 s). Three
// screens side by side: drawn whole every frame (as without any skipping),
// painted every frame, and painted only when a change asks for a frame or
// the look ahead says the pixels change then (what the window's pacer
// does). All three show the same pixels at every frame; the press past the
// pulse paints nothing, and the look ahead sleeps through it.
TEST_F(SamePixelFramesTest, TheHintShowsThePixelsItShowedFrameForFrame) {
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        for (const auto& view : std::vector<ViewPtr>(window->subviews())) view->removeFromSuperview();
        auto area = View::make<View>(Rect(0, 40, 320, 480));
        area->setTransform(AffineTransform::scale(0.9));
        auto button = pictureView({110, 300, 100, 100}, stripes(100, 100, 0xff00a040));
        auto finger = pictureView({150, 340, 60, 80});
        area->addSubview(button);
        area->addSubview(finger);
        window->addSubview(area);
        const double parked = 200;
        finger->setTransform(AffineTransform::translation(0, parked));

        ScreenPainter sleeper;
        PixelBuffer slept;
        double sleeperDue = 0;
        uint64_t sleeperNotes = 0, sleeperTree = 0;
        const auto sleeperFrame = [&] {
            sleeper.paint(scale, slept);
            sleeperDue = sleeper.nextChangeInSight(kFrame);
            sleeperNotes = detail::ScreenDamage::shared().latest();
            sleeperTree = Layer::renderGeneration();
        };
        painter.paint(scale, pixels);
        sleeperFrame();

        const auto slide = [&](const AffineTransform& to, double seconds) {
            const AffineTransform from = finger->transform();
            finger->setTransform(to);
            finger->layer().addAnimation(BasicAnimation::make(LayerProperty::Transform, from, to, seconds));
        };
        const auto press = [&] {
            auto press = BasicAnimation::make(LayerProperty::Transform, finger->transform(),
                                              finger->transform().translated(0.1, 0.1), 0.5);
            press->autoreverses = true;
            press->repeatCount = 2;
            finger->layer().addAnimation(press);
        };
        const auto pulse = [&](int stage) {
            const double from = stage % 2 ? 1.2 : 1, to = stage % 2 ? 1 : 1.2;
            button->setTransform(AffineTransform::scale(to));
            button->layer().addAnimation(
                BasicAnimation::make(LayerProperty::Transform, AffineTransform::scale(from), AffineTransform::scale(to), 0.2));
        };
        // The hint's steps, by frame of the cadence.
        const std::vector<std::pair<int, std::function<void()>>> steps = {
            {0, [&] { slide(AffineTransform::translation(-0.1, -0.1), 0.5); }},
            {30, [&] { press(); pulse(0); }},
            {42, [&] { pulse(1); }},
            {54, [&] { pulse(2); }},
            {66, [&] { pulse(3); }},
            {150, [&] { slide(AffineTransform::translation(0, parked), 0.3); }},
        };
        constexpr int kFrames = 300;
        int unlike = 0, sleeperUnlike = 0, painted = 0, sleeperPainted = 0, pressPainted = 0, pressWakes = 0;
        auto step = steps.begin();
        for (int frame = 0; frame < kFrames; ++frame) {
            if (step != steps.end() && step->first == frame) (step++)->second();
            runFor(kFrame);
            const PixelBuffer whole = Renderer::renderScreen(scale);
            const bool pressing = frame >= 80 && frame < 148; // past the pulse, before the slide away
            if (!painter.paint(scale, pixels).isEmpty()) {
                ++painted;
                pressPainted += pressing;
            }
            if (pixels.bytes != whole.bytes) ++unlike;
            const bool asked = detail::ScreenDamage::shared().latest() != sleeperNotes || Layer::renderGeneration() != sleeperTree;
            if (asked || now() + 1e-6 >= sleeperDue) {
                sleeperFrame();
                ++sleeperPainted;
                pressWakes += pressing;
            }
            if (slept.bytes != whole.bytes) ++sleeperUnlike;
        }
        EXPECT_EQ(unlike, 0);
        EXPECT_EQ(sleeperUnlike, 0);
        EXPECT_EQ(pressPainted, 0) << "the press past the pulse moves by parts of a pixel";
        EXPECT_EQ(pressWakes, 0) << "the look ahead sleeps through the press";
        EXPECT_LT(painted, kFrames / 2);
        EXPECT_LE(sleeperPainted, painted + 8); // the steps' own frames
    }
}

// The look ahead is bounded: pixels changing one frame under the bound, at
// it and one over are found on their frame, the last at the bound, where the
// window wakes and looks again.
TEST_F(SamePixelFramesTest, TheLookAheadStopsAtItsBound) {
    constexpr int kBound = ScreenPainter::kLookAheadFrames;
    for (const int changeAt : {kBound - 1, kBound, kBound + 1}) {
        SCOPED_TRACE(changeAt);
        for (const auto& view : std::vector<ViewPtr>(window->subviews())) view->removeFromSuperview();
        auto view = pictureView({100, 100, 20, 20});
        window->addSubview(view);
        painter.paint(1, pixels);
        // A linear slide by one point whose picture crosses half a pixel between the frames before `changeAt` and at it.
        view->layer().addAnimation(BasicAnimation::make(LayerProperty::Position, Point{110, 110}, Point{111, 110},
                                                        (2 * changeAt - 1) * kFrame));
        painter.paint(1, pixels);
        const double paintedAt = now();
        EXPECT_NEAR(painter.nextChangeInSight(kFrame), paintedAt + std::min(changeAt, kBound) * kFrame, 1e-9);
    }
}

} // namespace
