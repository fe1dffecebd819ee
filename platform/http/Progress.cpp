/*
 * Keeps unit counts, request flags and handlers under one mutex and turns changes into calls made
 * after it is released. The count setters take the old fraction in the same locked section as
 * their write, then pass it to the comparison that decides whether observers hear of it. Cancel,
 * pause and resume flip a flag and copy the matching handler under the lock, then run the copy, so
 * a handler may call back into this object.
 */
#include "platform/http/Progress.h"

namespace platform {

namespace {

// 50 of 200 gives 0.25; nothing is clamped, so 300 of 200 gives 1.5.
double fraction(int64_t completed, int64_t total) {
    return total > 0 ? static_cast<double>(completed) / static_cast<double>(total) : 0.0;
}

} // namespace

int64_t Progress::totalUnitCount() const {
    platform::MutexLock lock(mutex_);
    return total_;
}

double Progress::fractionCompleted() const {
    platform::MutexLock lock(mutex_);
    return fraction(completed_, total_);
}

void Progress::setTotalUnitCount(int64_t count) {
    double before = 0;
    {
        platform::MutexLock lock(mutex_);
        before = fraction(completed_, total_);
        total_ = count;
    }
    changed(before);
}

void Progress::setCompletedUnitCount(int64_t count) {
    double before = 0;
    {
        platform::MutexLock lock(mutex_);
        before = fraction(completed_, total_);
        completed_ = count;
    }
    changed(before);
}

void Progress::changed(double before) {
    // Compares fractions, not counts: going from 1 of 2 to 2 of 4 notifies nobody. The fraction is
    // read under a fresh lock, so another thread's update in between counts too.
    if (fractionCompleted() == before) return;
    observers_.notify(*this);
}

bool Progress::isCancellable() const {
    platform::MutexLock lock(mutex_);
    return cancellable_;
}

void Progress::setCancellable(bool cancellable) {
    platform::MutexLock lock(mutex_);
    cancellable_ = cancellable;
}

bool Progress::isPausable() const {
    platform::MutexLock lock(mutex_);
    return pausable_;
}

void Progress::setPausable(bool pausable) {
    platform::MutexLock lock(mutex_);
    pausable_ = pausable;
}

bool Progress::isCancelled() const {
    platform::MutexLock lock(mutex_);
    return cancelled_;
}

void Progress::setCancellationHandler(Handler handler) {
    platform::MutexLock lock(mutex_);
    cancellationHandler_ = std::move(handler);
}

void Progress::setPausingHandler(Handler handler) {
    platform::MutexLock lock(mutex_);
    pausingHandler_ = std::move(handler);
}

void Progress::setResumingHandler(Handler handler) {
    platform::MutexLock lock(mutex_);
    resumingHandler_ = std::move(handler);
}

void Progress::cancel() {
    Handler handler;
    {
        platform::MutexLock lock(mutex_);
        // Nothing resets cancelled_, so a second call stops here; a handler installed after
        // cancellation is not run for it.
        if (cancelled_) return;
        cancelled_ = true;
        handler = cancellationHandler_;
    }
    if (handler) handler();
}

void Progress::pause() {
    Handler handler;
    {
        platform::MutexLock lock(mutex_);
        if (paused_) return;
        paused_ = true;
        handler = pausingHandler_;
    }
    if (handler) handler();
}

void Progress::resume() {
    Handler handler;
    {
        platform::MutexLock lock(mutex_);
        // Passes only after a pause, so resuming work that was never paused runs no handler.
        if (!paused_) return;
        paused_ = false;
        handler = resumingHandler_;
    }
    if (handler) handler();
}

int Progress::addFractionObserver(Observer observer) { return observers_.add(std::move(observer)); }

void Progress::removeFractionObserver(int token) { observers_.remove(token); }

} // namespace platform
