#include "platform/runloop/Activity.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/CurrentThread.h"
#include "platform/runloop/WorkerPool.h"

#include <algorithm>

namespace platform {
namespace {
thread_local int participationDepth = 0;

// Marks and generations only matter while virtual time auto-advances; in
// real time they would only cost a shared lock on every wake-up.
bool timeMovesByItself() {
    return Clock::isVirtual() && Clock::autoAdvances();
}
// How long everything must have been waiting, unchanged, before time moves:
// long enough for a thread that was just signalled to wake up and report.
constexpr int64_t kSettleNanos = 2'000'000;
} // namespace

Activity& Activity::shared() {
    static auto* activity = new Activity;
    return *activity;
}

Activity::Participation::Participation() {
    if (participationDepth++ > 0)
        return;
    auto& activity = shared();
    platform::MutexLock guard(activity.lock_);
    ++activity.participants_;
}

Activity::Participation::~Participation() {
    if (--participationDepth > 0)
        return;
    auto& activity = shared();
    platform::MutexLock guard(activity.lock_);
    --activity.participants_;
}

// Whether the picture changed is judged by the generation: new work, a
// wake-up or a wait for a new deadline changes it. A loop that merely goes
// round and waits again for the same deadline does not, and a thread that
// stops waiting makes the process busy, which resets the settling anyway.
void Activity::threadStarting() {
    platform::MutexLock guard(lock_);
    ++starting_;
}

void Activity::threadStarted() {
    platform::MutexLock guard(lock_);
    --starting_;
}

void Activity::beginWait(Waiter& waiter, Deadline deadline, const void* condition) {
    platform::MutexLock guard(lock_);
    waiter.condition = condition;
    if (!waiter.everWaited || waiter.deadline != deadline)
        ++generation_;
    waiter.everWaited = true;
    waiter.deadline = deadline;
    waiter.onMain = isInitialThread();
    if (waiter.listed)
        return;
    waiter.listed = true;
    waiter.previousWaiting = nullptr;
    waiter.nextWaiting = firstWaiting_;
    if (firstWaiting_)
        firstWaiting_->previousWaiting = &waiter;
    firstWaiting_ = &waiter;
    ++waitingCount_;
}

void Activity::endWait(Waiter& waiter) {
    platform::MutexLock guard(lock_);
    if (!waiter.listed)
        return;
    waiter.listed = false;
    (waiter.previousWaiting ? waiter.previousWaiting->nextWaiting : firstWaiting_) = waiter.nextWaiting;
    if (waiter.nextWaiting)
        waiter.nextWaiting->previousWaiting = waiter.previousWaiting;
    waiter.previousWaiting = waiter.nextWaiting = nullptr;
    --waitingCount_;
}

void Activity::wake(Waiter& waiter) {
    if (!timeMovesByItself())
        return;
    platform::MutexLock guard(lock_);
    waiter.woken = true;
    ++generation_;
}

void Activity::clearWoken(Waiter& waiter) {
    platform::MutexLock guard(lock_);
    waiter.woken = false;
}

bool Activity::isWoken(Waiter& waiter) {
    platform::MutexLock guard(lock_);
    return waiter.woken;
}

void Activity::wakeWaitersOn(const void* condition) {
    if (!timeMovesByItself())
        return;
    platform::MutexLock guard(lock_);
    for (Waiter* waiter = firstWaiting_; waiter; waiter = waiter->nextWaiting)
        if (waiter->condition == condition)
            waiter->woken = true;
    ++generation_;
}

void Activity::noteWork() {
    if (!timeMovesByItself())
        return;
    platform::MutexLock guard(lock_);
    ++generation_;
}

bool Activity::quiescent(Deadline& earliest) const {
    if (starting_ > 0 || participants_ != waitingCount_ || WorkerPool::shared().pending() > 0)
        return false;
    const Deadline now = Clock::monotonicNanos();
    bool mainWaits = false;
    earliest = kDistantFuture;
    for (const Waiter* waiter = firstWaiting_; waiter; waiter = waiter->nextWaiting) {
        if (waiter->woken || waiter->deadline <= now)
            return false;
        mainWaits = mainWaits || waiter->onMain;
        earliest = std::min(earliest, waiter->deadline);
    }
    return mainWaits && earliest != kDistantFuture;
}

std::string Activity::describe() const {
    platform::MutexLock guard(lock_);
    const Deadline now = Clock::monotonicNanos();
    std::string text = "participants " + std::to_string(participants_) + ", starting " +
                       std::to_string(starting_) + ", waiting " + std::to_string(waitingCount_) +
                       ", pool pending " + std::to_string(WorkerPool::shared().pending()) + ", generation " +
                       std::to_string(generation_) + ";";
    for (const Waiter* waiter = firstWaiting_; waiter; waiter = waiter->nextWaiting) {
        text += waiter->deadline == kDistantFuture ? " [forever"
                                                   : " [in " + std::to_string(waiter->deadline - now) + "ns";
        text += std::string(waiter->woken ? " woken" : "") + (waiter->onMain ? " main" : "") + "]";
    }
    return text;
}

void Activity::maybeAdvance() {
    if (!Clock::isVirtual() || !Clock::autoAdvances())
        return;
    Deadline target = kDistantFuture;
    {
        platform::MutexLock guard(lock_);
        if (!quiescent(target)) {
            stableGeneration_ = UINT64_MAX;
            return;
        }
        const int64_t realNow = Clock::realMonotonicNanos();
        if (stableGeneration_ != generation_) {
            stableGeneration_ = generation_;
            stableSince_ = realNow;
            return;
        }
        if (realNow - stableSince_ < kSettleNanos)
            return;
        stableGeneration_ = UINT64_MAX;
    }
    Clock::advanceTo(target);
}

} // namespace platform
