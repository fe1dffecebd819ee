/*
 * Times runs on one thread with a one-shot timer that another thread waits on. end() leaves the
 * timer armed, so an expiry may stem from an earlier run; overdue() checks it against the current
 * start. The mutex guards the start time and both flags.
 */
#include "platform/http/OverrunWatch.h"

#include "platform/foundation/Clock.h"

#include <cerrno>
#include <sys/timerfd.h>
#include <system_error>
#include <unistd.h>

namespace platform::http_detail {

OverrunWatch::OverrunWatch(std::chrono::nanoseconds grace)
    : grace_(grace.count()), timerFd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    if (timerFd_ < 0) throw std::system_error(errno, std::generic_category(), "overrun timer");
}

OverrunWatch::~OverrunWatch() { ::close(timerFd_); }

void OverrunWatch::arm(int64_t due) {
    itimerspec when{};
    when.it_value.tv_sec = due / 1'000'000'000;
    when.it_value.tv_nsec = due % 1'000'000'000;
    ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &when, nullptr);
}

void OverrunWatch::begin() {
    std::lock_guard lock(mutex_);
    runningSince_ = Clock::realMonotonicNanos();
    if (armed_) return;
    armed_ = true;
    arm(runningSince_ + grace_);
}

bool OverrunWatch::end() {
    std::lock_guard lock(mutex_);
    runningSince_ = 0;
    const bool taken = turnTaken_;
    turnTaken_ = false;
    return taken;
}

bool OverrunWatch::overdue() {
    uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t read = ::read(timerFd_, &expirations, sizeof expirations);
    std::lock_guard lock(mutex_);
    if (runningSince_ == 0) {
        armed_ = false;
        return false;
    }
    const int64_t due = runningSince_ + grace_;
    if (Clock::realMonotonicNanos() < due) {
        // With a grace of 10 ms, a timer armed at 0 fires at 10; if the current run began at 7, it
        // is set again for 17.
        arm(due);
        return false;
    }
    armed_ = false;
    return true;
}

bool OverrunWatch::claimTurn() {
    std::lock_guard lock(mutex_);
    if (runningSince_ == 0) return false;
    // Set under the lock end() takes, so a claimed turn is reported by that run's end().
    turnTaken_ = true;
    return true;
}

} // namespace platform::http_detail
