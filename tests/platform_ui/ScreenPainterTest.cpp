// The screen drawn frame after frame: nothing drawn while nothing moves, no
// pixel for an animation nobody can see, and only the pixels an animation
// changes drawn again, which then match a picture drawn whole.

#include "UiTestSupport.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Renderer.h"

#include <functional>

using namespace platform::ui;

namespace {

constexpr double kScale = 2;
constexpr double kFrameSeconds = 0.1; // each picture of the flip-book below

class ScreenPainterTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = makeWindow();
        window->setBackgroundColor(Color::whiteColor());
        auto still = View::make<View>(Rect(20, 20, 100, 40));
        still->setBackgroundColor(Color::rgba(0, 0, 1));
        window->addSubview(still);
    }

    // A 20 × 20 view flipping through three colours for ever.
    std::shared_ptr<ImageView> flipBook(const Rect& frame) {
        auto view = View::make<ImageView>(frame);
        view->setAnimationImages(
            {solidImage(20, 20, 0xffff0000), solidImage(20, 20, 0xff00ff00), solidImage(20, 20, 0xff0000ff)});
        view->setAnimationDuration(3 * kFrameSeconds);
        view->startAnimating();
        return view;
    }

    // The painted pixels against the same screen drawn whole now.
    void expectAsDrawnWhole(const char* where) {
        const PixelBuffer whole = Renderer::renderScreen(kScale);
        ASSERT_EQ(whole.bytes.size(), pixels.bytes.size()) << where;
        EXPECT_TRUE(whole.bytes == pixels.bytes) << where;
    }

    PixelRect screen() const { return {0, 0, 640, 1136}; }

    std::shared_ptr<Window> window;
    ScreenPainter painter;
    PixelBuffer pixels;
};

TEST_F(ScreenPainterTest, NothingIsDrawnWhileNothingChanges) {
    EXPECT_EQ(painter.paint(kScale, pixels), screen()) << "the first frame is drawn whole";
    runFor(1);
    EXPECT_TRUE(painter.paint(kScale, pixels).isEmpty());
    window->subviews().front()->setBackgroundColor(Color::rgba(1, 0, 0));
    EXPECT_EQ(painter.paint(kScale, pixels), screen()) << "a change of a layer draws the screen again";
    expectAsDrawnWhole("after the change");
    EXPECT_TRUE(painter.paint(kScale, pixels).isEmpty());
    painter.invalidate();
    EXPECT_EQ(painter.paint(kScale, pixels), screen()) << "lost pixels are drawn whole";
}

