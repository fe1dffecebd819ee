// The dispatcher's choice of the hits that go into the next request.

#include "Analytics/Dispatch/ANLBatchingDispatcher.h"

#include "Analytics/Storage/ANLHitStore.h"
#include "Analytics/Tracking/ANLFields.h"
#include "Analytics/Tracking/ANLLog.h"

#include <algorithm>
#include <cmath>

namespace {

// Stale hits are deleted and the fetch repeated; a store that keeps handing
// back hits it cannot delete must not hold the thread for ever.
constexpr int kMaxStaleRounds = 8;

} // namespace

ANLHitRecords ANLBatchingDispatcher::nextPendingHits() {
    claimSettings();
    for (int round = 0; round < kMaxStaleRounds; ++round) {
        const platform::Date cutoff = platform::Date::now().addingTimeInterval(-maxHitAge_);
        platform::ErrorPtr error;
        // Room for the suspects besides a whole batch of the others.
        const size_t limit = maxHitsPerDispatch_ == 0 ? 0 : maxHitsPerDispatch_ + retries_.suspectCount();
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
            if (maxHitsPerDispatch_ != 0 && chosen.size() > maxHitsPerDispatch_) chosen.resize(maxHitsPerDispatch_);
            return chosen;
        }
        ANL_LOG_WARNING("Dropping " + std::to_string(stale.size()) + " unsent hit(s) older than " +
                        std::to_string(int64_t(maxHitAge_)) + " s");
        deleteHits(stale);
    }
    return {};
}

ANLHitRecords ANLBatchingDispatcher::hitsForDispatch() {
    ANLHitRecords pending = nextPendingHits();
    if (pending.empty()) {
        ANL_LOG_INFO("No pending hits.");
        return {};
    }
    if (pending.size() == 1 || batchingStrategy_ == 0 || serverBatchingDisabled_) return {pending.front()};
    const bool insecure = ANLHitIsInsecure(pending.front());
    std::erase_if(pending, [insecure](const ANLHitRecord& hit) { return ANLHitIsInsecure(hit) != insecure; });

    // Running sizes of the joined payloads: the line feeds between hits count,
    // so a batch chosen as fitting also fits once joined.
    std::vector<uint64_t> running;
    uint64_t total = 0;
    unsigned fit = 0;
    for (const ANLHitRecord& hit : pending) {
        total += ANLRequestBuilder::parametersForHit(hit).size() + (running.empty() ? 0 : 1);
        running.push_back(total);
        if (maxBodySize_ == 0 || total <= maxBodySize_) ++fit;
    }
    unsigned count = fit;
    if (maxBodySize_ != 0 && total > maxBodySize_) {
        switch (batchingStrategy_) {
        case 1: count = fit; break;
        case 2: count = batchByTimeGap(pending, fit); break;
        case 3:
            if (total >= 2ull * maxBodySize_) {
                count = fit;
            } else {
                const uint64_t half = total / 2;
                count = 0;
                for (size_t i = running.size() - 1; i >= 1; --i) {
                    if (running[i] <= half) {
                        count = unsigned(i);
                        break;
                    }
                }
            }
            break;
        case 4: count = std::min(fit, unsigned(pending.size() / 2)); break;
        case 5: count = batchBySessionSplit(pending, fit); break;
        default:
            ANL_LOG_ERROR("unexpected batch strategy: " + std::to_string(batchingStrategy_));
            count = 0;
            break;
        }
    }
    count = std::max(count, 1u);
    pending.resize(std::min<size_t>(count, pending.size()));
    return pending;
}

unsigned ANLBatchingDispatcher::batchByTimeGap(const ANLHitRecords& hits, unsigned maxHits) {
    const unsigned n = std::min<unsigned>(maxHits, unsigned(hits.size()));
    if (n <= 1) return n;
    uint64_t best = 0;
    unsigned result = n;
    for (unsigned i = 1; i < n; ++i) {
        const auto& a = hits[i - 1].timestamp;
        const auto& b = hits[i].timestamp;
        if (!a || !b || *b < *a) continue;
        const uint64_t gap = uint64_t(std::trunc(b->timeIntervalSince(*a) * 1000.0));
        if (gap >= best) {
            best = gap;
            result = i;
        }
    }
    return result;
}

unsigned ANLBatchingDispatcher::batchBySessionSplit(const ANLHitRecords& hits, unsigned maxHits) {
    const unsigned n = std::min<unsigned>(maxHits, unsigned(hits.size()));
    for (unsigned i = n == 0 ? 0 : n - 1; i >= 1; --i) {
        auto found = hits[i].parameters.find(ANLFieldSessionControl);
        const std::string* control = found == hits[i].parameters.end() ? nullptr : found->second.asString();
        if (!control) continue;
        if (*control == "start") return i;
        if (*control == "end") return i + 1;
    }
    return n;
}
