/*
 * Watches one host and turns the platform's reachability flags into a status. Each report passes
 * from the watcher's callback through statusFromFlags() to setReachabilityStatus(), which calls
 * the status block only on a change. The lock covers the watcher and the block, while the status
 * itself is atomic.
 */
#include "TagManager/Delivery/TAGNetReachability.h"

#include "platform/http/Reachability.h"

std::shared_ptr<TAGNetReachability> TAGNetReachability::withHostName(std::string host) {
    return std::shared_ptr<TAGNetReachability>(new TAGNetReachability(std::move(host)));
}

TAGNetReachability::~TAGNetReachability() { stop(); }

bool TAGNetReachability::start() {
    platform::MutexLock guard(lock_);
    if (reachability_) return false;
    std::shared_ptr<platform::Reachability> reachability = platform::Reachability::withName(host_);
    if (!reachability) return false;
    // A weak reference keeps the watcher from owning this object, which owns the watcher. It needs
    // an object held by a shared_ptr, as withHostName() makes.
    std::weak_ptr<TAGNetReachability> weak = weak_from_this();
    reachability->setCallback([weak](uint32_t flags) {
        if (auto self = weak.lock()) self->setReachabilityStatus(statusFromFlags(flags));
    });
    reachability->scheduleWithMainRunLoop();
    reachability_ = std::move(reachability);
    return true;
}

void TAGNetReachability::stop() {
    std::shared_ptr<platform::Reachability> reachability;
    {
        platform::MutexLock guard(lock_);
        // Moving the watcher out makes a second stop() do nothing and lets start() work again. The
        // teardown then runs without lock_ held.
        reachability = std::move(reachability_);
    }
    if (!reachability) return;
    reachability->unscheduleFromMainRunLoop();
    reachability->setCallback(nullptr);
}

void TAGNetReachability::setStatusChange(std::function<void(int32_t)> statusChange) {
    platform::MutexLock guard(lock_);
    statusChange_ = std::move(statusChange);
}

void TAGNetReachability::setReachabilityStatus(int32_t status) {
    if (status_.exchange(status) == status) return;
    std::function<void(int32_t)> statusChange;
    {
        platform::MutexLock guard(lock_);
        statusChange = statusChange_;
    }
    // Called on a copy outside the lock, so the block may itself call setStatusChange().
    if (statusChange) statusChange(status);
}

int32_t TAGNetReachability::statusFromFlags(uint32_t flags) {
    using namespace platform;
    if (!(flags & kReachabilityFlagReachable)) return kNotReachable;
    // A required connection still counts as reachable if it comes up by itself: Reachable with
    // ConnectionRequired gives 1, adding ConnectionOnDemand gives 2, and adding
    // InterventionRequired gives 1 again.
    const bool automatic = flags & (kReachabilityFlagConnectionOnTraffic | kReachabilityFlagConnectionOnDemand);
    if ((flags & kReachabilityFlagConnectionRequired) && (!automatic || (flags & kReachabilityFlagInterventionRequired)))
        return kNotReachable;
    return (flags & kReachabilityFlagIsWWAN) ? kReachableViaCellular : kReachable;
}
