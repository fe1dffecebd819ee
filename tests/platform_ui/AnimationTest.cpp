// Block and layer animations on the virtual clock.

#include "UiTestSupport.h"

#include "platform/ui/ShapeLayer.h"
#include "platform/ui/Transaction.h"
#include "platform/ui/View.h"

#include <cmath>

using namespace platform::ui;

namespace {

// The cubic Bézier pacing curve sampled directly (independent of the solver).
double bezierAt(double x1, double y1, double x2, double y2, double x) {
    // Walks the curve parameter t in 200001 steps and keeps the y of the point whose x lies
    // closest to the one asked for. The end points are fixed at (0, 0) and (1, 1), so the first
    // adds nothing and the last adds the bare cube of t. With control x values between 0 and 1,
    // neighbouring samples are at most 0.000015 apart in x, far finer than the tolerance of 0.002
    // used below.
    double best = 0, bestDistance = 1e9;
    for (int i = 0; i <= 200000; ++i) {
        const double t = i / 200000.0, u = 1 - t;
        const double bx = 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t;
        if (std::fabs(bx - x) < bestDistance) {
            bestDistance = std::fabs(bx - x);
            best = 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t;
        }
    }
    return best;
}

class AnimationTest : public uitest::UiTest {
protected:
    std::shared_ptr<View> view = View::make(Rect(0, 0, 100, 100));
    // Reads what is drawn at the current virtual time. The alpha of the view itself is the model
    // value, which jumps to its target as soon as an animation block runs.
    double shownAlpha() const { return view->layer().presentation().opacity; }
};

// The control points in the table are the expected shape of each named curve. With (0, 0) and (1,
// 1) as control points x and y are the same polynomial, so the linear case expects the instant
// itself.
TEST_F(AnimationTest, CurvesPaceTheValueAtChosenInstants) {
    struct Case {
        AnimationOptions curve;
        double x1, y1, x2, y2;
    } cases[] = {
        {AnimationOptions::CurveLinear, 0, 0, 1, 1},
        {AnimationOptions::CurveEaseIn, 0.42, 0, 1, 1},
        {AnimationOptions::CurveEaseOut, 0, 0, 0.58, 1},
        {AnimationOptions::CurveEaseInOut, 0.42, 0, 0.58, 1},
    };
    for (const auto& c : cases) {
        // The view is shared by all four cases, so each one starts without animations and at alpha
        // 0. This set happens outside a block and therefore takes effect at once.
        view->layer().removeAllAnimations();
        view->setAlpha(0);
        View::animate(1.0, 0, c.curve, [&] { view->setAlpha(1); });
        EXPECT_EQ(view->alpha(), 1) << "the model changes at once";
        double elapsed = 0;
        for (double instant : {0.25, 0.5, 0.75}) {
            // The clock only moves forward by a given amount, so the time already spent is
            // subtracted: the steps are 0.25 each, not 0.25, 0.5 and 0.75.
            runFor(instant - elapsed);
            elapsed = instant;
            EXPECT_NEAR(shownAlpha(), bezierAt(c.x1, c.y1, c.x2, c.y2, instant), 2e-3)
                << "curve " << static_cast<int>(c.curve) << " at " << instant;
        }
        // From 0.75 this runs to 1.25, past the end at 1, where the finished animation must have
        // been removed and the model value shows.
        runFor(0.5);
        EXPECT_FALSE(view->layer().hasAnimations());
        EXPECT_EQ(shownAlpha(), 1);
    }
}

TEST_F(AnimationTest, AutoreverseWithARepeatCountSetInsideTheBlock) {
    view->setAlpha(0);
    std::vector<bool> completions;
    View::animate(1.0, 0, AnimationOptions::CurveLinear | AnimationOptions::Autoreverse | AnimationOptions::Repeat,
                  [&] {
                      // The count takes the place of the endless repeat that the option alone
                      // would give, so the run ends after two cycles.
                      View::setAnimationRepeatCount(2);
                      view->setAlpha(1);
                  },
                  [&](bool finished) { completions.push_back(finished); });
    // One cycle is a second forwards and a second back. At 1.25 the value has come back by a
    // quarter, to 0.75; 2.5 is half-way up in the second cycle and 3.5 half-way down, both 0.5.
    // The whole run lasts 4 seconds.
    const struct {
        double at, alpha;
    } table[] = {{0.5, 0.5}, {1.25, 0.75}, {1.75, 0.25}, {2.5, 0.5}, {3.5, 0.5}};
    double elapsed = 0;
    for (const auto& row : table) {
        runFor(row.at - elapsed);
        elapsed = row.at;
        EXPECT_NEAR(shownAlpha(), row.alpha, 1e-6) << "at " << row.at;
    }
    EXPECT_TRUE(completions.empty());
    // Moves the clock from 3.5 to 4.1, just past the end, where the single completion is due.
    runFor(0.6);
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_EQ(shownAlpha(), 1) << "after the run the model value shows";
}

// The fade runs from 0.5 to 1.5 seconds. At 0.25 the old value is still drawn although the model
// already holds 1; at 1.0 the fade is half done, 0.2 + 0.8 * 0.5 = 0.6. The last two steps stop at
// 1.49 and 1.51, either side of the end.
TEST_F(AnimationTest, DelayShowsTheOldValueUntilTheStart) {
    view->setAlpha(0.2);
    bool done = false;
    View::animate(1.0, 0.5, AnimationOptions::CurveLinear, [&] { view->setAlpha(1); }, [&](bool) { done = true; });
    runFor(0.25);
    EXPECT_NEAR(shownAlpha(), 0.2, 1e-9);
    runFor(0.75);
    EXPECT_NEAR(shownAlpha(), 0.6, 1e-6);
    runFor(0.49);
    EXPECT_FALSE(done);
    runFor(0.02);
    EXPECT_TRUE(done);
}

TEST_F(AnimationTest, ReplacedAnimationCompletesWithNo) {
    std::vector<std::string> order;
    View::animate(1.0, 0, AnimationOptions::CurveLinear, [&] { view->setAlpha(0); },
                  [&](bool finished) { order.push_back(finished ? "first yes" : "first no"); });
    runFor(0.5);
    EXPECT_NEAR(shownAlpha(), 0.5, 1e-6);
    // Animating the same property again takes the place of the running fade, whose completion then
    // receives false. The new one starts from the drawn 0.5, not from the model value 0, so half a
    // second later it stands at 0.5 + 0.5 * 0.5 = 0.75.
    View::animate(1.0, 0, AnimationOptions::CurveLinear | AnimationOptions::BeginFromCurrentState,
                  [&] { view->setAlpha(1); }, [&](bool finished) { order.push_back(finished ? "second yes" : "second no"); });
    EXPECT_NEAR(shownAlpha(), 0.5, 1e-6) << "begins from what is drawn";
    runFor(0.5);
    EXPECT_NEAR(shownAlpha(), 0.75, 1e-6);
    runFor(0.6);
    // The order matters as well as the flags: the replaced animation reports before the one that
    // replaced it finishes.
    EXPECT_EQ(order, (std::vector<std::string>{"first no", "second yes"}));
}

TEST_F(AnimationTest, ForeverRepeatingAnimationCompletesOnlyWhenRemoved) {
    std::vector<bool> completions;
    View::animate(0.6, 0, AnimationOptions::Repeat | AnimationOptions::Autoreverse | AnimationOptions::AllowUserInteraction,
                  [&] { view->setTransform(AffineTransform::scale(1.15)); },
                  [&](bool finished) { completions.push_back(finished); });
    // An hour holds 3000 cycles of 1.2 seconds, and none of them may be taken for the end.
    runFor(3600);
    EXPECT_TRUE(completions.empty());
    EXPECT_TRUE(view->layer().hasAnimations());
    view->layer().removeAllAnimations();
    // No time passes here; the call gives the completion its chance to arrive. Removal counts as
    // not finished, hence false.
    runFor(0);
    EXPECT_EQ(completions, std::vector<bool>{false});
}

TEST_F(AnimationTest, ABlockThatChangesNothingStillCompletes) {
    int calls = 0;
    // The block changes nothing, so no animation exists that could end after 0.3 seconds. The
    // completion still comes, without waiting for that duration, but only on the next turn and not
    // from inside the call. Adding the flag counts only completions that report true.
    View::animate(0.3, [] {}, [&](bool finished) { calls += finished; });
    EXPECT_EQ(calls, 0) << "never inside the call";
    runFor(0);
    EXPECT_EQ(calls, 1);
}

TEST_F(AnimationTest, ChainedStagesStartWhenThePreviousEnds) {
    // Three stages from completions: the intro's elastic entrance.
    view->setTransform(AffineTransform::translation(0, 100));
    bool done = false;
    // Each stage is started by the completion of the one before, at 0.3 and 0.4 seconds. A stage
    // has to begin at the very instant the previous one ended: if the hand-over lost time, the
    // checks at 0.4 and 0.5 would miss 10 and 0 by more than their tolerance.
    View::animate(0.3, 0, AnimationOptions::CurveEaseIn, [&] { view->setTransform({}); }, [&](bool) {
        View::animate(0.1, 0, AnimationOptions::CurveEaseOut, [&] { view->setTransform(AffineTransform::translation(0, 10)); },
                      [&](bool) {
                          View::animate(0.1, 0, AnimationOptions::CurveEaseIn, [&] { view->setTransform({}); },
                                        [&](bool) { done = true; });
                      });
    });
    runFor(0.3);
    EXPECT_NEAR(view->layer().presentation().transform.ty, 0, 1e-6);
    runFor(0.1);
    EXPECT_NEAR(view->layer().presentation().transform.ty, 10, 1e-6);
    runFor(0.1);
    EXPECT_NEAR(view->layer().presentation().transform.ty, 0, 1e-6);
    // The value is already back at 0 at 0.5 seconds; the small extra step lets the last completion
    // arrive.
    runFor(0.001);
    EXPECT_TRUE(done);
}

// Counts starts and notes each stop together with the id that the test attached to the animation,
// which shows that custom values are still readable when the delegate is called.
struct RecordingAnimationDelegate : AnimationDelegate {
    std::vector<std::pair<std::string, bool>> stops;
    int starts = 0;
    void animationDidStart(const Animation&) override { ++starts; }
    void animationDidStop(const Animation& animation, bool finished) override {
        stops.emplace_back(animation.value("id").stringOr(), finished);
    }
};

TEST_F(AnimationTest, KeyframeContentsPlayTheFramesInOrder) {
    std::vector<ImagePtr> frames;
    // Each frame is an image object of its own, so comparing pointers tells which one is shown.
    for (int i = 0; i < 8; ++i) frames.push_back(solidImage(2, 2, 0xff000000u | uint32_t(i), "frame" + std::to_string(i)));
    auto layer = Layer::make();
    auto animation = KeyframeAnimation::make(LayerProperty::Contents, {frames.begin(), frames.end()}, 1.0);
    auto delegate = std::make_shared<RecordingAnimationDelegate>();
    animation->delegate = delegate;
    animation->setValue("id", "lights");
    layer->addAnimation(animation, "frames");
    // Eight frames share one second, so each holds for 0.125. At 0.13 the second one has just
    // begun, 0.51 / 0.125 = 4.08 gives frame 4, and 0.99 is still the last frame. Pictures are
    // switched, not blended.
    const struct {
        double at;
        int frame;
    } table[] = {{0.06, 0}, {0.13, 1}, {0.51, 4}, {0.99, 7}};
    double elapsed = 0;
    for (const auto& row : table) {
        runFor(row.at - elapsed);
        elapsed = row.at;
        EXPECT_EQ(layer->presentation().contents, frames[size_t(row.frame)]) << "at " << row.at;
    }
    // Now at 1.01, past the end. The layer was given no contents of its own, so the model shows
    // null.
    runFor(0.02);
    EXPECT_EQ(layer->presentation().contents, nullptr) << "one play, then the model's contents";
    EXPECT_EQ(delegate->starts, 1);
    EXPECT_EQ(delegate->stops, (std::vector<std::pair<std::string, bool>>{{"lights", true}}));
}

// Half-way through, strokeStart is 0.015 + 0.5 * 0.5 = 0.265 and strokeEnd is 0.485 + 0.5 * 0.5 =
// 0.735.
TEST_F(AnimationTest, GroupChildrenAndFillMode) {
    auto shape = ShapeLayer::make();
    auto group = AnimationGroup::make({BasicAnimation::make(LayerProperty::StrokeStart, 0.015, 0.515, 1.0),
                                       BasicAnimation::make(LayerProperty::StrokeEnd, 0.485, 0.985, 1.0)},
                                      1.0);
    // Staying attached and filling are separate settings: this one keeps the animation on the
    // layer after its end, while the fill mode decides whether its last value is still shown. The
    // two animations added further down tell them apart.
    group->removedOnCompletion = false;
    group->fillMode = FillMode::Forwards;
    shape->addAnimation(group, "progress");
    runFor(0.5);
    EXPECT_NEAR(shape->presentation().strokeStart, 0.265, 1e-6);
    EXPECT_NEAR(shape->presentation().strokeEnd, 0.735, 1e-6);
    runFor(1.0);
    // The group holds its end; its children (not filling) show the model values.
    EXPECT_TRUE(shape->animationForKey("progress"));
    EXPECT_EQ(shape->presentation().strokeEnd, 1);

    auto held = BasicAnimation::make(LayerProperty::StrokeEnd, 0.0, 0.5, 1.0);
    held->removedOnCompletion = false;
    held->fillMode = FillMode::Forwards;
    shape->addAnimation(held, "held");
    // Kept on the layer like the one before but without a fill mode, so after its end the model
    // opacity of 1 shows and not its final 0.5.
    auto dropped = BasicAnimation::make(LayerProperty::Opacity, 0.0, 0.5, 1.0);
    dropped->removedOnCompletion = false;
    shape->addAnimation(dropped, "dropped");
    runFor(2.0);
    EXPECT_NEAR(shape->presentation().strokeEnd, 0.5, 1e-9) << "forward fill keeps the last value";
    EXPECT_EQ(shape->presentation().opacity, 1) << "without a fill the model shows after the end";
    EXPECT_EQ(shape->model().strokeEnd, 1);
}

// A cycle lasts one second, or two when it reverses, and a repeat count of 0 plays once. With
// reversing and 1.25 the run is 2.5 seconds long and stops half a second into the second cycle, at
// 0.2 + 0.6 * 0.5 = 0.5. The held value is thus the one at the point where the run stops, not
// simply the target.
TEST_F(AnimationTest, AnAnimationHeldAfterItsEndShowsWhereItEnded) {
    // From 0.2 to 0.8 over a second, kept and held after its end.
    const struct {
        bool autoreverses;
        float repeatCount;
        double held;
    } cases[] = {
        {false, 0, 0.8},   // once forwards: the end
        {true, 0, 0.2},    // there and back: the start again
        {true, 2, 0.2},    // twice there and back
        {true, 0.5, 0.8},  // half a cycle that comes back: at the far end
        {true, 1.5, 0.8},
        {true, 1.25, 0.5}, // a quarter of one: half-way there
        {false, 2.5, 0.5}, // half of a third run
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.autoreverses ? "autoreversing, " : "") + "repeat " + std::to_string(c.repeatCount));
        auto layer = Layer::make();
        auto animation = BasicAnimation::make(LayerProperty::Opacity, 0.2, 0.8, 1.0);
        animation->autoreverses = c.autoreverses;
        animation->repeatCount = c.repeatCount;
        animation->removedOnCompletion = false;
        animation->fillMode = FillMode::Forwards;
        layer->addAnimation(animation, "fade");
        // The cases run for different lengths, so the wait is taken from the animation itself,
        // plus a second to be well past its end.
        runFor(animation->activeDuration() + 1);
        EXPECT_NEAR(layer->presentation().opacity, c.held, 1e-9);
        EXPECT_TRUE(layer->animationForKey("fade")) << "kept after its end";
    }
}

