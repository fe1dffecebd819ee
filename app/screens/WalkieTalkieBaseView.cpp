#include "app/screens/WalkieTalkieBaseView.h"

#include "platform/runloop/Timer.h"

namespace screens {

namespace {
constexpr double kIdleHintSeconds = 5.0;

void callIfSet(const WalkieTalkieBaseView::Block& block) {
    if (block)
        block();
}
} // namespace

// A timer still scheduled would call into a view that is gone.
WalkieTalkieBaseView::~WalkieTalkieBaseView() {
    invalidateIdleTimer();
}

void WalkieTalkieBaseView::startBackgroundAnimation() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieBaseView");
    callIfSet(startBackground_);
}

void WalkieTalkieBaseView::stopBackgroundAnimation() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieBaseView");
    callIfSet(stopBackground_);
}

void WalkieTalkieBaseView::startIdleAnimation() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieBaseView");
    invalidateIdleTimer();
    // The timer holds the view weakly: a hit after the view is gone does nothing.
    std::weak_ptr<View> weakSelf = std::static_pointer_cast<View>(shared_from_this());
    idleModeTimer_ = platform::Timer::scheduled(kIdleHintSeconds, true, [weakSelf](platform::Timer&) {
        if (auto self = std::static_pointer_cast<WalkieTalkieBaseView>(weakSelf.lock()))
            self->idleModeTimerHit();
    });
}

// The root screen always sets the hint blocks before a view is shown; an unset
// block is still not called, since calling an empty std::function throws.
void WalkieTalkieBaseView::idleModeTimerHit() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieBaseView");
    callIfSet(startPulse_);
}

void WalkieTalkieBaseView::stopIdleAnimation() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieBaseView");
    invalidateIdleTimer();
    callIfSet(stopPulse_);
}

void WalkieTalkieBaseView::reset() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieBaseView");
    invalidateIdleTimer();
}

void WalkieTalkieBaseView::invalidateIdleTimer() {
    if (idleModeTimer_)
        idleModeTimer_->invalidate();
}

} // namespace screens
