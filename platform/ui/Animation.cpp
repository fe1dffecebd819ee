/*
 * Turns a time since an animation's start into the value to show, and predicts when that value may
 * next change. Time is folded into a cycle, a leg forwards or back and a linear progress, which
 * the timing function paces; the property animations then map the paced progress to a value. The
 * prediction runs the other way: a subclass names the span of progress over which its value holds,
 * and the inverse of the pacing turns the span's edge back into a time. Each subclass's span must
 * therefore agree with its own valueAt.
 */
#include "platform/ui/Animation.h"

#include "platform/foundation/Clock.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform::ui {

namespace {
// As a span's edge it means no limit on that side; as a time it means no further change.
constexpr double kUnbounded = std::numeric_limits<double>::infinity();

double mix(double a, double b, double t) { return a + (b - a) * t; }

// Rotation takes the shorter way round.
double mixAngle(double a, double b, double t) {
    // The remainder lies between -π and π. From 170° to -170° the difference of -340° becomes 20°,
    // so the turn runs on to 190° instead of nearly all the way back.
    double delta = std::remainder(b - a, 2 * std::numbers::pi);
    return a + delta * t;
}

// Visitor for two values of one kind at the fraction t. Nothing clamps t here, so a progress
// beyond 0…1 carries on past the ends.
struct Blend {
    double t;
    AnimationValue operator()(double a, double b) const { return mix(a, b, t); }
    AnimationValue operator()(Point a, Point b) const { return Point{mix(a.x, b.x, t), mix(a.y, b.y, t)}; }
    AnimationValue operator()(Size a, Size b) const { return Size{mix(a.width, b.width, t), mix(a.height, b.height, t)}; }
    AnimationValue operator()(Rect a, Rect b) const {
        return Rect{mix(a.origin.x, b.origin.x, t), mix(a.origin.y, b.origin.y, t), mix(a.size.width, b.size.width, t),
                    mix(a.size.height, b.size.height, t)};
    }
    AnimationValue operator()(Color a, Color b) const {
        return Color{mix(a.red, b.red, t), mix(a.green, b.green, t), mix(a.blue, b.blue, t), mix(a.alpha, b.alpha, t)};
    }
    // Mixed by parts and not by matrix entries: halfway between 0° and 180° the entries would
    // average to zero and the layer would collapse.
    AnimationValue operator()(const AffineTransform& a, const AffineTransform& b) const {
        return AffineTransform::compose(mix(a.scaleX(), b.scaleX(), t), mix(a.scaleY(), b.scaleY(), t),
                                        mixAngle(a.rotationAngle(), b.rotationAngle(), t), mix(a.tx, b.tx, t),
                                        mix(a.ty, b.ty, t));
    }
};
} // namespace

AnimationValue interpolate(const AnimationValue& from, const AnimationValue& to, double progress) {
    // Also guarantees that both variants hold the same alternative, which std::get below relies
    // on.
    if (from.index() != to.index() || std::holds_alternative<ImagePtr>(from) || std::holds_alternative<bool>(from) ||
        std::holds_alternative<std::monostate>(from))
        return progress < 0.5 ? from : to;
    return std::visit(
        [&](const auto& a) -> AnimationValue {
            using T = std::decay_t<decltype(a)>;
            // The visitor is instantiated for every alternative, and unset values and images have
            // no blend to compile; at run time these kinds have already returned above.
            if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, ImagePtr> || std::is_same_v<T, bool>)
                return a;
            else
                return Blend{progress}(a, std::get<T>(to));
        },
        from);
}

double Animation::currentTime() { return double(Clock::monotonicNanos()) / 1e9; }

double Animation::activeDuration() const {
    if (repeatsForever()) return std::numeric_limits<double>::infinity();
    // A duration of 0.5 that autoreverses and repeats 3 times lasts 3 seconds. A negative duration
    // counts as 0, and a fractional repeat count ends part-way through a cycle.
    const double cycle = std::max(duration, 0.0) * (autoreverses ? 2 : 1);
    return cycle * (repeatCount > 0 ? double(repeatCount) : 1.0);
}

