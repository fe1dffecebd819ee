#pragma once
// The common base of the three mode views: each observes the walkie-talkie
// and shows the events of its own mode. Effects outside a view's own area
// (the background animation, the hint over the talk button, a gradient) are
// asked of the root screen through blocks it sets; an idle timer asks for the
// hint every five seconds while the view waits for the child. Main thread only.
#include "app/session/WalkieTalkieObserver.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {
class Timer;
}

namespace screens {

class WalkieTalkieBaseView : public platform::ui::View, public session::WalkieTalkieObserver {
public:
    using Block = std::function<void()>;
    using View::View;
    ~WalkieTalkieBaseView() override;

#define WT_BASE_VIEW_BLOCK(getter, setter, member)                                                           \
    const Block& getter() const {                                                                            \
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieBaseView");                                            \
        return member;                                                                                       \
    }                                                                                                        \
    void setter(Block block) {                                                                               \
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieBaseView");                                            \
        member = std::move(block);                                                                           \
    }
    WT_BASE_VIEW_BLOCK(onShowGradientBackground, setOnShowGradientBackground, showGradient_)
    WT_BASE_VIEW_BLOCK(onHideGradientBackground, setOnHideGradientBackground, hideGradient_)
    WT_BASE_VIEW_BLOCK(onStartPulseWalkieTalkie, setOnStartPulseWalkieTalkie, startPulse_)
    WT_BASE_VIEW_BLOCK(onStopPulseWalkieTalkie, setOnStopPulseWalkieTalkie, stopPulse_)
    WT_BASE_VIEW_BLOCK(onStartAnimatingBackground, setOnStartAnimatingBackground, startBackground_)
    WT_BASE_VIEW_BLOCK(onStopAnimatingBackground, setOnStopAnimatingBackground, stopBackground_)
#undef WT_BASE_VIEW_BLOCK

    const std::string& recordingPath() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieBaseView");
        return recordingPath_;
    }
    void setRecordingPath(std::string path) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieBaseView");
        recordingPath_ = std::move(path);
    }

    // Each calls its block when one is set.
    void startBackgroundAnimation();
    void stopBackgroundAnimation();

    // (Re)starts the repeating 5-second idle timer on the current run loop;
    // its first hit comes 5 seconds after the call.
    void startIdleAnimation();
    // One hint: onStartPulseWalkieTalkie.
    void idleModeTimerHit();
    // Stops the hits and asks once for the hint to stop.
    void stopIdleAnimation();
    // Stops the hits without asking; subclasses extend it and call it.
    virtual void reset();

    // The current (or last, once invalidated) idle timer; null before the first start.
    const std::shared_ptr<platform::Timer>& idleModeTimer() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieBaseView");
        return idleModeTimer_;
    }

protected:
    // The mode views check their entry points against the same owner.
    WT_SEQUENCE_AFFINITY(sequence_);

private:
    void invalidateIdleTimer() WT_REQUIRES(sequence_);

    Block showGradient_ WT_GUARDED_BY(sequence_), hideGradient_ WT_GUARDED_BY(sequence_),
        startPulse_ WT_GUARDED_BY(sequence_), stopPulse_ WT_GUARDED_BY(sequence_),
        startBackground_ WT_GUARDED_BY(sequence_), stopBackground_ WT_GUARDED_BY(sequence_);
    std::string recordingPath_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::Timer> idleModeTimer_ WT_GUARDED_BY(sequence_);
};

} // namespace screens
