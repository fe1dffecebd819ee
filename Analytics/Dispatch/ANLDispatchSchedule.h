#pragma once
// When the dispatcher sends on its own: one attempt a second after it is made,
// then a repeating timer on the analytics run loop that lives exactly while
// the dispatch interval is positive, the collection host is reachable and
// hits wait. Every change of one of the three rebuilds or removes the timer,
// on the analytics thread, in the order the changes came.
//
// Threads: the interval and whether hits wait may be read and set from any
// thread; the reachability, the timer and the firing belong to the analytics
// thread. The timers call `fire` there while the schedule lives; the owner
// keeps the schedule (shared) and destroying it stops both timers.

#include "platform/foundation/Mutex.h"

#include <atomic>
#include <functional>
#include <memory>

namespace platform {
class RunLoop;
class Timer;
} // namespace platform

class ANLDispatchSchedule : public std::enable_shared_from_this<ANLDispatchSchedule> {
public:
    static constexpr double kDefaultInterval = 120.0;
    static constexpr double kInitialDelay = 1.0;

    // `fire` runs on the analytics thread (`loop`) when a timer is due and sending is allowed.
    static std::shared_ptr<ANLDispatchSchedule> make(std::shared_ptr<platform::RunLoop> loop,
                                                     std::function<void()> fire);
    ~ANLDispatchSchedule();

    double interval() const { return interval_; }
    // 0 or less stops periodic sending.
    void setInterval(double seconds);
    bool hasHits();
    void setHasHits(bool hasHits);

    // On the analytics thread.
    bool hostReachable() const { return hostReachable_; }
    void setHostReachable(bool reachable);
    bool hasTimer() const;
    // The host is reachable and hits wait.
    bool canDispatch() { return hostReachable_ && hasHits(); }
    // Starts the one-shot first attempt.
    void startInitialAttempt();

private:
    ANLDispatchSchedule(std::shared_ptr<platform::RunLoop> loop, std::function<void()> fire)
        : loop_(std::move(loop)), fire_(std::move(fire)) {}
    bool canScheduleDispatch() { return interval_ > 0 && canDispatch(); }
    void timerFired();
    // Rebuilds the repeating timer on the analytics thread (now when already there).
    void reschedule();

    const std::shared_ptr<platform::RunLoop> loop_;
    const std::function<void()> fire_;
    std::atomic<double> interval_{kDefaultInterval};
    platform::Mutex hasHitsMutex_;
    // Stored hits are assumed until the first dispatch finds none.
    bool hasHits_ WT_GUARDED_BY(hasHitsMutex_) = true;

    // On the analytics thread. Reachable until the checker says otherwise.
    bool hostReachable_ = true;
    std::shared_ptr<platform::Timer> timer_;
    std::shared_ptr<platform::Timer> initialTimer_;
};
