#pragma once
// The dispatcher's way in: trackers hand it hits (parameters or models) on any
// thread; on the analytics thread, in bounded passes, it drops the hits of
// opted-out users and sampled-out clients, numbers each hit per tracking id
// ("&_s"), stamps its time and stores it.
//
// Invariants: hits are stored in the order they came; a pass stores at most
// kHitsPerPass hits in one transaction and one save, so a flood is stored in
// bounded memory and other work of the thread waits for one pass at most; the
// hit numbers of a pass are written before its hits are saved, so a saved
// hit's number is never given again after a restart. The owner schedules the
// passes: one when add() reports the first waiting hit, one more while a pass
// reports that hits wait behind it.

#include "Analytics/Storage/ANLHitRecord.h"
#include "Analytics/Tracking/ANLParameters.h"

#include "platform/foundation/Mutex.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <variant>

class ANLAnalyticsPropertiesStore;
class ANLHitStore;
class ANLTrackerModel;

class ANLHitIntake {
public:
    using Item = std::variant<std::shared_ptr<ANLTrackerModel>, ANLParameters>;

    static constexpr size_t kHitsPerPass = 256;

    ANLHitIntake(std::shared_ptr<ANLHitStore> store, std::shared_ptr<ANLAnalyticsPropertiesStore> properties)
        : store_(std::move(store)), properties_(std::move(properties)) {}

    // Any thread. Keeps the hit for the next pass, unless opted out; true
    // when it is the first hit waiting, for which the owner schedules a pass.
    bool add(Item item);
    // Any thread. Returns the previous value; an opted-out intake takes no hits.
    bool setOptOut(bool optOut) { return optOut_.exchange(optOut); }
    // On the analytics thread. Forgets the hits not stored yet.
    void discardWaiting();

    // On the analytics thread. Stores the oldest waiting hits and returns
    // those kept (none dropped by opt-out or sampling); `more` tells whether
    // hits wait behind them.
    ANLHitRecords storeWaiting(bool* more);

private:
    // The hit to store, numbered and stamped; nothing for a hit dropped (opt-out, sampling).
    std::optional<ANLHitRecord> numberedHit(ANLParameters parameters);

    const std::shared_ptr<ANLHitStore> store_;
    const std::shared_ptr<ANLAnalyticsPropertiesStore> properties_;
    std::atomic<bool> optOut_{false};
    platform::Mutex mutex_;
    std::deque<Item> waiting_ WT_GUARDED_BY(mutex_);
};
