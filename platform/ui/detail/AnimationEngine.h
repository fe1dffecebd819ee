#pragma once
// Drives every layer animation on the platform clock: a timer on the main run
// loop fires at the next start or end of any animation, tells delegates, and
// removes animations that have ended. Stops caused by removal or replacement
// are reported on a later turn of the main run loop, never inside the call
// that removed them. Main thread only (checked in debug builds), except
// reportStop, which a layer released on any thread may call.

#include "platform/ui/Layer.h"

#include <functional>
#include <memory>
#include <vector>

namespace platform {
class Timer;
}

namespace platform::ui {

class AnimationEngine {
public:
    static AnimationEngine& shared();

    // Called by a layer after it has added an animation.
    void track(const std::shared_ptr<Layer>& layer);
    // Reports that an animation stopped (delegate, then completion), on a later turn.
    void reportStop(AnimationPtr animation, bool finished);
    void reportStart(const AnimationPtr& animation);
    bool anyRunning();
    // Every layer that has animations, in the order they were first given one.
    std::vector<std::shared_ptr<Layer>> animatedLayers();

    // A block animation in progress hears every model change of a layer that
    // has a delegate (the layers of views), with the value before the change.
    using ChangeObserver = std::function<void(Layer&, LayerProperty property, const AnimationValue& before,
                                              const AnimationValue& presentedBefore)>;
    ChangeObserver exchangeChangeObserver(ChangeObserver observer);
    const ChangeObserver& changeObserver() const { return changeObserver_; }

private:
    void schedule();
    void fire();

    std::vector<std::weak_ptr<Layer>> layers_;
    std::shared_ptr<Timer> timer_;
    ChangeObserver changeObserver_;
};

} // namespace platform::ui
