#pragma once
// The stored hits as the sender sees them: the oldest ones that may still go
// out, and their deletion once the collector has them (or they are dropped).
//
// Invariants: a hit older than the age limit is deleted, with a warning,
// before it could be chosen; the pending hits are at most maxHitsPerDispatch
// (a suspect of ANLDeliveryRetries goes alone on its turn); a fetch that keeps
// finding stale hits the store cannot delete gives up after a few rounds
// rather than hold the thread. After each deletion `settled` hears whether any
// hit is left. On the analytics thread only.

#include "Analytics/Dispatch/ANLDispatchSettings.h"
#include "Analytics/Storage/ANLHitRecord.h"

#include <functional>
#include <memory>

class ANLDeliveryRetries;
class ANLHitStore;

class ANLHitBacklog {
public:
    ANLHitBacklog(std::shared_ptr<ANLHitStore> store, const ANLDispatchSettings& settings,
                  ANLDeliveryRetries& retries, std::function<void(bool hitsLeft)> settled)
        : store_(std::move(store)), settings_(settings), retries_(retries), settled_(std::move(settled)) {}

    // The oldest sendable hits, deleting stale ones on the way.
    ANLHitRecords pendingHits();
    void deleteHits(const ANLHitRecords& hits);
    // Deletes every stored hit (opt-out).
    void deleteAll();
    // The hits of the request under way: none is counted lost should the process end before its answer.
    void markInFlight(const ANLHitRecords& hits);
    void clearInFlight();

private:
    const std::shared_ptr<ANLHitStore> store_;
    const ANLDispatchSettings& settings_;
    ANLDeliveryRetries& retries_;
    const std::function<void(bool)> settled_;
};
