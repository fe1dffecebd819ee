/*
 * Starts and ends the animations of layers on time and tells their delegates and completions. The
 * engine holds the layers weakly and keeps a single timer, set for the earliest begin or end still
 * to come. When it fires, fire() marks what has started or ended, takes finished animations off
 * their layers, reports the changes and calls schedule() for the next moment. Apart from reporting
 * a stop, the work belongs to the main thread, which is why the lists need no lock.
 */
#include "platform/ui/detail/AnimationEngine.h"
#include "platform/ui/detail/FramePacer.h"

#include "platform/runloop/RunLoop.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/runloop/Timer.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {
// The completion is taken out of the animation before it is called, so a second stop reported for
// the same animation, even from inside the completion, finds none to run.
void deliverStop(const AnimationPtr& animation, bool finished) {
    if (auto delegate = animation->delegate) delegate->animationDidStop(*animation, finished);
    if (animation->completion) {
        // The completion may start new animations; it runs once.
        auto completion = std::move(animation->completion);
        animation->completion = nullptr;
        completion(finished);
    }
}

// Rounds up to whole nanoseconds, so a timer is not set before the moment asked for: 1.5 seconds
// gives 1500000000. Times from 9.2e18 nanoseconds on, infinity included, become the distant
// future, since the conversion to an integer could overflow just above that.
Deadline deadlineFor(double seconds) {
    const double nanos = std::ceil(seconds * 1e9);
    if (nanos >= 9.2e18) return kDistantFuture;
    return static_cast<Deadline>(nanos);
}
} // namespace

AnimationEngine& AnimationEngine::shared() {
    // Never destroyed: layers that outlive static destruction still reach it.
    static AnimationEngine* engine = new AnimationEngine;
    return *engine;
}

// The layer must already have its animation when it comes here, because schedule() drops layers
// without one. Tracking a layer again adds no second entry but still works out the timer anew.
void AnimationEngine::track(const std::shared_ptr<Layer>& layer) {
    WT_ASSERT_ON_MAIN_THREAD("AnimationEngine");
    const bool known = std::any_of(layers_.begin(), layers_.end(),
                                   [&](const std::weak_ptr<Layer>& w) { return w.lock() == layer; });
    if (!known) layers_.push_back(layer);
    schedule();
    detail::FramePacer::requestFrame();
}

// Any thread: a layer released elsewhere reports its stops to the main run loop.
void AnimationEngine::reportStop(AnimationPtr animation, bool finished) {
    RunLoop::main()->perform([animation = std::move(animation), finished] { deliverStop(animation, finished); });
}

void AnimationEngine::reportStart(const AnimationPtr& animation) {
    WT_ASSERT_ON_MAIN_THREAD("AnimationEngine");
    if (auto delegate = animation->delegate) delegate->animationDidStart(*animation);
}

// Asking also prunes: layers that are gone or have no animations leave the list, and the answer is
// whether one remains.
bool AnimationEngine::anyRunning() {
    WT_ASSERT_ON_MAIN_THREAD("AnimationEngine");
    std::erase_if(layers_, [](const std::weak_ptr<Layer>& w) {
        auto layer = w.lock();
        return !layer || !layer->hasAnimations();
    });
    return !layers_.empty();
}

std::vector<std::shared_ptr<Layer>> AnimationEngine::animatedLayers() {
    WT_ASSERT_ON_MAIN_THREAD("AnimationEngine");
    std::vector<std::shared_ptr<Layer>> animated;
    for (const auto& weak : layers_)
        if (auto layer = weak.lock(); layer && layer->hasAnimations()) animated.push_back(std::move(layer));
    return animated;
}

// Returns the observer that was set before, so a caller can put it back later.
AnimationEngine::ChangeObserver AnimationEngine::exchangeChangeObserver(ChangeObserver observer) {
    WT_ASSERT_ON_MAIN_THREAD("AnimationEngine");
    std::swap(observer, changeObserver_);
    return observer;
}

void AnimationEngine::schedule() {
    double next = std::numeric_limits<double>::infinity();
    anyRunning(); // drops layers without animations
    for (const auto& weak : layers_) {
        auto layer = weak.lock();
        // An animation not yet started counts by its begin, a started one by its end. With one
        // beginning at 2.0 and another begun at 1.5 for 1 second, the timer is set for 2.0.
        for (const auto& running : layer->animations_) {
            if (!running.started) next = std::min(next, running.begin);
            else if (!running.ended) next = std::min(next, running.begin + running.animation->activeDuration());
        }
    }
    // No begin or end lies ahead at a finite time, so no timer is kept; the next track() makes one
    // when needed.
    if (!std::isfinite(next)) {
        if (timer_) timer_->invalidate();
        timer_.reset();
        return;
    }
    const Deadline deadline = deadlineFor(next);
    if (timer_ && timer_->isValid()) {
        if (timer_->fireDate() != deadline) timer_->setFireDate(deadline);
        return;
    }
    timer_ = Timer::createAt(deadline, 0, false, [](Timer&) { AnimationEngine::shared().fire(); });
    RunLoop::main()->addTimer(timer_, RunLoop::kCommonModes);
}

void AnimationEngine::fire() {
    WT_ASSERT_ON_MAIN_THREAD("AnimationEngine");
    // The added nanosecond absorbs rounding in the clock and the sums, so an animation due exactly
    // now is not missed by a hair.
    const double now = Animation::currentTime() + 1e-9;
    std::vector<AnimationPtr> started;
    std::vector<AnimationPtr> ended;
    auto layers = layers_;
    for (const auto& weak : layers) {
        auto layer = weak.lock();
        if (!layer) continue;
        bool removed = false;
        for (auto& running : layer->animations_) {
            if (!running.started && now >= running.begin) {
                running.started = true;
                started.push_back(running.animation);
            }
            // Tested in the same pass as the start, so a late timer loses nothing: an animation
            // from 2.0 lasting 0.3, first seen at 2.5, is reported as started and then as ended.
            if (running.started && !running.ended && now >= running.begin + running.animation->activeDuration()) {
                running.ended = true;
                ended.push_back(running.animation);
                removed = removed || running.animation->removedOnCompletion;
            }
        }
        if (removed) {
            layer->willChange();
            std::erase_if(layer->animations_, [](const Layer::RunningAnimation& running) {
                return running.ended && running.animation->removedOnCompletion;
            });
        }
    }
    // The fired timer is dropped before the callbacks, so one that calls track() gets a new timer
    // instead of moving this one.
    timer_.reset();
    // Callbacks wait until the walk over the layers is done, since they may add or remove
    // animations and so change the lists being walked.
    for (const auto& animation : started) reportStart(animation);
    for (const auto& animation : ended) deliverStop(animation, true);
    schedule();
}

} // namespace platform::ui
