#include "Analytics/Dispatch/ANLHitBacklog.h"

#include "Analytics/Dispatch/ANLDeliveryRetries.h"
#include "Analytics/Storage/ANLHitStore.h"
#include "Analytics/Tracking/ANLLog.h"

#include "platform/foundation/Date.h"

#include <string>
#include <vector>

using platform::Value;

namespace {

// Stale hits are deleted and the fetch repeated; a store that keeps handing
// back hits it cannot delete must not hold the thread for ever.
constexpr int kMaxStaleRounds = 8;

std::vector<Value> idsOf(const ANLHitRecords& hits) {
    std::vector<Value> ids;
    ids.reserve(hits.size());
    for (const ANLHitRecord& hit : hits) ids.push_back(hit.objectID);
    return ids;
}

} // namespace

ANLHitRecords ANLHitBacklog::pendingHits() {
    const unsigned maxHits = settings_.maxHitsPerDispatch;
    for (int round = 0; round < kMaxStaleRounds; ++round) {
        const platform::Date cutoff = platform::Date::now().addingTimeInterval(-settings_.maxHitAge);
        platform::ErrorPtr error;
        // Room for the suspects besides a whole batch of the others.
        const size_t limit = maxHits == 0 ? 0 : maxHits + retries_.suspectCount();
        std::optional<ANLHitRecords> fetched = store_->fetchHitsWithLimit(limit, &error);
        if (!fetched) {
            ANL_LOG_ERROR("Failed to load pending hits: " + (error ? error->description() : std::string()));
            return {};
        }
        ANLHitRecords stale;
        for (const ANLHitRecord& hit : *fetched) {
            if (!hit.timestamp || *hit.timestamp <= cutoff) stale.push_back(hit);
        }
        if (stale.empty()) {
            bool alone = false;
            const bool wholeStore = limit == 0 || fetched->size() < limit;
            ANLHitRecords chosen = retries_.candidates(std::move(*fetched), wholeStore, &alone);
            if (alone) return chosen;
            if (maxHits != 0 && chosen.size() > maxHits) chosen.resize(maxHits);
            return chosen;
        }
        ANL_LOG_WARNING("Dropping " + std::to_string(stale.size()) + " unsent hit(s) older than " +
                        std::to_string(int64_t(settings_.maxHitAge)) + " s");
        deleteHits(stale);
    }
    return {};
}

void ANLHitBacklog::deleteHits(const ANLHitRecords& hits) {
    store_->deleteHitsWithIds(idsOf(hits), nullptr);
    // A deletion the disk does not take is marked by the store, which reports its failure itself.
    if (store_->save(nullptr)) ANL_LOG_INFO("hit(s) Successfully deleted");
    // Whether any hit is left: the oldest one tells, without counting them all.
    const std::optional<ANLHitRecords> left = store_->fetchHitsWithLimit(1, nullptr);
    settled_(left && !left->empty());
}

void ANLHitBacklog::deleteAll() {
    platform::ErrorPtr error;
    if (!store_->deleteAllHits(&error)) {
        ANL_LOG_ERROR("Failed to delete all hits for opt-out: " + (error ? error->description() : std::string()));
    }
    if (!store_->save(&error)) {
        ANL_LOG_ERROR(std::string("Failed to save after updating opt-out property and deleting pending hits: ") +
                      (error ? error->description() : std::string()));
    }
    settled_(false);
}

void ANLHitBacklog::markInFlight(const ANLHitRecords& hits) { store_->setHitsInFlight(idsOf(hits)); }

void ANLHitBacklog::clearInFlight() { store_->setHitsInFlight({}); }
