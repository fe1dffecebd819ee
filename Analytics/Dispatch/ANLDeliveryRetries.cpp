/*
 * Chooses the hits of the next request and learns from how it went. candidates offers either one
 * suspect or the other hits; the outcome comes back through taken or refused, which update the
 * suspects, the batch streak and the time that mayAttempt compares with. Suspects are matched by
 * identifier text, so a hit keeps its record when it is loaded again.
 */
#include "Analytics/Dispatch/ANLDeliveryRetries.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

std::string keyOf(const ANLHitRecord& hit) { return hit.objectID.description(); }

} // namespace

ANLHitRecords ANLDeliveryRetries::candidates(ANLHitRecords pending, bool wholeStore, bool* alone) {
    *alone = false;
    if (suspects_.empty()) return pending;
    // Only the full list proves that a suspect has left the store; in a partial list it may simply
    // lie further back.
    if (wholeStore) {
        // Suspects no longer stored (sent, trimmed, too old) are followed no further.
        std::set<std::string> stored;
        for (const ANLHitRecord& hit : pending) stored.insert(keyOf(hit));
        std::erase_if(suspects_, [&](const auto& entry) { return !stored.count(entry.first); });
    }
    ANLHitRecords others;
    const ANLHitRecord* next = nullptr;
    unsigned fewest = 0;
    for (const ANLHitRecord& hit : pending) {
        auto found = suspects_.find(keyOf(hit));
        if (found == suspects_.end()) {
            others.push_back(hit);
        } else if (!next || found->second.loneRefusals < fewest) {
            // The least refused suspect goes next, the oldest among equals.
            next = &hit;
            fewest = found->second.loneRefusals;
        }
    }
    // With suspect S and others A and B, the requests go S, then A and B, then S again. A suspect
    // goes out of turn when nothing else is pending.
    if (next && (suspectTurn_ || others.empty())) {
        suspectTurn_ = false;
        *alone = true;
        return {*next};
    }
    suspectTurn_ = true;
    return others;
}

void ANLDeliveryRetries::taken(const ANLHitRecords& hits) {
    refusalsInRow_ = 0;
    batchRefusals_ = 0;
    refusedBatch_.clear();
    notBefore_ = std::numeric_limits<double>::lowest();
    std::set<std::string> sent;
    for (const ANLHitRecord& hit : hits) sent.insert(keyOf(hit));
    for (auto it = suspects_.begin(); it != suspects_.end();) {
        if (sent.count(it->first)) {
            it = suspects_.erase(it);
            continue;
        }
        // Only a suspect already refused alone is marked, because hits taken before that say
        // nothing about whether it is the trouble.
        if (it->second.loneRefusals > 0) it->second.othersTaken = true;
        ++it;
    }
}

ANLHitRecords ANLDeliveryRetries::refused(const ANLHitRecords& hits, double now) {
    ++refusalsInRow_;
    // Refusals 1, 2 and 3 wait 5, 10 and 20 seconds; the ninth waits 1280, and the tenth's 2560 is
    // cut to 1800. Capping the exponent keeps the power bounded however long the streak grows.
    const double backoff = kFirstBackoff * std::pow(2.0, double(std::min(refusalsInRow_ - 1, 16u)));
    notBefore_ = now + std::min(backoff, kLongestBackoff);
    if (hits.empty()) return {};
    if (hits.size() > 1) {
        // A batch is recognised by its oldest hit alone, so newer hits joining its end do not
        // restart the count.
        batchRefusals_ = keyOf(hits.front()) == refusedBatch_ ? batchRefusals_ + 1 : 1;
        refusedBatch_ = keyOf(hits.front());
        if (batchRefusals_ >= kBatchAttempts) {
            for (const ANLHitRecord& hit : hits) suspect(hit);
            batchRefusals_ = 0;
            suspectTurn_ = true;
        }
        return {};
    }
    suspect(hits.front());
    auto found = suspects_.find(keyOf(hits.front()));
    // When the suspect table is full the hit was not added; it is then kept without being counted.
    if (found == suspects_.end()) return {};
    Suspect& lone = found->second;
    ++lone.loneRefusals;
    // Three lone refusals are not enough by themselves: if no other hit was taken meanwhile the
    // suspect stays, and a fourth refusal after one was taken drops it.
    if (lone.loneRefusals < kHitAttempts || !lone.othersTaken) return {};
    suspects_.erase(found);
    // The collector takes other hits: this one, not the collector, is the trouble; the rest go on at once.
    refusalsInRow_ = 0;
    notBefore_ = std::numeric_limits<double>::lowest();
    return hits;
}

void ANLDeliveryRetries::suspect(const ANLHitRecord& hit) {
    // try_emplace leaves an existing suspect's counts untouched.
    if (suspects_.size() < kMaxSuspects) suspects_.try_emplace(keyOf(hit));
}

void ANLDeliveryRetries::clear() { *this = ANLDeliveryRetries(); }
