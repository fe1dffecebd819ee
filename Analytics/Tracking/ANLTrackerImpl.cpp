/*
 * Puts a lock, a rate limit and usage recording around one parameter model. The public set(),
 * get() and send() record their use and then call the anl variants, which do the work. A send
 * takes a credit, refreshes the usage parameter and copies the model with the call's parameters on
 * top, all under one lock, and then queues the copy at the dispatcher. The sticky model therefore
 * stays with the tracker, and later changes to it do not reach hits already queued.
 */
#include "Analytics/Tracking/ANLTrackerImpl.h"

#include "Analytics/Tracking/ANLDispatchSender.h"
#include "Analytics/Tracking/ANLFields.h"
#include "Analytics/Tracking/ANLLog.h"
#include "Analytics/Tracking/ANLTrackerModel.h"
#include "Analytics/Tracking/ANLUsageTracker.h"

#include "platform/foundation/Clock.h"

using platform::Value;

namespace {

// A full bucket allows a burst of 60 hits; after that the refill allows one hit every two seconds.
constexpr double kMaxTrackingCredits = 60.0;
constexpr double kCreditsPerSecond = 0.5;
// Seconds from 1970-01-01 to the reference date 2001-01-01.
constexpr double kReferenceDateUnixTime = 978307200.0;

bool isStringEqual(const Value& value, const char* text) {
    const std::string* s = value.asString();
    return s && *s == text;
}

} // namespace

std::shared_ptr<ANLTrackerImpl> ANLTrackerImpl::trackerWithDispatcher(std::shared_ptr<ANLDispatchSender> dispatcher,
                                                                      const std::string& name) {
    // The constructor reads the data store through the dispatcher, so a null one must be turned
    // away before it runs.
    if (!dispatcher) {
        ANL_LOG_ERROR("initialization failed: dispatcher is required.");
        return nullptr;
    }
    return std::shared_ptr<ANLTrackerImpl>(new ANLTrackerImpl(std::move(dispatcher), name));
}

// The model is built from the member dispatcher_, which is declared first and so already set; the
// argument has been moved from by then.
ANLTrackerImpl::ANLTrackerImpl(std::shared_ptr<ANLDispatchSender> dispatcher, std::string name)
    : dispatcher_(std::move(dispatcher)), name_(std::move(name)),
      model_(std::make_shared<ANLTrackerModel>(dispatcher_->dataStore())) {}

void ANLTrackerImpl::set(const std::string& name, const std::optional<std::string>& value) {
    ANLUsageTracker::trackAction("set:value:");
    anlSet(name, value);
}

std::optional<std::string> ANLTrackerImpl::get(const std::string& name) {
    ANLUsageTracker::trackAction("get:");
    return anlGet(name);
}

void ANLTrackerImpl::send(const ANLParameters& parameters) {
    ANLUsageTracker::trackAction("send:");
    anlSend(parameters);
}

bool ANLTrackerImpl::allowIDFACollection() const {
    platform::MutexLock lock(mutex_);
    return allowIDFACollection_;
}

void ANLTrackerImpl::setAllowIDFACollection(bool allow) {
    platform::MutexLock lock(mutex_);
    allowIDFACollection_ = allow;
    // The model needs the flag too: it is copied along with each hit, and idfa() reads it there
    // when the hit is built.
    model_->setAllowIDFACollection(allow);
}

void ANLTrackerImpl::anlSet(const std::string& name, const std::optional<std::string>& value) {
    platform::MutexLock lock(mutex_);
    model_->set(name, value ? Value(*value) : Value::null());
}

std::optional<std::string> ANLTrackerImpl::anlGet(const std::string& name) {
    platform::MutexLock lock(mutex_);
    // For a name that is not stored the model may compute a value, so this can read the identity
    // store, or even update it, under the tracker's lock. Anything but a string comes back as
    // nothing.
    Value value = model_->get(name);
    if (const std::string* text = value.asString()) return *text;
    return std::nullopt;
}

bool ANLTrackerImpl::shouldRateLimit() {
    platform::MutexLock lock(mutex_);
    return takeCreditLocked();
}

bool ANLTrackerImpl::takeCreditLocked() {
    double now = platform::Clock::unixNow() - kReferenceDateUnixTime;
    if (lastTrackTime_ != 0 && trackingCredits_ < kMaxTrackingCredits) {
        double elapsed = now - lastTrackTime_;
        // A clock that was set back adds no credits. The last time still moves to the new clock
        // below, so refilling goes on from there.
        if (elapsed > 0) {
            trackingCredits_ += elapsed * kCreditsPerSecond;
            if (trackingCredits_ > kMaxTrackingCredits) trackingCredits_ = kMaxTrackingCredits;
        }
    }
    lastTrackTime_ = now;
    if (trackingCredits_ >= 1.0) {
        trackingCredits_ -= 1.0;
        return false;
    }
    return true;
}

double ANLTrackerImpl::trackingCredits() const {
    platform::MutexLock lock(mutex_);
    return trackingCredits_;
}

void ANLTrackerImpl::anlSend(const ANLParameters& parameters) {
    auto typeEntry = parameters.find(ANLFieldHitType);
    Value hitType = typeEntry == parameters.end() ? Value() : typeEntry->second;
    // Only a warning: the hit goes on, and a missing type may still be filled from the sticky
    // parameters below.
    if (hitType.isNil() || isStringEqual(hitType, "")) ANL_LOG_WARNING("Bad or missing hit type.");

    std::shared_ptr<ANLTrackerModel> hit;
    {
        platform::MutexLock lock(mutex_);
        const bool exempt = isStringEqual(hitType, ANLHitTypeTransaction) || isStringEqual(hitType, ANLHitTypeItem);
        // The order of the test matters: an exempt hit never reaches takeCreditLocked() and so
        // uses up no credit.
        if (exempt || !takeCreditLocked()) {
            if (hitType.isNil()) hitType = model_->get(ANLFieldHitType);
            // A hit with no type, neither passed nor sticky, counts as a screen view here.
            if (hitType.isNil() || isStringEqual(hitType, ANLHitTypeAppView) ||
                isStringEqual(hitType, ANLHitTypeScreenView)) {
                ANLTrackerModel::willSendScreenView();
            }
            // Set before the copy is made, so that the copy carries it.
            model_->set(ANLFieldUsage, Value(ANLUsageTracker::getUsageSequence()));
            hit = model_->copyWithOverride(parameters);
        }
    }
    // The logger and the dispatcher are called after the tracker's lock is let
    // go: what they do (or what is called from them) may use the tracker again.
    if (!hit) {
        ANL_LOG_INFO("Excessive tracking detected and throttled.");
        return;
    }
    dispatcher_->queueModel(std::move(hit));
}
