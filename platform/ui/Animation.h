#pragma once
// Layer animations. An animation changes only what is drawn (the layer's
// presentation); the layer's model values stay as they were set. Times are
// seconds on the platform clock (Animation::currentTime()), so the virtual
// clock drives animations in tests. A layer keeps a copy of every animation
// added to it; its delegate and completion hear the copy.
//
// Timing: the animation starts at beginTime (0: when it is added), plays
// `duration` seconds, backwards again when it autoreverses, repeatCount times
// (0 counts as once; infinity repeats until removed). When it ends it is
// removed (removedOnCompletion) and its delegate hears finished = true; when
// it is removed or replaced before its end the delegate hears false. With a
// fill mode of Forwards or Both an animation that is kept after its end goes
// on showing its last value.

#include "platform/foundation/Value.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/LayerProperty.h"
#include "platform/ui/TimingFunction.h"

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::ui {

class Animation;
using AnimationPtr = std::shared_ptr<Animation>;

// A value an animation moves through; monostate means "unset".
using AnimationValue = std::variant<std::monostate, double, Point, Size, Rect, Color, AffineTransform, ImagePtr, bool>;

// Blends two values of the same kind (transforms by scale, rotation and
// translation); values of different kinds, images and flags switch at the half.
AnimationValue interpolate(const AnimationValue& from, const AnimationValue& to, double progress);

class AnimationDelegate {
public:
    virtual ~AnimationDelegate() = default;
    virtual void animationDidStart(const Animation&) {}
    virtual void animationDidStop(const Animation&, bool /*finished*/) {}
};

enum class FillMode { Removed, Forwards, Backwards, Both };

class Animation {
public:
    static constexpr float kRepeatForever = std::numeric_limits<float>::infinity();
    // The platform clock in seconds.
    static double currentTime();

    virtual ~Animation() = default;
    virtual AnimationPtr copy() const = 0;
    // The kind shown in view-tree dumps ("basic", "keyframe", "group", "transition").
    virtual std::string kind() const = 0;

    double duration = 0.25;
    double beginTime = 0;
    float repeatCount = 0;
    bool autoreverses = false;
    TimingFunction timingFunction = TimingFunction::linear();
    FillMode fillMode = FillMode::Removed;
    bool removedOnCompletion = true;
    // Held strongly, as the animation holds it until it stops.
    std::shared_ptr<AnimationDelegate> delegate;
    // Runs after the delegate when the animation stops.
    std::function<void(bool finished)> completion;

    // Values stored with the animation (copied with it).
    void setValue(const std::string& key, platform::Value value) { values_[key] = std::move(value); }
    platform::Value value(const std::string& key) const {
        auto found = values_.find(key);
        return found == values_.end() ? platform::Value() : found->second;
    }

    bool repeatsForever() const { return repeatCount == kRepeatForever; }
    // Length of the whole run, repeats included (infinite when it repeats forever).
    double activeDuration() const;
    // The paced progress at `localTime` seconds after the start, or nullopt
    // when the animation shows nothing then (before its start, or after its
    // end without a forward fill).
    std::optional<double> progressAt(double localTime, bool heldAfterEnd) const;
    // The first time, in seconds after the start, at or after which what it
    // shows may differ from what it shows at `localTime`: `localTime` itself
    // while its value moves, infinity when it shows the same for good (after
    // its end, held or not). Never later than the true change: an early
    // answer costs a frame that draws nothing, a late one a picture shown late.
    double nextChangeAfter(double localTime) const;

    // A span of progress [from, to) over which the shown value holds.
    struct SteadySpan {
        double from, to;
    };
    // The span around `progress` over which the value shown does not change,
    // none where it moves with the progress (the default: an interpolation).
    virtual std::optional<SteadySpan> steadyAround(double progress) const;

private:
    std::map<std::string, platform::Value> values_;
};

// An animation of one property of a layer (LayerProperty::Opacity,
// TransformScale, Contents, StrokeEnd ...), named by its enumerator so that a
// misspelt property does not compile; its key path is text only for
// descriptions.
class PropertyAnimation : public Animation {
public:
    LayerProperty property = LayerProperty::Opacity;
    // "transform.scale" for LayerProperty::TransformScale.
    std::string keyPath() const { return std::string(keyPathOf(property)); }
    // The value shown at `progress` over the model value `model`.
    virtual AnimationValue valueAt(double progress, const AnimationValue& model) const = 0;
};

class BasicAnimation : public PropertyAnimation {
public:
    static std::shared_ptr<BasicAnimation> make(LayerProperty property, AnimationValue from, AnimationValue to,
                                                double duration);
    AnimationPtr copy() const override { return std::make_shared<BasicAnimation>(*this); }
    std::string kind() const override { return "basic"; }
    AnimationValue valueAt(double progress, const AnimationValue& model) const override;
    // Pictures, flags and values of two kinds switch at the half.
    std::optional<SteadySpan> steadyAround(double progress) const override;

    AnimationValue fromValue; // unset: the model value
    AnimationValue toValue;   // unset: the model value
};

class KeyframeAnimation : public PropertyAnimation {
public:
    enum class CalculationMode { Linear, Discrete };
    static std::shared_ptr<KeyframeAnimation> make(LayerProperty property, std::vector<AnimationValue> values,
                                                   double duration, CalculationMode mode = CalculationMode::Linear);
    AnimationPtr copy() const override { return std::make_shared<KeyframeAnimation>(*this); }
    std::string kind() const override { return "keyframe"; }
    AnimationValue valueAt(double progress, const AnimationValue& model) const override;
    // A discrete frame holds until the next different one; between equal
    // values (a pause) and after the last key a blend holds too.
    std::optional<SteadySpan> steadyAround(double progress) const override;

    std::vector<AnimationValue> values;
    // One time in 0…1 per value, ascending; empty spaces the values evenly.
    std::vector<double> keyTimes;
    // Images and flags are always discrete.
    CalculationMode calculationMode = CalculationMode::Linear;

private:
    // For a non-empty list of values.
    bool isDiscrete() const;
    double keyTimeOf(size_t index) const;
};

// Children run on the group's time; a child's beginTime is an offset in it.
class AnimationGroup : public Animation {
public:
    static std::shared_ptr<AnimationGroup> make(std::vector<std::shared_ptr<PropertyAnimation>> animations,
                                                double duration);
    AnimationPtr copy() const override;
    std::string kind() const override { return "group"; }

    std::vector<std::shared_ptr<PropertyAnimation>> animations;
};

// A fade of the layer's whole appearance: a layer that is shown fades in, a
// hidden one fades out (so a change of `hidden` inside the same turn fades).
class Transition : public Animation {
public:
    enum class Type { Fade };
    static std::shared_ptr<Transition> make(Type type, double duration);
    AnimationPtr copy() const override { return std::make_shared<Transition>(*this); }
    std::string kind() const override { return "transition"; }

    Type type = Type::Fade;
};

} // namespace platform::ui