// Handles the time before the start, the zero-length case and the time after the end in that
// order, then folds what is left into one cycle.
std::optional<double> Animation::progressAt(double localTime, bool heldAfterEnd) const {
    const bool fillsBackwards = fillMode == FillMode::Backwards || fillMode == FillMode::Both;
    if (localTime < 0) {
        if (!fillsBackwards) return std::nullopt;
        return timingFunction.solve(0);
    }
    // Must come before the division by the cycle below, which would be zero. The end value is the
    // start again when the animation autoreverses.
    if (duration <= 0) {
        if (!heldAfterEnd) return std::nullopt;
        return timingFunction.solve(autoreverses ? 0 : 1);
    }
    const double cycle = duration * (autoreverses ? 2 : 1);
    // Where in its cycle it is: after its end, where it was as it ended (the
    // start again after whole cycles that come back, part-way after a part of one).
    double within = std::fmod(localTime, cycle);
    // With duration 1, autoreverse and 1.25 repeats the cycle is 2 and the end 2.5: the fraction
    // 0.25 gives within 0.5, so progress 0.5 is held. After whole cycles the fraction is 0, which
    // would read as the beginning, so the full cycle is used instead.
    if (localTime >= activeDuration()) {
        if (!heldAfterEnd) return std::nullopt;
        const double cycles = activeDuration() / cycle;
        within = (cycles - std::floor(cycles)) * cycle;
        if (within == 0) within = cycle;
    }
    // On the way back progress falls: with duration 1, within 1.25 gives 0.75.
    const double linear = within <= duration ? within / duration : 1 - (within - duration) / duration;
    return timingFunction.solve(linear);
}

std::optional<Animation::SteadySpan> Animation::steadyAround(double) const { return std::nullopt; }

// Finds the current leg and the span of steady progress around this moment, then converts the edge
// the progress is heading for into a time, capped at the end of the leg.
double Animation::nextChangeAfter(double localTime) const {
    // Before its start it shows nothing or holds its first value.
    if (localTime < 0) return 0;
    // After its end it shows nothing or holds its last value, for good.
    const double end = activeDuration();
    if (localTime >= end || duration <= 0) return kUnbounded;
    const double cycle = duration * (autoreverses ? 2 : 1);
    const double within = std::fmod(localTime, cycle);
    const double cycleStart = localTime - within;
    const bool forwards = within <= duration;
    // Where this leg ends: the cycle starts again, turns back, or the animation ends.
    const double legEnd = std::min(cycleStart + (forwards ? duration : cycle), end);
    const double linear = forwards ? within / duration : 1 - (within - duration) / duration;
    const auto span = steadyAround(timingFunction.solve(linear));
    // The inverse pins down one crossing only for pacing that never turns back; otherwise the
    // earliest possible answer is given.
    if (!span || !timingFunction.isMonotonic()) return localTime;
    // The linear progress at which the paced one leaves the span on this leg.
    if (forwards) {
        // Progress on this leg ends at 1, so a span reaching further is not left before the leg is
        // over.
        if (span->to > 1) return legEnd;
        return std::min(cycleStart + timingFunction.inverse(span->to) * duration, legEnd);
    }
    // On the way back the lower edge counts. A picture switching at 0.5 with duration 1 and linear
    // pacing, asked at 1.2, is at progress 0.8 and changes at 1 + (1 - 0.5) = 1.5.
    if (span->from <= 0) return legEnd;
    return std::min(cycleStart + duration + (1 - timingFunction.inverse(span->from)) * duration, legEnd);
}

std::shared_ptr<BasicAnimation> BasicAnimation::make(LayerProperty property, AnimationValue from, AnimationValue to,
                                                     double duration) {
    auto animation = std::make_shared<BasicAnimation>();
    animation->property = property;
    animation->fromValue = std::move(from);
    animation->toValue = std::move(to);
    animation->duration = duration;
    return animation;
}

// An unset end is filled from the model value passed in, so it follows the model if that changes
// during the run.
AnimationValue BasicAnimation::valueAt(double progress, const AnimationValue& model) const {
    const AnimationValue& from = std::holds_alternative<std::monostate>(fromValue) ? model : fromValue;
    const AnimationValue& to = std::holds_alternative<std::monostate>(toValue) ? model : toValue;
    return interpolate(from, to, progress);
}

std::optional<Animation::SteadySpan> BasicAnimation::steadyAround(double progress) const {
    const bool fromSet = !std::holds_alternative<std::monostate>(fromValue);
    const bool toSet = !std::holds_alternative<std::monostate>(toValue);
    // An unset end is the model value, of the property's kind: the other end's.
    const AnimationValue& either = fromSet ? fromValue : toValue;
    // With both ends unset the model value shows throughout; with equal ends there is nothing to
    // move between.
    if ((!fromSet && !toSet) || (fromSet && toSet && fromValue == toValue)) return SteadySpan{-kUnbounded, kUnbounded};
    const bool switches = (fromSet && toSet && fromValue.index() != toValue.index()) ||
                          std::holds_alternative<ImagePtr>(either) || std::holds_alternative<bool>(either);
    if (!switches) return std::nullopt;
    // Must match interpolate, which shows the first value below 0.5 and the second from 0.5 on.
    return progress < 0.5 ? SteadySpan{-kUnbounded, 0.5} : SteadySpan{0.5, kUnbounded};
}

