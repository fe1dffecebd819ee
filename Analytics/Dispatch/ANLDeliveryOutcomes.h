#pragma once
// What the collector's answer to a request means for its hits, and when the
// next request may go:
//   - a batch refused with 302, 404 or 502: the collector takes no batches;
//     every hit stays stored and single hits go out until batchRetryInterval
//     has passed (counted from the refusal, checked as a dispatch starts);
//   - no answer, 408, 429 or another 5xx: the hits stay stored, and
//     ANLDeliveryRetries decides the back-off and which hit, refused alone
//     again and again while others are taken, is dropped;
//   - any other answer: the collector has the hits; they are deleted.
// The dispatch's outcome is Good when hits left the store and no error came,
// Error otherwise. On the analytics thread only.

#include "Analytics/Dispatch/ANLDeliveryRetries.h"
#include "Analytics/Dispatch/ANLDispatchSettings.h"
#include "Analytics/Storage/ANLHitRecord.h"
#include "Analytics/Tracking/ANLDispatchSender.h"

#include "platform/foundation/Error.h"

class ANLDeliveryOutcomes {
public:
    struct Verdict {
        ANLDispatchOutcome outcome;
        // The hits to delete from the store.
        ANLHitRecords done;
    };

    explicit ANLDeliveryOutcomes(const ANLDispatchSettings& settings) : settings_(settings) {}

    // Whether a request may start at `now` (seconds since the reference date);
    // brings batches back once the retry interval has passed.
    bool mayAttempt(double now);
    bool batchingDisabled() const { return batchingDisabled_; }
    // The answer to the request that carried `hits`: `status` is the HTTP
    // status, or -1 without an answer (`error` then says why).
    Verdict answered(const ANLHitRecords& hits, int status, const platform::ErrorPtr& error, double now);
    // Every hit is gone (opt-out).
    void clear() { retries_.clear(); }
    ANLDeliveryRetries& retries() { return retries_; }

private:
    const ANLDispatchSettings& settings_;
    ANLDeliveryRetries retries_;
    bool batchingDisabled_ = false;
    double batchFailedTime_ = 0;
};
