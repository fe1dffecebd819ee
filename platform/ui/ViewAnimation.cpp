/*
 * Turns property changes made inside a block into layer animations. View::animate runs the block
 * with a change observer installed in the shared AnimationEngine, then adds one BasicAnimation for
 * each recorded property whose value differs afterwards. The animations of one call share a
 * BlockGroup, which runs the completion when the last has stopped. The observer and the context
 * stack are shared state, so nested calls put back what they found.
 */
#include "platform/ui/View.h"

#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"
#include "platform/ui/detail/AnimationEngine.h"

#include <algorithm>

namespace platform::ui {

namespace {

constexpr const char* kBlockAnimationKey = "blockAnimation";
constexpr const char* kAllowsInteractionKey = "allowsUserInteraction";

// One call of View::animate: its completion runs when all its animations have stopped.
struct BlockGroup {
    int pending = 0;
    bool allFinished = true;
    std::function<void(bool)> completion;
    // The result is true only if all animations finished: with three, one of them cut short, the
    // third stop passes false. The completion is moved out before the call, so it cannot run
    // twice.
    void stopped(bool finished) {
        allFinished = allFinished && finished;
        if (--pending == 0 && completion) {
            auto done = std::move(completion);
            completion = nullptr;
            done(allFinished);
        }
    }
};

struct Change {
    std::weak_ptr<Layer> layer;
    LayerProperty property;
    AnimationValue before;
    AnimationValue presentedBefore;
};

struct BlockContext {
    std::optional<float> repeatCount;
};
// A stack, because an animations block may itself call animate: setAnimationRepeatCount writes to
// the innermost entry.
std::vector<BlockContext>& contexts() {
    static std::vector<BlockContext> stack;
    return stack;
}

// curveBits keeps four bits, so CurveEaseOut (2 << 16) gives 2, while TransitionCrossDissolve (5
// << 20) shifts to 80, masks to 0 and leaves the default curve.
TimingFunction curveOf(AnimationOptions options) {
    switch (curveBits(options)) {
    case 1: return TimingFunction::named(TimingFunction::Curve::EaseIn);
    case 2: return TimingFunction::named(TimingFunction::Curve::EaseOut);
    case 3: return TimingFunction::named(TimingFunction::Curve::Linear);
    default: return TimingFunction::named(TimingFunction::Curve::EaseInEaseOut);
    }
}

void runLater(double delay, std::function<void()> block) {
    if (delay <= 0) {
        RunLoop::main()->perform(std::move(block));
        return;
    }
    auto timer = Timer::create(delay, false, [block = std::move(block)](Timer&) { block(); });
    RunLoop::main()->addTimer(timer, RunLoop::kCommonModes);
}

// Runs `changes` while recording every layer change it makes.
std::vector<Change> recordChanges(const std::function<void()>& changes, BlockContext& context) {
    std::vector<Change> recorded;
    contexts().push_back({});
    auto previous = AnimationEngine::shared().exchangeChangeObserver(
        [&recorded](Layer& layer, LayerProperty property, const AnimationValue& before,
                    const AnimationValue& presentedBefore) {
            // Only a property's first change is kept, as its earlier value is where the animation
            // starts: alpha going 1, 0.5, 0.2 in one block leaves a single record with 1.
            const bool seen = std::any_of(recorded.begin(), recorded.end(), [&](const Change& c) {
                return c.property == property && c.layer.lock().get() == &layer;
            });
            if (!seen) recorded.push_back({layer.shared_from_this(), property, before, presentedBefore});
        });
    if (changes) changes();
    // The observer refers to the local list, so it must be gone before this function returns.
    AnimationEngine::shared().exchangeChangeObserver(std::move(previous));
    context = contexts().back();
    contexts().pop_back();
    return recorded;
}

} // namespace

void View::animate(double duration, double delay, AnimationOptions options, const std::function<void()>& animations,
                   std::function<void(bool finished)> completion) {
    BlockContext context;
    const auto changes = recordChanges(animations, context);
    auto group = std::make_shared<BlockGroup>();
    group->completion = std::move(completion);
    const double begin = Animation::currentTime() + std::max(delay, 0.0);
    float repeatCount = hasOption(options, AnimationOptions::Repeat) ? Animation::kRepeatForever : 0;
    if (context.repeatCount) repeatCount = *context.repeatCount;

    std::vector<std::pair<LayerPtr, std::shared_ptr<BasicAnimation>>> added;
    for (const auto& change : changes) {
        auto layer = change.layer.lock();
        if (!layer) continue;
        const AnimationValue now = layer->value(change.property);
        // Alpha set to 0 and back to 1 in the block ends where it began and gets no animation.
        if (now == change.before) continue;
        const bool fromCurrent = hasOption(options, AnimationOptions::BeginFromCurrentState);
        auto animation = BasicAnimation::make(change.property,
                                              fromCurrent ? change.presentedBefore : change.before, {}, duration);
        animation->beginTime = begin;
        animation->timingFunction = curveOf(options);
        animation->autoreverses = hasOption(options, AnimationOptions::Autoreverse);
        animation->repeatCount = repeatCount;
        // During the delay the old value is shown.
        animation->fillMode = delay > 0 ? FillMode::Backwards : FillMode::Removed;
        animation->setValue(kBlockAnimationKey, true);
        animation->setValue(kAllowsInteractionKey, hasOption(options, AnimationOptions::AllowUserInteraction));
        animation->completion = [group](bool finished) { group->stopped(finished); };
        ++group->pending;
        added.emplace_back(layer, animation);
    }
    // Only the delay is waited for here, not the duration.
    if (added.empty()) {
        // Nothing moves: the completion still runs, on a later turn, as finished.
        if (group->completion) runLater(delay, [group] { group->completion(true); });
        return;
    }
    // Added only once all are counted in pending, so one that stops at once cannot bring the count
    // to zero while others are still to come.
    for (auto& [layer, animation] : added) layer->addAnimation(animation, animation->keyPath());
}

void View::setAnimationRepeatCount(float count) {
    if (!contexts().empty()) contexts().back().repeatCount = count;
}

// Without an observer the changes are not recorded, even inside an animations block. A property
// that block had already changed keeps its record, though, and is still animated.
void View::performWithoutAnimation(const std::function<void()>& changes) {
    auto previous = AnimationEngine::shared().exchangeChangeObserver(nullptr);
    if (changes) changes();
    AnimationEngine::shared().exchangeChangeObserver(std::move(previous));
}

// The changes take effect before the fade is added. Of the options only the curve is read, and the
// fade does not get the marks that isAnimatingWithoutInteraction looks for.
void View::transition(View& view, double duration, AnimationOptions options, const std::function<void()>& changes,
                      std::function<void(bool finished)> completion) {
    performWithoutAnimation(changes);
    auto fade = Transition::make(Transition::Type::Fade, duration);
    fade->timingFunction = curveOf(options);
    if (completion) fade->completion = std::move(completion);
    view.layer().addAnimation(fade, "transition");
}

// Looks at this view's own layer, not at those of its superviews. An animation still in its delay
// does not count, so it holds back no touches until it begins.
bool View::isAnimatingWithoutInteraction() const {
    const double now = Animation::currentTime();
    for (const auto& running : layer_->runningAnimations()) {
        const Animation& animation = *running.animation;
        if (running.ended || now < running.begin) continue;
        if (animation.value(kBlockAnimationKey).boolValue() && !animation.value(kAllowsInteractionKey).boolValue())
            return true;
    }
    return false;
}

} // namespace platform::ui
