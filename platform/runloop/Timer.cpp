/*
 * Holds a callback, an interval and a fire date, and runs the callback when fire() is called.
 * scheduled() puts a new timer on the current run loop, while create() and createAt() leave it on
 * none. invalidate() clears valid_, after which fire() does nothing, and takes the timer off its
 * loop.
 */
#include "platform/runloop/Timer.h"

#include "platform/runloop/RunLoop.h"

#include <algorithm>

namespace platform {
namespace {
// A repeating timer never spins: its interval is at least a tenth of a millisecond.
constexpr int64_t kMinimumRepeatInterval = 100'000;
} // namespace

// An interval of 50'000 ns becomes 100'000 when repeating and stays 50'000 for a one-shot timer; a
// negative one-shot interval becomes 0.
Timer::Timer(Key, Deadline firstFire, int64_t intervalNanos, bool repeats, Callback callback)
    : interval_(repeats ? std::max(intervalNanos, kMinimumRepeatInterval)
                        : std::max<int64_t>(intervalNanos, 0)),
      repeats_(repeats), callback_(std::move(callback)), fireDate_(firstFire) {}

std::shared_ptr<Timer> Timer::createAt(Deadline firstFire, int64_t intervalNanos, bool repeats,
                                       Callback callback) {
    return std::make_shared<Timer>(Key{}, firstFire, intervalNanos, repeats, std::move(callback));
}

std::shared_ptr<Timer> Timer::create(double intervalSeconds, bool repeats, Callback callback) {
    const int64_t interval = secondsToNanos(intervalSeconds);
    return createAt(deadlineAfterNanos(interval), interval, repeats, std::move(callback));
}

std::shared_ptr<Timer> Timer::scheduled(double intervalSeconds, bool repeats, Callback callback) {
    auto timer = create(intervalSeconds, repeats, std::move(callback));
    RunLoop::current()->addTimer(timer, RunLoop::kDefaultMode);
    return timer;
}

std::shared_ptr<RunLoop> Timer::runLoop() const {
    platform::MutexLock guard(loopLock_);
    return loop_.lock();
}

void Timer::fire() {
    if (!isValid())
        return;
    // Keeps the timer alive if the callback drops the last other reference to it.
    auto self = shared_from_this();
    if (callback_)
        callback_(*this);
    if (!repeats_)
        invalidate();
}

void Timer::invalidate() {
    // The exchange lets one caller through, so removal from the loop is asked for once.
    if (!valid_.exchange(false))
        return;
    if (auto loop = runLoop())
        loop->removeTimer(*this);
}

void Timer::setFireDate(Deadline date) {
    if (auto loop = runLoop())
        loop->rescheduleTimer(*this, date);
    else
        fireDate_ = date;
}

} // namespace platform
