#pragma once
// The tracker: a parameter model guarded by the tracker's own lock (never
// held while the dispatcher is called), a rate
// limit (a bucket of 60 credits refilled at one per 2 seconds; transaction and
// item hits are exempt), screen-view marking and the usage sequence.

#include "platform/foundation/Mutex.h"
#include "Analytics/Tracking/ANLTracker.h"

#include <memory>
#include <mutex>

class ANLDispatchSender;
class ANLTrackerModel;

class ANLTrackerImpl : public ANLTracker {
public:
    // Null, with an error line, when there is no dispatcher.
    static std::shared_ptr<ANLTrackerImpl> trackerWithDispatcher(std::shared_ptr<ANLDispatchSender> dispatcher,
                                                                 const std::string& name);

    void set(const std::string& name, const std::optional<std::string>& value) override;
    std::optional<std::string> get(const std::string& name) override;
    void send(const ANLParameters& parameters) override;
    std::string name() const override { return name_; }
    bool allowIDFACollection() const override;
    void setAllowIDFACollection(bool allow) override;

    // The same without recording usage (the SDK's own calls).
    void anlSet(const std::string& name, const std::optional<std::string>& value);
    std::optional<std::string> anlGet(const std::string& name);
    void anlSend(const ANLParameters& parameters);

    // Takes a credit when one is there; true means the hit is throttled.
    bool shouldRateLimit();
    double trackingCredits() const;

    const std::shared_ptr<ANLDispatchSender>& dispatcher() const { return dispatcher_; }

private:
    ANLTrackerImpl(std::shared_ptr<ANLDispatchSender> dispatcher, std::string name);
    bool takeCreditLocked() WT_REQUIRES(mutex_);

    const std::shared_ptr<ANLDispatchSender> dispatcher_;
    const std::string name_;
    mutable platform::Mutex mutex_;
    std::shared_ptr<ANLTrackerModel> model_ WT_GUARDED_BY(mutex_);
    bool allowIDFACollection_ WT_GUARDED_BY(mutex_) = false;
    double trackingCredits_ WT_GUARDED_BY(mutex_) = 60.0;
    // Seconds since the reference date of the last rate-limit check; 0 for never.
    double lastTrackTime_ WT_GUARDED_BY(mutex_) = 0;
};