TEST_F(AnimationTest, RepeatingRotationKeepsTurning) {
    auto mask = Layer::make();
    auto spin = BasicAnimation::make(LayerProperty::TransformRotation, 0.0, 2 * M_PI, 1.0);
    spin->repeatCount = Animation::kRepeatForever;
    mask->addAnimation(spin, "rotate");
    runFor(10.25);
    // Ten whole turns leave no trace in the angle, and the remaining quarter turn is half of pi.
    EXPECT_NEAR(mask->presentation().transform.rotationAngle(), M_PI / 2, 1e-6);
}

TEST_F(AnimationTest, LayersOutsideViewsAnimateImplicitlyUnlessActionsAreDisabled) {
    auto root = Layer::make();
    auto shape = ShapeLayer::make();
    root->addSublayer(shape);
    shape->setStrokeEnd(0.5);
    EXPECT_EQ(shape->model().strokeEnd, 0.5);
    // The implicit animation is filed under the name of the property that changed, while the model
    // takes the new value at once.
    EXPECT_TRUE(shape->animationForKey("strokeEnd")) << "an implicit animation";
    // Lets the implicit animation finish first; left running, it would make the check for no
    // animations below fail.
    runFor(1);
    Transaction::withoutActions([&] { shape->setStrokeEnd(0.2); });
    EXPECT_FALSE(shape->hasAnimations());
    EXPECT_EQ(shape->presentation().strokeEnd, 0.2);

    // Layers of views never animate by themselves.
    auto view = View::make(Rect(0, 0, 10, 10));
    auto child = View::make(Rect(0, 0, 5, 5));
    view->addSubview(child);
    child->setAlpha(0.5);
    EXPECT_FALSE(child->layer().hasAnimations());
}

