// Hit testing and the delivery of touches.

#include "UiTestSupport.h"

#include "platform/ui/View.h"

using namespace platform::ui;

namespace {

// Records the touches it is given.
class RecordingView : public View {
public:
    using View::View;
    // One entry per call, the phase then the first touch's place in this view's own coordinates,
    // such as "began 50,50".
    std::vector<std::string> events;
    // True keeps the touches here. False still records them, then lets View's own handler pass
    // them up to the superview.
    bool handles = true;
    void touchesBegan(const TouchSet& t, const Event& e) override {
        if (record("began", t)) View::touchesBegan(t, e);
    }
    void touchesMoved(const TouchSet& t, const Event& e) override {
        if (record("moved", t)) View::touchesMoved(t, e);
    }
    void touchesEnded(const TouchSet& t, const Event& e) override {
        if (record("ended", t)) View::touchesEnded(t, e);
    }
    void touchesCancelled(const TouchSet& t, const Event& e) override {
        if (record("cancelled", t)) View::touchesCancelled(t, e);
    }

private:
    // Returns whether to pass the touches on.
    bool record(const std::string& name, const TouchSet& touches) {
        // Only the first touch of the set is written down, so the set must not be empty. The casts
        // drop fractions, which keeps the strings easy to compare.
        const Point p = touches.front()->locationInView(this);
        events.push_back(name + " " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
        return !handles;
    }
};

// Lets touches through wherever it has no subview of its own under them.
class PassThroughView : public View {
public:
    using View::View;
    // Asks View for the usual answer and turns only "this view itself" into null, so the search
    // goes on to the views behind. A subview that was hit is returned unchanged.
    View* hitTest(Point point, const Event* event) override {
        View* hit = View::hitTest(point, event);
        return hit == this ? nullptr : hit;
    }
};

class HitTestingTest : public uitest::UiTest {
protected:
    std::shared_ptr<Window> window = makeWindow();
    std::shared_ptr<RecordingView> back = View::make<RecordingView>(Rect(0, 0, 200, 200));
    std::shared_ptr<RecordingView> front = View::make<RecordingView>(Rect(100, 100, 100, 100));

