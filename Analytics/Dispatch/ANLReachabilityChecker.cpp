/*
 * Turns the platform's reachability flags into one of four statuses and passes on changes only. A
 * checker is created by make(), since start() needs a shared owner to derive its weak callback
 * from. start() creates a handle, attaches the callback and schedules it; holding that handle is
 * what counts as being active. stop(), also run by the destructor, undoes this through the same
 * function table.
 */
#include "Analytics/Dispatch/ANLReachabilityChecker.h"

#include "Analytics/Tracking/ANLLog.h"

#include "platform/http/Reachability.h"
#include "platform/runloop/SequenceAffinity.h"

#include <cstdio>

namespace {

// The entries are matched by position to the fields of ANLReachabilityApi, so both orders must
// change together. Attaching and scheduling report success here without a check; another table may
// return false.
const ANLReachabilityApi kPlatformApi = {
    [](const std::string& host) -> ANLReachabilityApi::Handle { return platform::Reachability::withName(host); },
    [](const ANLReachabilityApi::Handle& reference, std::function<void(uint32_t)> callback) {
        reference->setCallback(std::move(callback));
        return true;
    },
    [](const ANLReachabilityApi::Handle& reference) {
        reference->scheduleWithMainRunLoop();
        return true;
    },
    [](const ANLReachabilityApi::Handle& reference) { reference->unscheduleFromMainRunLoop(); },
    [](const ANLReachabilityApi::Handle& reference) { reference->setCallback(nullptr); },
};

} // namespace

const ANLReachabilityApi* ANLReachabilityApi::platformApi() { return &kPlatformApi; }

ANLReachabilityChecker::ANLReachabilityChecker(std::weak_ptr<ANLReachabilityDelegate> delegate, std::string host)
    : api_(ANLReachabilityApi::platformApi()), host_(std::move(host)), delegate_(std::move(delegate)) {}

std::shared_ptr<ANLReachabilityChecker> ANLReachabilityChecker::make(std::weak_ptr<ANLReachabilityDelegate> delegate,
                                                                     const std::string& host) {
    if (host.empty()) {
        ANL_LOG_ERROR("Invalid host specified.");
        return nullptr;
    }
    return std::shared_ptr<ANLReachabilityChecker>(new ANLReachabilityChecker(std::move(delegate), host));
}

ANLReachabilityChecker::~ANLReachabilityChecker() { stop(); }

void ANLReachabilityChecker::setReachabilityApi(const ANLReachabilityApi* api) {
    // A handle must be unscheduled and released by the table that created it, so the table can't
    // change while one is held.
    if (isActive()) {
        ANL_LOG_ERROR("Cannot change reachability API while reachability running; call stop first.");
        return;
    }
    if (api) api_ = api;
}

bool ANLReachabilityChecker::start() {
    if (isActive()) return true;
    ANLReachabilityApi::Handle reference = api_->createWithName(host_);
    if (!reference) return false;
    // The handle keeps the callback and the checker keeps the handle; a strong reference here
    // would form a cycle and the destructor would never run.
    std::weak_ptr<ANLReachabilityChecker> weak = weak_from_this();
    auto callback = [weak](uint32_t flags) {
        if (auto self = weak.lock()) self->reachabilityFlagsChanged(flags);
    };
    // The callback is attached before scheduling, so no update arrives without a receiver. The
    // handle is kept only once both calls succeed, otherwise isActive() would report a watch that
    // isn't running.
    if (api_->setCallback(reference, callback) && api_->scheduleWithMainRunLoop(reference)) {
        reference_ = std::move(reference);
        return true;
    }
    api_->release(reference);
    return false;
}

void ANLReachabilityChecker::stop() {
    if (!isActive()) return;
    // Back to the initial value, so that after a restart the first flags are reported even if they
    // give the same status as before.
    status_ = NotDetermined;
    api_->unscheduleFromMainRunLoop(reference_);
    api_->release(reference_);
    reference_.reset();
}

// A connection still to be made counts as reachable only if it comes up by itself: reachable,
// connection required and on demand gives Reachable, but adding intervention required gives
// NotReachable. The cellular flag matters only once the host counts as reachable.
int ANLReachabilityChecker::statusForFlags(uint32_t flags) {
    using namespace platform;
    if (!(flags & kReachabilityFlagReachable)) return NotReachable;
    if (flags & kReachabilityFlagConnectionRequired) {
        const bool automatic = flags & (kReachabilityFlagConnectionOnTraffic | kReachabilityFlagConnectionOnDemand);
        if (!automatic || (flags & kReachabilityFlagInterventionRequired)) return NotReachable;
    }
    return (flags & kReachabilityFlagIsWWAN) ? ReachableViaCellular : Reachable;
}

void ANLReachabilityChecker::reachabilityFlagsChanged(uint32_t flags) {
    WT_ASSERT_ON_MAIN_THREAD("ANLReachabilityChecker");
    char hex[16];
    // The width of 8 includes the prefix, so flags of 2 print as 0X000002; the longest text,
    // 0XFFFFFFFF, fits the buffer with its terminator.
    std::snprintf(hex, sizeof hex, "%#08X", flags);
    ANL_LOG_INFO(std::string("Reachability flags update: ") + hex);
    const int status = statusForFlags(flags);
    if (status == status_) return;
    // Stored before the delegate is told, so a delegate asking for reachabilityStatus() gets the
    // new value. It is kept even when the delegate is gone.
    status_ = status;
    if (auto delegate = delegate_.lock()) delegate->reachabilityStatusChanged(*this, status);
}
