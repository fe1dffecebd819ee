// The next change an animation reports, swept over its whole run: for every
// instant every hundredth of a second, from before its start to after its
// end, the answer is never later than the first change found by sampling what
// it shows every tenth of a millisecond. Animations whose legs and pacing
// combine: a timing curve going back, a repeat count that ends part-way
// through a leg going back, key times uneven or out of order, a switch of
// pictures eased both ways.

#include "UiTestSupport.h"

#include <cmath>
#include <functional>

using namespace platform::ui;

namespace {

constexpr double kStart = 1000;
constexpr double kSample = 1e-4;

struct Sweep {
    LayerPtr layer = Layer::make();
    explicit Sweep(const AnimationPtr& animation) {
        animation->beginTime = kStart;
        layer->addAnimation(animation, "swept");
    }
    LayerProperties shownAt(double local) const { return layer->presentationAt(kStart + local); }
    double nextChangeAfter(double local) const { return layer->nextAnimatedChangeAfter(kStart + local) - kStart; }
};

class NextChangeSweepTest : public uitest::UiTest {};

TEST_F(NextChangeSweepTest, TheAnswerIsNeverLaterThanTheChangeSampled) {
    std::vector<AnimationValue> pictures;
    for (uint32_t i = 0; i < 4; ++i) pictures.emplace_back(solidImage(2, 2, 0xff000000u | i));
    using Curve = TimingFunction::Curve;
    const auto flip = [&](Curve curve, float repeats, bool autoreverses) {
        auto animation = KeyframeAnimation::make(LayerProperty::Contents, pictures, 1.0);
        animation->timingFunction = TimingFunction::named(curve);
        animation->repeatCount = repeats;
        animation->autoreverses = autoreverses;
        return animation;
    };
    const struct {
        const char* name;
        std::function<AnimationPtr()> make;
    } rows[] = {
        {"eased in, going back, a repeat and a half", [&] { return flip(Curve::EaseIn, 1.5f, true); }},
        {"eased out, going back, twice", [&] { return flip(Curve::EaseOut, 2, true); }},
        {"eased both ways, a third of a repeat more", [&] { return flip(Curve::EaseInEaseOut, 1.3f, false); }},
        {"uneven key times, going back, eased",
         [&] {
             auto animation = flip(Curve::EaseIn, 1, true);
             animation->keyTimes = {0, 0.1, 0.15, 0.9};
             return animation;
         }},
        {"key times out of order",
         [&] {
             auto animation = flip(Curve::Linear, 1, true);
             animation->keyTimes = {0, 0.8, 0.5, 0.6};
             return animation;
         }},
        {"key times past the end",
         [&] {
             auto animation = flip(Curve::EaseOut, 1, true);
             animation->keyTimes = {0, 0.4, 1.2, 1.5};
             return animation;
         }},
        {"a pause in key frames, eased, going back",
         [] {
             auto pause = KeyframeAnimation::make(LayerProperty::Opacity, {1.0, 0.3, 0.3, 1.0}, 2);
             pause->keyTimes = {0, 0.25, 0.75, 1};
             pause->timingFunction = TimingFunction::named(Curve::EaseInEaseOut);
             pause->autoreverses = true;
             return pause;
         }},
        {"a switch of pictures eased both ways, going back",
         [&] {
             auto animation = BasicAnimation::make(LayerProperty::Contents, pictures[0], pictures[1], 1);
             animation->timingFunction = TimingFunction::named(Curve::EaseInEaseOut);
             animation->autoreverses = true;
             animation->repeatCount = 1.75f;
             return animation;
         }},
        {"a hidden flag switched, held after its end",
         [] {
             auto animation = KeyframeAnimation::make(LayerProperty::Hidden, {false, true, false}, 0.6);
             animation->fillMode = FillMode::Both;
             animation->removedOnCompletion = false;
             return animation;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Sweep sweep(row.make());
        const double from = -0.5, to = 4.5;
        const size_t count = size_t(std::lround((to - from) / kSample)) + 1;
        std::vector<LayerProperties> shown;
        shown.reserve(count);
        for (size_t i = 0; i < count; ++i) shown.push_back(sweep.shownAt(from + double(i) * kSample));
        // The first sample after each one whose picture differs (count: none).
        std::vector<size_t> nextDifferent(count, count);
        for (size_t i = count - 1; i-- > 0;) nextDifferent[i] = shown[i + 1] == shown[i] ? nextDifferent[i + 1] : i + 1;
        std::string late;
        for (size_t i = 0; i < count && late.empty(); i += 100) {
            const double local = from + double(i) * kSample;
            const double answer = sweep.nextChangeAfter(local);
            if (nextDifferent[i] == count) continue; // no change sampled: any answer is in time
            const double changed = from + double(nextDifferent[i]) * kSample;
            if (!(answer <= changed + 1e-9))
                late = "at " + std::to_string(local) + " s: next change told " + std::to_string(answer) + " s, sampled " +
                       std::to_string(changed) + " s";
        }
        EXPECT_EQ(late, "");
    }
}

} // namespace