TEST_F(AnimationTest, TransactionCompletionWaitsForItsAnimations) {
    auto root = Layer::make();
    auto layer = Layer::make();
    root->addSublayer(layer);
    bool done = false;
    // The duration and the completion are set while the transaction is open and before the change
    // they are meant for. The opacity change then animates implicitly for 0.5 seconds, and the
    // completion waits for that end, not for the commit.
    Transaction::begin();
    Transaction::setAnimationDuration(0.5);
    Transaction::setCompletion([&] { done = true; });
    layer->setOpacity(0);
    Transaction::commit();
    runFor(0.4);
    EXPECT_FALSE(done);
    runFor(0.2);
    EXPECT_TRUE(done);
}

// The view reports itself hidden at once, but the layer has to stay visible while it fades, or
// there would be nothing to see. After 0.05 of 0.2 seconds a quarter of the fade is done, which
// leaves an opacity of 0.75. Only after the end is the drawn layer hidden too.
TEST_F(AnimationTest, FadeTransitionFadesAHiddenChange) {
    view->setHidden(false);
    View::transition(*view, 0.2, AnimationOptions::CurveLinear, [&] { view->setHidden(true); });
    EXPECT_TRUE(view->isHidden());
    runFor(0.05);
    EXPECT_FALSE(view->layer().presentation().hidden);
    EXPECT_NEAR(view->layer().presentation().opacity, 0.75, 1e-6);
    runFor(0.2);
    EXPECT_TRUE(view->layer().presentation().hidden);
}

} // namespace

