/*
 * Setters record a changed condition and call reschedule, which replaces the repeating timer on
 * the loop's thread or leaves none. Both timers end in timerFired, which tests the conditions
 * again before calling the owner's function.
 */
#include "Analytics/Dispatch/ANLDispatchSchedule.h"

#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"

std::shared_ptr<ANLDispatchSchedule> ANLDispatchSchedule::make(std::shared_ptr<platform::RunLoop> loop,
                                                               std::function<void()> fire) {
    return std::shared_ptr<ANLDispatchSchedule>(new ANLDispatchSchedule(std::move(loop), std::move(fire)));
}

ANLDispatchSchedule::~ANLDispatchSchedule() {
    if (timer_) timer_->invalidate();
    if (initialTimer_) initialTimer_->invalidate();
}

void ANLDispatchSchedule::setInterval(double seconds) {
    // An unchanged interval returns early, so the running timer's countdown is not restarted.
    if (interval_.exchange(seconds) == seconds) return;
    reschedule();
}

bool ANLDispatchSchedule::hasHits() {
    platform::MutexLock lock(hasHitsMutex_);
    return hasHits_;
}

void ANLDispatchSchedule::setHasHits(bool hasHits) {
    {
        // The lock must end before reschedule, which may rebuild at once on this thread and take
        // the same mutex through hasHits.
        platform::MutexLock lock(hasHitsMutex_);
        if (hasHits_ == hasHits) return;
        hasHits_ = hasHits;
    }
    reschedule();
}

void ANLDispatchSchedule::setHostReachable(bool reachable) {
    if (hostReachable_ == reachable) return;
    hostReachable_ = reachable;
    reschedule();
}

bool ANLDispatchSchedule::hasTimer() const { return timer_ && timer_->isValid(); }

void ANLDispatchSchedule::timerFired() {
    // The one-shot timer is not rebuilt when conditions change, so they are tested here; an
    // interval of 0 therefore holds back the first attempt too.
    if (canScheduleDispatch()) fire_();
}

void ANLDispatchSchedule::startInitialAttempt() {
    // Needs an existing shared owner, so this cannot be done from the constructor.
    std::weak_ptr<ANLDispatchSchedule> weak = weak_from_this();
    initialTimer_ = platform::Timer::create(kInitialDelay, false, [weak](platform::Timer&) {
        if (auto schedule = weak.lock()) schedule->timerFired();
    });
    loop_->addTimer(initialTimer_, platform::RunLoop::kCommonModes);
}

void ANLDispatchSchedule::reschedule() {
    std::weak_ptr<ANLDispatchSchedule> weak = weak_from_this();
    // Conditions are read when this runs, not when it was queued, so after several queued changes
    // the last rebuild reflects the latest state. The old timer is invalidated first so that two
    // never repeat side by side.
    auto rebuild = [weak] {
        auto schedule = weak.lock();
        if (!schedule) return;
        if (schedule->timer_) schedule->timer_->invalidate();
        schedule->timer_.reset();
        if (!schedule->canScheduleDispatch()) return;
        schedule->timer_ = platform::Timer::create(schedule->interval_, true, [weak](platform::Timer&) {
            if (auto alive = weak.lock()) alive->timerFired();
        });
        schedule->loop_->addTimer(schedule->timer_, platform::RunLoop::kCommonModes);
    };
    if (loop_->isCurrent()) rebuild();
    else loop_->perform(std::move(rebuild));
}
