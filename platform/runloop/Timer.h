#pragma once
// A one-shot or repeating timer fired by the run loop it is added to, on that
// loop's thread, while the loop runs in one of the timer's modes. Deadlines are
// on the platform clock, so virtual time drives timers in tests. Timers due at
// the same time fire in the order they were scheduled. A repeating timer that
// falls behind fires once and then keeps to its original cadence, skipping the
// missed beats. Invalidating a timer, even from its own callback, is final.

#include "platform/foundation/Mutex.h"
#include "platform/runloop/Deadline.h"
#include "platform/runloop/OwnerLock.h"
#include "platform/runloop/RunLoop.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace platform {

// What the loop a timer is scheduled on keeps in it, under that loop's lock.
struct TimerState {
    std::set<std::string> modes;
    bool queued = false;
    bool firing = false;
    bool fireDateChangedWhileFiring = false;
    uint64_t sequence = 0;
};

class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Callback = std::function<void(Timer&)>;

    // A timer that first fires `intervalSeconds` from now; add it to a loop.
    static std::shared_ptr<Timer> create(double intervalSeconds, bool repeats, Callback callback);
    // A timer that first fires at `firstFire`, then every `intervalNanos` if repeating.
    static std::shared_ptr<Timer> createAt(Deadline firstFire, int64_t intervalNanos, bool repeats,
                                           Callback callback);
    // Creates a timer and adds it to the current thread's run loop in the default mode.
    static std::shared_ptr<Timer> scheduled(double intervalSeconds, bool repeats, Callback callback);

    // Calls the callback now, on the calling thread; a one-shot timer becomes invalid.
    void fire();
    void invalidate();
    bool isValid() const { return valid_.load(); }

    Deadline fireDate() const { return fireDate_.load(); }
    void setFireDate(Deadline date);
    int64_t intervalNanos() const { return interval_; }
    double interval() const { return double(interval_) / 1e9; }
    bool repeats() const { return repeats_; }
    std::shared_ptr<RunLoop> runLoop() const;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    Timer(Key, Deadline firstFire, int64_t intervalNanos, bool repeats, Callback callback);

private:
    friend class RunLoop;
    const int64_t interval_;
    const bool repeats_;
    Callback callback_;
    std::atomic<bool> valid_{true};
    std::atomic<Deadline> fireDate_;

    mutable platform::Mutex loopLock_ WT_ACQUIRED_AFTER(RunLoop::lock_);
    std::weak_ptr<RunLoop> loop_ WT_GUARDED_BY(loopLock_);
    OwnerLock ownerLock_;
    TimerState loopState_ WT_GUARDED_BY(ownerLock_);
};

} // namespace platform