namespace {

// An animation on a layer of its own, started at a fixed time.
struct Started {
    LayerPtr layer = Layer::make();
    static constexpr double kStart = 1000;
    // Sets the begin time before adding the animation, so the start is exactly kStart whatever the
    // virtual clock says. The helpers below take times relative to that start and ask the layer
    // directly, so no test needs to run the clock.
    explicit Started(const AnimationPtr& animation) {
        animation->beginTime = kStart;
        layer->addAnimation(animation, "under test");
    }
    LayerProperties shownAt(double local) const { return layer->presentationAt(kStart + local); }
    // Turns the answer back into local time. Infinity less kStart is still infinity, so an answer
    // of never survives the subtraction.
    double nextChangeAfter(double local) const { return layer->nextAnimatedChangeAfter(kStart + local) - kStart; }
};

} // namespace

// When what an animation shows changes next: the picture after this one, the
// end of a pause, its start, its end; at once while it moves; never once it
// has ended. The answer is checked against the value sampled every
// millisecond up to it: it is never late (what is seen holds until then), and
// where it is exact it is not early either.
TEST_F(AnimationTest, TheNextChangeOfWhatAnAnimationShows) {
    // The negative markers cannot be mistaken for real answers, since the expected times in the
    // table are zero or later. kMoves stands for an answer equal to the moment asked about, and
    // kSampledOnly for one that is checked by sampling alone.
    const double kMoves = -1, kSampledOnly = -2, kNever = INFINITY;
    std::vector<AnimationValue> pictures;
    for (uint32_t i = 0; i < 4; ++i) pictures.emplace_back(solidImage(2, 2, 0xff000000u | i));
    // Four pictures in one second, 0.25 each, are the base of most rows. Every call makes a new
    // animation, so settings made for one row do not reach another.
    const auto flip = [&](float repeats = 0, bool autoreverses = false) {
        auto animation = KeyframeAnimation::make(LayerProperty::Contents, pictures, 1.0);
        animation->repeatCount = repeats;
        animation->autoreverses = autoreverses;
        return animation;
    };
    const auto paced = [&](TimingFunction curve) {
        auto animation = flip();
        animation->timingFunction = curve;
        return animation;
    };
    // The two equal middle values hold from a quarter to three quarters of 4 seconds, so the pause
    // lasts from 1 to 3.
    const auto pause = [] {
        auto animation = KeyframeAnimation::make(LayerProperty::Opacity, {1.0, 0.3, 0.3, 1.0}, 4);
        animation->keyTimes = {0, 0.25, 0.75, 1};
        return animation;
    };
    // On the way back the pictures run in reverse: local 1.1 is position 0.9, the last picture,
    // which gives way at 1.25 when the position falls to 0.75. A basic animation between two
    // pictures switches half-way, so over 2 seconds at 1.0. Equal neighbours count as one picture,
    // so three of them last until 0.75.
    const struct {
        const char* name;
        std::function<AnimationPtr()> make;
        double local, expected;
    } rows[] = {
        {"a picture: the next one", [&] { return flip(); }, 0.1, 0.25},
        {"on a picture's first instant: the one after", [&] { return flip(); }, 0.25, 0.5},
        {"the last picture: the end", [&] { return flip(); }, 0.8, 1.0},
        {"a picture shown three times: the next other one",
         [&] {
             return KeyframeAnimation::make(LayerProperty::Contents, {pictures[0], pictures[0], pictures[0], pictures[1]}, 1);
         },
         0.1, 0.75},
        {"a repeat: its next picture", [&] { return flip(2); }, 1.1, 1.25},
        {"the last picture of a repeat: the cycle's start", [&] { return flip(2); }, 0.9, 1.0},
        {"before the start: the start", [&] { return flip(); }, -2, 0},
        {"after the end: never", [&] { return flip(); }, 1.5, kNever},
        {"held after the end: never",
         [&] {
             auto held = flip();
             held->fillMode = FillMode::Forwards;
             held->removedOnCompletion = false;
             return held;
         },
         1.5, kNever},
        {"going back: the picture before", [&] { return flip(0, true); }, 1.1, 1.25},
        {"going back, further on", [&] { return flip(0, true); }, 1.3, 1.5},
        {"eased in", [&] { return paced(TimingFunction::named(TimingFunction::Curve::EaseIn)); }, 0.1, kSampledOnly},
        {"eased out", [&] { return paced(TimingFunction::named(TimingFunction::Curve::EaseOut)); }, 0.6, kSampledOnly},
        {"a curve that overshoots: moves", [&] { return paced(TimingFunction(0.3, 1.6, 0.7, 1.5)); }, 0.1, kMoves},
        {"a pause in key frames: its end", pause, 1.5, 3.0},
        {"before the pause: moves", pause, 0.5, kMoves},
        {"a blend of numbers: moves", [] { return KeyframeAnimation::make(LayerProperty::Opacity, {0.0, 1.0}, 1); }, 0.3, kMoves},
        {"a basic switch of pictures: the half",
         [&] { return BasicAnimation::make(LayerProperty::Contents, pictures[0], pictures[1], 2); }, 0.2, 1.0},
        {"a basic blend: moves", [] { return BasicAnimation::make(LayerProperty::Opacity, 0.0, 1.0, 1); }, 0.2, kMoves},
        {"a basic blend between equal values: its end",
         [] { return BasicAnimation::make(LayerProperty::Opacity, 0.5, 0.5, 1); }, 0.2, 1.0},
        {"a group: moves", [&] { return AnimationGroup::make({flip()}, 1); }, 0.1, kMoves},
        {"a fade: moves", [] { return Transition::make(Transition::Type::Fade, 1); }, 0.1, kMoves},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Started started(row.make());
        const double answer = started.nextChangeAfter(row.local);
        // While the value moves, the answer is the very moment asked about. No stretch of time is
        // left to sample, so the row ends here.
        if (row.expected == kMoves) {
            EXPECT_NEAR(answer, row.local, 1e-9);
            continue;
        }
        // The difference of two infinities is not a number, so never is compared for equality and
        // not by distance.
        if (std::isinf(row.expected)) {
            EXPECT_EQ(answer, row.expected);
        } else if (row.expected != kSampledOnly) {
            EXPECT_NEAR(answer, row.expected, 1e-6);
        }
        const LayerProperties now = started.shownAt(row.local);
        // An answer of never would keep the sampling loop going for ever, so it looks at most 3
        // seconds ahead.
        const double sampledTo = std::min(answer, row.local + 3);
        bool changed = false;
        // Stops just short of the answer, because at the answer itself the picture is allowed to
        // differ.
        for (double at = row.local; at < sampledTo - 1e-6 && !changed; at += 0.001) changed = !(started.shownAt(at) == now);
        EXPECT_FALSE(changed) << "what is shown changed before " << answer;
        // For eased pacing the table gives no time, so exactness is tested from the other side: a
        // microsecond after the answer the picture must already have changed. With the sampling
        // above, the change is pinned between the two.
        if (row.expected == kSampledOnly) {
            EXPECT_FALSE(started.shownAt(answer + 1e-6) == now) << "a wake too early";
        }
    }
}
