#include "Analytics/Dispatch/ANLDeliveryOutcomes.h"

#include "Analytics/Tracking/ANLFields.h"
#include "Analytics/Tracking/ANLLog.h"

#include <string>

namespace {

// Answers after which the collector has not taken the hits and may take them later.
bool keepsHits(int status) { return status == 408 || status == 429 || status >= 500; }

// Answers to a batch that mean the collector takes no batches: single hits for a while.
bool refusesBatches(int status) { return status == 302 || status == 404 || status == 502; }

std::string hitNumber(const ANLHitRecord& hit) {
    auto found = hit.parameters.find(ANLFieldHitSequence);
    const std::string* number = found == hit.parameters.end() ? nullptr : found->second.asString();
    return number ? *number : std::string("(none)");
}

} // namespace

bool ANLDeliveryOutcomes::mayAttempt(double now) {
    // After a refusal the collector gets time before the next attempt.
    if (!retries_.mayAttempt(now)) return false;
    if (batchingDisabled_ && now - batchFailedTime_ > settings_.batchRetryInterval) batchingDisabled_ = false;
    return true;
}

ANLDeliveryOutcomes::Verdict ANLDeliveryOutcomes::answered(const ANLHitRecords& hits, int status,
                                                           const platform::ErrorPtr& error, double now) {
    const bool answer = status >= 0;
    const bool batch = hits.size() > 1 && !batchingDisabled_;
    // A batch refused as a batch is kept for single requests, whatever else the status says (502).
    if (answer && batch && refusesBatches(status)) {
        batchingDisabled_ = true;
        batchFailedTime_ = now;
        ANL_LOG_INFO("Hit(s) not dispatched, falling back to non-batching mode: HTTP status " + std::to_string(status));
        return {ANLDispatchOutcome::Error, {}};
    }
    if (!answer || keepsHits(status)) {
        const std::string why = error ? error->description() : "HTTP status " + std::to_string(status);
        ANLHitRecords dropped = retries_.refused(hits, now);
        if (dropped.empty()) {
            ANL_LOG_INFO("Hit(s) not taken, kept for a later dispatch: " + why);
            return {ANLDispatchOutcome::Error, {}};
        }
        for (const ANLHitRecord& hit : dropped) {
            ANL_LOG_WARNING("Dropping hit number " + hitNumber(hit) + ", refused " +
                            std::to_string(ANLDeliveryRetries::kHitAttempts) +
                            " times while other hits were taken: " + why);
        }
        return {ANLDispatchOutcome::Good, std::move(dropped)};
    }
    retries_.taken(hits);
    ANL_LOG_INFO(std::to_string(hits.size()) + " hit(s) sent");
    if (error) {
        ANL_LOG_INFO("Dispatch error: " + error->description());
        return {ANLDispatchOutcome::Error, hits};
    }
    ANL_LOG_INFO("Hit(s) dispatched: HTTP status " + std::to_string(status));
    return {ANLDispatchOutcome::Good, hits};
}