// An animation runs on a view nobody can see: no pixel is drawn for it. The
// last row is the control: the same animation in sight is drawn.
TEST_F(ScreenPainterTest, AnAnimationNobodyCanSeeDrawsNothing) {
    const struct {
        const char* name;
        std::function<void(Window&, const std::shared_ptr<ImageView>&)> place;
        bool seen;
    } rows[] = {
        {"hidden",
         [](Window& w, const auto& v) {
             w.addSubview(v);
             v->setHidden(true);
         },
         false},
        {"under a hidden view",
         [](Window& w, const auto& v) {
             auto parent = View::make<View>(Rect(0, 0, 320, 568));
             parent->addSubview(v);
             parent->setHidden(true);
             w.addSubview(parent);
         },
         false},
        {"transparent",
         [](Window& w, const auto& v) {
             w.addSubview(v);
             v->setAlpha(0);
         },
         false},
        {"moved off the screen",
         [](Window& w, const auto& v) {
             w.addSubview(v);
             v->setTransform(AffineTransform::translation(400, 0));
         },
         false},
        {"in no window", [](Window&, const auto&) {}, false},
        {"in sight", [](Window& w, const auto& v) { w.addSubview(v); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto view = flipBook({200, 300, 20, 20});
        row.place(*window, view);
        ASSERT_TRUE(view->isAnimating());
        painter.invalidate();
        painter.paint(kScale, pixels);
        runFor(kFrameSeconds / 2); // halfway into a picture: no step lands on a change of picture
        EXPECT_TRUE(painter.paint(kScale, pixels).isEmpty());
        for (int frame = 0; frame < 4; ++frame) {
            runFor(kFrameSeconds);
            EXPECT_EQ(!painter.paint(kScale, pixels).isEmpty(), row.seen) << "frame " << frame;
        }
        View* parent = view->superview();
        if (parent && parent != window.get()) parent->removeFromSuperview();
        view->removeFromSuperview();
    }
}

// A view sliding across the screen: each frame draws again the pixels it
// left and those it reached, a small part of the screen, and the picture is
// the one drawn whole.
TEST_F(ScreenPainterTest, AMovingViewIsDrawnAgainWhereItWasAndWhereItIs) {
    auto sliding = View::make<View>(Rect(100, 400, 20, 20));
    sliding->setBackgroundColor(Color::rgba(0, 0.5, 0));
    window->addSubview(sliding);
    sliding->layer().addAnimation(BasicAnimation::make(LayerProperty::Position, Point{60, 410}, Point{260, 410}, 1));
    painter.paint(kScale, pixels);
    for (int frame = 1; frame <= 5; ++frame) {
        SCOPED_TRACE(frame);
        const double before = sliding->layer().presentation().position.x;
        runFor(0.1);
        const double after = sliding->layer().presentation().position.x;
        const PixelRect region = painter.paint(kScale, pixels);
        ASSERT_FALSE(region.isEmpty());
        // The square's left edge then to its right edge now, in pixels, with a
        // little room for smoothed edges; its height alone.
        EXPECT_LE(region.x, int((before - 10) * kScale));
        EXPECT_GE(region.x + region.width, int((after + 10) * kScale));
        EXPECT_LE(region.width, int((after - before + 20 + 4) * kScale));
        EXPECT_LE(region.height, int((20 + 4) * kScale));
        expectAsDrawnWhole("while sliding");
    }
}

// Adding an animation and its end change no model: the layer's pixels alone
// are drawn again when it starts to move and when it comes back to rest.
TEST_F(ScreenPainterTest, AnAnimationStartingAndEndingDrawsOnlyItsLayer) {
    auto view = View::make<View>(Rect(200, 300, 20, 20));
    view->setBackgroundColor(Color::rgba(1, 0, 0));
    window->addSubview(view);
    painter.paint(kScale, pixels);
    EXPECT_TRUE(painter.paint(kScale, pixels).isEmpty());
    view->layer().addAnimation(BasicAnimation::make(LayerProperty::Opacity, 0.2, 0.2, 0.5));
    const PixelRect started = painter.paint(kScale, pixels);
    EXPECT_FALSE(started.isEmpty());
    EXPECT_LE(started.width, int((20 + 4) * kScale));
    expectAsDrawnWhole("once it started");
    runFor(0.25);
    EXPECT_TRUE(painter.paint(kScale, pixels).isEmpty()) << "the same look all along";
    runFor(0.5);
    ASSERT_FALSE(view->layer().hasAnimations());
    const PixelRect ended = painter.paint(kScale, pixels);
    EXPECT_FALSE(ended.isEmpty());
    EXPECT_LE(ended.height, int((20 + 4) * kScale));
    expectAsDrawnWhole("once it ended");
    EXPECT_TRUE(painter.paint(kScale, pixels).isEmpty());
}

// A flip-book changes its picture only at its frames: between them nothing
// is drawn; at each, its own pixels alone.
TEST_F(ScreenPainterTest, AFlipBookIsDrawnAgainOnlyWhenItsPictureChanges) {
    auto view = flipBook({200, 300, 20, 20});
    window->addSubview(view);
    painter.paint(kScale, pixels);
    // Halfway into the first picture, then a whole picture on (halfway into
    // the next) and a tenth of one (still in it), so that no step lands on
    // the moment a picture changes.
    runFor(kFrameSeconds / 2);
    EXPECT_TRUE(painter.paint(kScale, pixels).isEmpty()) << "within the first picture";
    for (int frame = 1; frame <= 4; ++frame) {
        SCOPED_TRACE(frame);
        runFor(kFrameSeconds);
        const PixelRect region = painter.paint(kScale, pixels);
        EXPECT_FALSE(region.isEmpty());
        EXPECT_LE(region.width, int((20 + 4) * kScale));
        EXPECT_LE(region.height, int((20 + 4) * kScale));
        expectAsDrawnWhole("after a new picture");
        runFor(kFrameSeconds / 10);
        EXPECT_TRUE(painter.paint(kScale, pixels).isEmpty()) << "within a picture";
    }
}

} // namespace
