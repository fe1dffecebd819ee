#pragma once
// How the dispatcher keeps one refused hit from stopping every other one.
//
// A request the collector does not take (408, 429, 5xx, no answer) keeps its
// hits, and the next attempt waits: longer after each refusal in a row
// (back-off), at once again after a request is taken. A batch refused several
// times in a row is taken apart: its hits become suspects, sent one per
// request, taking turns with batches of the other hits, so that the hits
// behind them flow. A suspect refused alone several times is dropped, but only
// once the collector has taken some other hit since its first lone refusal: a
// collector that refuses everything is down, not poisoned, and every hit is
// kept for it.
//
// The state lives in memory, on the analytics thread: a new process starts
// with no suspects and no back-off.

#include "Analytics/Storage/ANLHitRecord.h"

#include "platform/foundation/Value.h"

#include <cstddef>
#include <limits>
#include <map>
#include <string>

class ANLDeliveryRetries {
public:
    // Refusals in a row before a batch is taken apart.
    static constexpr unsigned kBatchAttempts = 3;
    // Lone refusals before a suspect is dropped (once others flow).
    static constexpr unsigned kHitAttempts = 3;
    // The wait after the first refusal in a row, doubled after each further one up to the longest.
    static constexpr double kFirstBackoff = 5.0;
    static constexpr double kLongestBackoff = 1800.0;
    // Suspects followed at once (memory stays bounded whatever the collector does).
    static constexpr size_t kMaxSuspects = 64;

    // Whether a request may start at `now` (seconds on any fixed scale, the same for every call).
    bool mayAttempt(double now) const { return now >= notBefore_; }
    size_t suspectCount() const { return suspects_.size(); }

    // Out of the oldest pending hits (all of the store's when `wholeStore`):
    // one suspect alone on its turn (`alone` set), or else the hits that are
    // not suspects, in their order.
    ANLHitRecords candidates(ANLHitRecords pending, bool wholeStore, bool* alone);

    // The collector took these hits.
    void taken(const ANLHitRecords& hits);
    // The collector refused the request that carried these hits at `now`;
    // returns the ones to drop for good.
    ANLHitRecords refused(const ANLHitRecords& hits, double now);
    // Every hit is gone (opt-out): nothing to follow any more.
    void clear();

private:
    struct Suspect {
        unsigned loneRefusals = 0;
        // The collector took another hit after this one's first lone refusal.
        bool othersTaken = false;
    };

    void suspect(const ANLHitRecord& hit);

    // By the text of the hit's identifier.
    std::map<std::string, Suspect> suspects_;
    bool suspectTurn_ = true;
    unsigned refusalsInRow_ = 0;
    double notBefore_ = std::numeric_limits<double>::lowest();
    // The oldest hit of the last refused batch, and how often in a row a batch starting there was refused.
    std::string refusedBatch_;
    unsigned batchRefusals_ = 0;
};