    void SetUp() override {
        UiTest::SetUp();
        window->addSubview(back);
        // Added after `back`, so it lies on top. It covers the lower right quarter of `back`, and
        // (150, 150) is inside both.
        window->addSubview(front);
    }
    View* hit(Point p) { return window->hitTest(p, nullptr); }
};

TEST_F(HitTestingTest, FrontMostVisibleInteractiveViewIsHit) {
    EXPECT_EQ(hit({150, 150}), front.get());
    EXPECT_EQ(hit({50, 50}), back.get());
    EXPECT_EQ(hit({250, 250}), window.get());

    // Each row undoes its change, so the next one starts with `front` taking touches again.
    const struct {
        const char* change;
        std::function<void(View&)> apply, undo;
    } passes[] = {
        {"hidden", [](View& v) { v.setHidden(true); }, [](View& v) { v.setHidden(false); }},
        {"no interaction", [](View& v) { v.setUserInteractionEnabled(false); }, [](View& v) { v.setUserInteractionEnabled(true); }},
        {"transparent", [](View& v) { v.setAlpha(0); }, [](View& v) { v.setAlpha(1); }},
    };
    for (const auto& pass : passes) {
        pass.apply(*front);
        EXPECT_EQ(hit({150, 150}), back.get()) << pass.change;
        pass.undo(*front);
    }
    // A view that takes no touches hides its subviews from touches too.
    auto child = View::make(Rect(0, 0, 10, 10));
    front->addSubview(child);
    // The child sits at the corner of `front`, so it covers 100…110 in the window.
    EXPECT_EQ(hit({105, 105}), child.get());
    front->setUserInteractionEnabled(false);
    EXPECT_EQ(hit({105, 105}), back.get());
}

TEST_F(HitTestingTest, TransformsMoveWhereAViewIsHit) {
    // Scaled to half about its centre: 125…175.
    front->setTransform(AffineTransform::scale(0.5));
    // Inside the untransformed frame of `front` but outside the scaled one, so the touch falls to
    // `back`.
    EXPECT_EQ(hit({110, 110}), back.get());
    EXPECT_EQ(hit({130, 130}), front.get());
    // A long thin view rotated a quarter turn stands upright.
    auto bar = View::make<RecordingView>(Rect(0, 290, 200, 20));
    window->addSubview(bar);
    // The centre (100, 300) stays put, so the bar now covers 90…110 across and 200…400 down. That
    // takes in (100, 220) and leaves out (20, 300), which its untransformed frame held.
    bar->setTransform(AffineTransform::rotation(M_PI / 2));
    EXPECT_EQ(hit({100, 220}), bar.get());
    EXPECT_EQ(hit({20, 300}), window.get());
    // 90 above the centre in the window is 90 left of it along the bar: 100 - 90 = 10 across, and
    // 10 down, the middle of its thickness.
    Application::shared().sendTouch(1, TouchPhase::Began, {100, 210});
    ASSERT_EQ(bar->events.size(), 1u);
    EXPECT_EQ(bar->events[0], "began 10,10") << "the touch in the rotated view's own coordinates";
}

TEST_F(HitTestingTest, PassThroughOverrideLetsTouchesReachViewsBehind) {
    auto overlay = View::make<PassThroughView>(Rect(0, 0, 320, 568));
    auto button = View::make<RecordingView>(Rect(10, 10, 30, 30));
    overlay->addSubview(button);
    window->addSubview(overlay);
    // The overlay covers this point but its button, at 10…40, does not.
    EXPECT_EQ(hit({150, 150}), front.get());
    EXPECT_EQ(hit({20, 20}), button.get());
}

TEST_F(HitTestingTest, TouchesReachTheViewAndUnhandledOnesItsSuperview) {
    auto& application = Application::shared();
    application.sendTouch(1, TouchPhase::Began, {150, 150});
    application.sendTouch(1, TouchPhase::Moved, {160, 150});
    // Far outside `front`, whose origin at (100, 100) makes this 300,50 in its coordinates.
    application.sendTouch(1, TouchPhase::Ended, {400, 150});
    EXPECT_EQ(front->events, (std::vector<std::string>{"began 50,50", "moved 60,50", "ended 300,50"}))
        << "a touch stays with the view it began in";

    auto child = View::make<RecordingView>(Rect(0, 0, 50, 50));
    child->handles = false;
    back->addSubview(child);
    back->events.clear();
    tapAt({10, 10});
    EXPECT_EQ(child->events.size(), 2u);
    // The child shares its superview's origin, so both see the tap at 10,10.
    EXPECT_EQ(back->events, (std::vector<std::string>{"began 10,10", "ended 10,10"}));
}

TEST_F(HitTestingTest, AnimatedViewsTakeTouchesOnlyWhenAllowed) {
    View::animate(1.0, [&] { front->setAlpha(0.5); });
    EXPECT_EQ(hit({150, 150}), back.get());
    // Outlasts the one-second fade, so the next check depends on the second animation alone.
    runFor(1.1);
    View::animate(1.0, 0, AnimationOptions::AllowUserInteraction, [&] { front->setAlpha(1); });
    EXPECT_EQ(hit({150, 150}), front.get());
}

TEST_F(HitTestingTest, FrontWindowGetsTheTouch) {
    auto alertLevel = std::make_shared<Window>(Rect(0, 0, 100, 100));
    alertLevel->setWindowLevel(Window::kLevelAlert);
    auto onTop = View::make<RecordingView>(Rect(0, 0, 100, 100));
    alertLevel->addSubview(onTop);
    Application::shared().addWindow(alertLevel);
    tapAt({50, 50});
    EXPECT_EQ(onTop->events.size(), 2u);
    EXPECT_TRUE(back->events.empty());
    alertLevel->close();
    tapAt({50, 50});
    // Exactly the second tap's two events, as the first tap left `back` with none.
    EXPECT_EQ(back->events.size(), 2u);
}

TEST_F(HitTestingTest, EndEditingAndConversions) {
    EXPECT_EQ(front->convertPointTo({0, 0}, nullptr), (Point{100, 100}));
    // Both points lie outside the views' bounds: conversion only shifts by the origins, 150 + 100
    // and 160 + 100, and does not clip.
    EXPECT_EQ(back->convertPointFrom({150, 160}, front.get()), (Point{250, 260}));
    EXPECT_TRUE(window->endEditing(false));
}

} // namespace
