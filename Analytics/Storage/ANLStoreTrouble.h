#pragma once
// A store's trouble with its disk: a file that cannot be made, opened or
// written (a full disk, a read-only file, a failing device). Without it, every
// operation of the store would try the disk again and log its failure again:
// hundreds of lines and seconds of the analytics thread for one burst of hits.
//
// The trouble is said twice: one warning when it starts (with its reason and
// what the store does meanwhile), one when it ends. In between the disk is
// tried again after kFirstRetry seconds, then after twice as long each time,
// up to kLongestRetry; the store's owner asks mayTry() before touching the
// disk and schedules its retry at retryAt(). Time is the platform clock's
// monotonic time, so a test moves it with the virtual clock.
//
// A lock held by another connection is no trouble of the disk: it passes by
// itself, and the store tries again at its next operation.
//
// One thread at a time (the store's).

#include "platform/foundation/Error.h"

#include <cstdint>
#include <optional>
#include <string>

class ANLStoreTrouble {
public:
    static constexpr double kFirstRetry = 5.0;
    static constexpr double kLongestRetry = 300.0;

    // `what` names the store in the lines ("Hit store /path/analytics-v3.sql").
    explicit ANLStoreTrouble(std::string what) : what_(std::move(what)) {}

    // Whether a failure of the object store is trouble of the disk (not a lock, not damage).
    static bool isDiskFailure(const platform::ErrorPtr& error);
    // The same for an SQLite result code.
    static bool isDiskResult(int resultCode);

    bool active() const { return active_; }
    // Whether the disk may be tried now: no trouble, or its retry time has come.
    bool mayTry() const;
    // When the next try is due (monotonic nanoseconds); meaningless without trouble.
    int64_t retryAt() const { return retryAt_; }
    // Failed tries since the trouble started (the first included).
    unsigned failures() const { return failures_; }

    // A try failed: starts the trouble (one warning naming `reason` and what
    // the store does meanwhile, `meanwhile`) or pushes the next try further.
    void failed(const std::string& reason, const std::string& meanwhile);
    // A try succeeded: ends the trouble, if any, with one warning ending in
    // `outcome` (what was caught up). True when a trouble ended.
    bool succeeded(const std::string& outcome = {});

    // The wait after the `failures`-th failure in a row (1 for the first).
    static double retryDelay(unsigned failures);

private:
    const std::string what_;
    bool active_ = false;
    unsigned failures_ = 0;
    int64_t retryAt_ = 0;
};