std::shared_ptr<KeyframeAnimation> KeyframeAnimation::make(LayerProperty property, std::vector<AnimationValue> values,
                                                           double duration, CalculationMode mode) {
    auto animation = std::make_shared<KeyframeAnimation>();
    animation->property = property;
    animation->values = std::move(values);
    animation->duration = duration;
    animation->calculationMode = mode;
    return animation;
}

// The first value decides for the whole list, which must not be empty.
bool KeyframeAnimation::isDiscrete() const {
    return calculationMode == CalculationMode::Discrete || std::holds_alternative<ImagePtr>(values.front()) ||
           std::holds_alternative<bool>(values.front());
}

double KeyframeAnimation::keyTimeOf(size_t index) const {
    const size_t count = values.size();
    if (keyTimes.size() == count) return keyTimes[index];
    return isDiscrete() ? double(index) / double(count) : (count == 1 ? 0.0 : double(index) / double(count - 1));
}

AnimationValue KeyframeAnimation::valueAt(double progress, const AnimationValue& model) const {
    if (values.empty()) return model;
    const size_t count = values.size();
    size_t index = 0;
    while (index + 1 < count && progress >= keyTimeOf(index + 1)) ++index;
    // A discrete frame shows unblended, and past the last key there is no next value to blend
    // towards.
    if (isDiscrete() || index + 1 >= count) return values[index];
    const double start = keyTimeOf(index), end = keyTimeOf(index + 1);
    const double local = end > start ? (progress - start) / (end - start) : 1;
    // The clamp holds the first value before a first key time above 0: with keys at 0.2 and 0.6,
    // progress 0.1 gives -0.25 and becomes 0.
    return interpolate(values[index], values[index + 1], std::clamp(local, 0.0, 1.0));
}

std::optional<Animation::SteadySpan> KeyframeAnimation::steadyAround(double progress) const {
    if (values.empty()) return SteadySpan{-kUnbounded, kUnbounded};
    const size_t count = values.size();
    // The same walk as valueAt. Going back, the value may change as soon as
    // the progress falls under any key time passed (key times out of order
    // included).
    size_t index = 0;
    double from = -kUnbounded;
    while (index + 1 < count && progress >= keyTimeOf(index + 1)) from = std::max(from, keyTimeOf(++index));
    // Going forwards it holds through the run of equal values from here (a
    // picture repeated, a pause), until the walk reaches a different frame or
    // the blend that leaves the run.
    size_t last = index;
    while (last + 1 < count && values[last + 1] == values[index]) ++last;
    if (last + 1 >= count) return SteadySpan{from, kUnbounded};
    const bool discrete = isDiscrete();
    // A blend towards a different value moves with every step of progress.
    if (!discrete && last == index) return std::nullopt;
    double to = -kUnbounded;
    // A discrete run lasts until the different frame is reached, a blend only until its last equal
    // key. For A A B C evenly spaced, progress 0.1 holds up to 0.5 when discrete and up to 1/3
    // when blended. The largest time counts, since the walk must pass every key on the way.
    for (size_t key = index + 1; key <= (discrete ? last + 1 : last); ++key) to = std::max(to, keyTimeOf(key));
    return SteadySpan{from, to};
}

std::shared_ptr<AnimationGroup> AnimationGroup::make(std::vector<std::shared_ptr<PropertyAnimation>> animations,
                                                     double duration) {
    auto group = std::make_shared<AnimationGroup>();
    group->animations = std::move(animations);
    group->duration = duration;
    return group;
}

AnimationPtr AnimationGroup::copy() const {
    auto group = std::make_shared<AnimationGroup>(*this);
    // The copy constructor copied only the pointers; without this step a change to a child would
    // show in both groups. The cast holds because a child's copy is of the child's own class.
    for (auto& child : group->animations) child = std::static_pointer_cast<PropertyAnimation>(child->copy());
    return group;
}

std::shared_ptr<Transition> Transition::make(Type type, double duration) {
    auto transition = std::make_shared<Transition>();
    transition->type = type;
    transition->duration = duration;
    return transition;
}

} // namespace platform::ui
