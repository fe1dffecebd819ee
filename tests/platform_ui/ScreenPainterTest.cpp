// The screen drawn frame after frame: nothing drawn while nothing moves, no
// pixel for an animation nobody can see, and only the pixels an animation or
// a change of a layer's look changes drawn again, which then match a picture
// drawn whole; and pictures drawn at a scale drawn from a copy made once.

#include "UiTestSupport.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/detail/ScaledCopies.h"
#include "platform/ui/detail/ScreenDamage.h"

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

    // Whether a drawn region is not empty and within the pixels of a rectangle of
    // points, with room for smoothed edges.
    static bool within(const PixelRect& region, const Rect& points) {
        const Rect room = points.insetBy(-3, -3);
        return !region.isEmpty() && region.x >= room.minX() * kScale && region.y >= room.minY() * kScale &&
               region.x + region.width <= room.maxX() * kScale && region.y + region.height <= room.maxY() * kScale;
    }

    std::shared_ptr<Window> window;
    ScreenPainter painter;
    PixelBuffer pixels;
};

TEST_F(ScreenPainterTest, NothingIsDrawnWhileNothingChanges) {
    EXPECT_EQ(painter.paint(kScale, pixels), screen()) << "the first frame is drawn whole";
    runFor(1);
    EXPECT_TRUE(painter.paint(kScale, pixels).isEmpty());
    window->subviews().front()->setBackgroundColor(Color::rgba(1, 0, 0));
    EXPECT_TRUE(within(painter.paint(kScale, pixels), {20, 20, 100, 40})) << "a change of a look draws its layer alone";
    expectAsDrawnWhole("after the change");
    EXPECT_TRUE(painter.paint(kScale, pixels).isEmpty());
    window->addSubview(View::make<View>(Rect(200, 300, 20, 20)));
    EXPECT_EQ(painter.paint(kScale, pixels), screen()) << "a change of the tree draws the screen again";
    expectAsDrawnWhole("after the tree changed");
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

// A block animation sets the model values at once and animates from the old
// ones (a pulsing button): the change, each frame and the end draw again the
// view's pixels alone, where it was and where it is, never the window.
TEST_F(ScreenPainterTest, AnAnimationBlockDrawsItsViewAlone) {
    auto button = View::make<View>(Rect(140, 400, 40, 30));
    button->setBackgroundColor(Color::rgba(0.8, 0.2, 0));
    window->addSubview(button);
    painter.paint(kScale, pixels);
    const Rect grown{140 - 4, 400 - 3, 48, 36}; // the button scaled by 1.2 about its centre
    for (const double scale : {1.2, 1.0, 1.2, 1.0}) {
        SCOPED_TRACE(scale);
        View::animate(0.2, [&] { button->setTransform(AffineTransform::scale(scale)); });
        EXPECT_TRUE(within(painter.paint(kScale, pixels), grown)) << "the change of the model";
        expectAsDrawnWhole("once the block ran");
        for (int frame = 0; frame < 3; ++frame) {
            runFor(0.05);
            EXPECT_TRUE(within(painter.paint(kScale, pixels), grown)) << "frame " << frame;
            expectAsDrawnWhole("while it moves");
        }
        runFor(0.1);
        ASSERT_FALSE(button->layer().hasAnimations());
        const PixelRect ended = painter.paint(kScale, pixels);
        EXPECT_TRUE(ended.isEmpty() || within(ended, grown));
        expectAsDrawnWhole("once it ended");
        EXPECT_TRUE(painter.paint(kScale, pixels).isEmpty());
    }
}

// Changes of looks are kept for a painter up to a bound; a painter that fell
// further behind draws the whole screen.
TEST_F(ScreenPainterTest, TooManyChangesBetweenTwoFramesDrawTheScreenWhole) {
    constexpr size_t kKept = detail::ScreenDamage::kKept;
    std::vector<ViewPtr> views;
    for (size_t i = 0; i < kKept + 1; ++i) {
        views.push_back(View::make<View>(Rect(double(i % 16) * 20, 100 + double(i / 16) * 20, 10, 10)));
        window->addSubview(views.back());
    }
    const struct {
        size_t changed;
        bool whole;
    } rows[] = {{kKept - 1, false}, {kKept, false}, {kKept + 1, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.changed);
        painter.paint(kScale, pixels);
        const Color colour = Color::rgba(0, double(row.changed % 2), 1);
        for (size_t i = 0; i < row.changed; ++i) {
            views[i]->setBackgroundColor(colour);
            views[i]->layer().setCornerRadius(double(row.changed % 2) + 2); // the same layer again counts once
        }
        const PixelRect region = painter.paint(kScale, pixels);
        EXPECT_EQ(region == screen(), row.whole);
        EXPECT_FALSE(region.isEmpty());
        expectAsDrawnWhole("after the changes");
    }
}

// A picture under a scaled view is drawn from a copy at the drawn size, made
// once and drawn again frame after frame; the copy goes with the picture.
TEST_F(ScreenPainterTest, APictureDrawnAtAScaleIsCopiedOnceAndGoesWithThePicture) {
    auto picture = solidImage(40, 40, 0xff00c000);
    auto container = View::make<View>(Rect(100, 100, 100, 100));
    container->setTransform(AffineTransform::scale(0.75));
    auto view = View::make<ImageView>(Rect(10, 10, 40, 40));
    view->setImage(picture);
    container->addSubview(view);
    window->addSubview(container);
    painter.paint(kScale, pixels);
    ASSERT_EQ(picture->scaledCopies().count(), 1u);
    const detail::PixelMapping drawn{0.75 * kScale, 0, 0, 0.75 * kScale};
    const std::weak_ptr<const detail::ScaledCopy> copy = picture->scaledCopies().get(*picture, drawn);
    ASSERT_FALSE(copy.expired());
    EXPECT_EQ(copy.lock()->pixels.width, 60);
    // Drawn again where the blinking square beside it changes: the same copy.
    auto blinking = View::make<View>(Rect(110, 110, 10, 10));
    container->addSubview(blinking);
    painter.paint(kScale, pixels);
    blinking->setBackgroundColor(Color::rgba(1, 0, 0));
    EXPECT_FALSE(painter.paint(kScale, pixels).isEmpty());
    EXPECT_EQ(picture->scaledCopies().get(*picture, drawn), copy.lock());
    EXPECT_EQ(picture->scaledCopies().count(), 1u);
    expectAsDrawnWhole("from the copy");
    const Point centre = container->convertPointTo(view->center(), window.get());
    EXPECT_NEAR(Renderer::pixel(pixels, int(centre.x * kScale), int(centre.y * kScale)).green, 192 / 255.0, 1e-9);
    view->removeFromSuperview();
    view.reset();
    picture.reset();
    painter.paint(kScale, pixels);
    EXPECT_TRUE(copy.expired()) << "the copy outlived its picture";
}

// A picture asked for at ever new sizes (a scale animation) keeps the copies
// of the last few alone: one under the bound, at it and one over.
TEST_F(ScreenPainterTest, APictureKeepsItsLastFewCopies) {
    constexpr size_t kKept = detail::ScaledCopies::kKept;
    for (const size_t sizes : {kKept - 1, kKept, kKept + 1}) {
        SCOPED_TRACE(sizes);
        const auto picture = solidImage(20, 20, 0xff0000ff);
        std::vector<std::shared_ptr<const detail::ScaledCopy>> made;
        for (size_t i = 0; i < sizes; ++i) {
            const double scale = 1.5 + double(i) / 10;
            made.push_back(picture->scaledCopies().get(*picture, {scale, 0, 0, scale}));
            ASSERT_TRUE(made.back());
        }
        EXPECT_EQ(picture->scaledCopies().count(), std::min(sizes, kKept));
        // The newest is kept, the oldest dropped once past the bound.
        EXPECT_EQ(picture->scaledCopies().get(*picture, {1.5 + double(sizes - 1) / 10, 0, 0, 1.5 + double(sizes - 1) / 10}),
                  made.back());
        EXPECT_EQ(picture->scaledCopies().get(*picture, {1.5, 0, 0, 1.5}) == made.front(), sizes <= kKept);
    }
    const auto picture = solidImage(20, 20, 0xff0000ff);
    EXPECT_FALSE(picture->scaledCopies().get(*picture, {0, 0, 0, 0})) << "nothing to see";
    EXPECT_FALSE(picture->scaledCopies().get(*picture, {300, 0, 0, 300})) << "larger than the bound";
}

} // namespace
