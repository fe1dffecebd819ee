/*
 * Shrinks the pending list to the front part that the next request should carry. Hits of the other
 * scheme drop out first, then running payload sizes tell how many fit. Strategies 1 to 5 are
 * consulted only when the whole list exceeds the body limit, and the helpers look no further than
 * the hits that fit.
 */
#include "Analytics/Dispatch/ANLBatchSelection.h"

#include "Analytics/Tracking/ANLFields.h"
#include "Analytics/Tracking/ANLLog.h"

#include <algorithm>
#include <cmath>

ANLHitRecords ANLBatchSelection::choose(ANLHitRecords pending, const ANLDispatchSettings& settings, bool singleHits) {
    if (pending.empty()) return pending;
    const unsigned strategy = settings.batchingStrategy;
    const unsigned maxBodySize = settings.maxBodySize;
    if (pending.size() == 1 || strategy == 0 || singleHits) return {pending.front()};
    const bool insecure = ANLHitIsInsecure(pending.front());
    std::erase_if(pending, [insecure](const ANLHitRecord& hit) { return ANLHitIsInsecure(hit) != insecure; });

    // Running sizes of the joined payloads: the line feeds between hits count,
    // so a batch chosen as fitting also fits once joined.
    std::vector<uint64_t> running;
    uint64_t total = 0;
    unsigned fit = 0;
    for (const ANLHitRecord& hit : pending) {
        // Payloads of 100, 200 and 300 bytes run to 100, 301 and 602, so a limit of 400 gives a
        // fit of 2.
        total += ANLRequestBuilder::parametersForHit(hit).size() + (running.empty() ? 0 : 1);
        running.push_back(total);
        if (maxBodySize == 0 || total <= maxBodySize) ++fit;
    }
    unsigned count = fit;
    if (maxBodySize != 0 && total > maxBodySize) {
        switch (strategy) {
        case 1: count = fit; break;
        case 2: count = batchByTimeGap(pending, fit); break;
        case 3:
            if (total >= 2ull * maxBodySize) {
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
            ANL_LOG_ERROR("unexpected batch strategy: " + std::to_string(strategy));
            count = 0;
            break;
        }
    }
    // A first hit that alone exceeds the limit gives a fit of 0 but is still chosen: no request
    // carries it, and the dispatcher then deletes it, so it cannot block the queue.
    count = std::max(count, 1u);
    pending.resize(std::min<size_t>(count, pending.size()));
    return pending;
}

unsigned ANLBatchSelection::batchByTimeGap(const ANLHitRecords& hits, unsigned maxHits) {
    const unsigned n = std::min<unsigned>(maxHits, unsigned(hits.size()));
    if (n <= 1) return n;
    uint64_t best = 0;
    unsigned result = n;
    for (unsigned i = 1; i < n; ++i) {
        const auto& a = hits[i - 1].timestamp;
        const auto& b = hits[i].timestamp;
        // Skipping backward timestamps also keeps a negative gap out of the unsigned cast below.
        if (!a || !b || *b < *a) continue;
        const uint64_t gap = uint64_t(std::trunc(b->timeIntervalSince(*a) * 1000.0));
        // The later of equal gaps wins: hits at 0, 1, 5 and 9 s give 3.
        if (gap >= best) {
            best = gap;
            result = i;
        }
    }
    return result;
}

unsigned ANLBatchSelection::batchBySessionSplit(const ANLHitRecords& hits, unsigned maxHits) {
    const unsigned n = std::min<unsigned>(maxHits, unsigned(hits.size()));
    // Index 0 is left out, as a start there would cut the batch to nothing.
    for (unsigned i = n == 0 ? 0 : n - 1; i >= 1; --i) {
        auto found = hits[i].parameters.find(ANLFieldSessionControl);
        const std::string* control = found == hits[i].parameters.end() ? nullptr : found->second.asString();
        if (!control) continue;
        // With five hits, a start at index 3 returns 3, leaving it for the next batch, and an end
        // there returns 4.
        if (*control == "start") return i;
        if (*control == "end") return i + 1;
    }
    return n;
}
