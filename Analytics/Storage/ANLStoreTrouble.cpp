/*
 * Turns the outcomes of disk tries into one on/off state with a growing wait. failed() counts the
 * failure and sets the time of the next try, mayTry() compares that time with the monotonic clock,
 * and succeeded() clears the count, so that a later trouble starts again at the shortest wait.
 */
#include "Analytics/Storage/ANLStoreTrouble.h"

#include "Analytics/Tracking/ANLLog.h"

#include "platform/foundation/Clock.h"
#include "platform/store/StoreError.h"

#include <cmath>
#include <sqlite3.h>

bool ANLStoreTrouble::isDiskFailure(const platform::ErrorPtr& error) {
    // The engine's failures carry its result code; the store's own checks are never the disk's.
    return error && error->domain() == platform::kObjectStoreSQLiteErrorDomain && isDiskResult(int(error->code()));
}

bool ANLStoreTrouble::isDiskResult(int resultCode) {
    // SQLite's extended codes keep the primary code in the low byte: SQLITE_IOERR_WRITE (778)
    // masks to 10, which is SQLITE_IOERR.
    switch (resultCode & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return true;
    default:
        return false;
    }
}

double ANLStoreTrouble::retryDelay(unsigned failures) {
    if (failures <= 1) return kFirstRetry;
    // Doubled per failure; the exponent is bounded before the power is taken.
    const double doublings = std::min<double>(failures - 1, 32);
    // The third failure waits 5 * 2^2 = 20 s; the seventh would give 320 s and is held at 300.
    return std::min(kLongestRetry, kFirstRetry * std::exp2(doublings));
}

bool ANLStoreTrouble::mayTry() const { return !active_ || platform::Clock::monotonicNanos() >= retryAt_; }

void ANLStoreTrouble::failed(const std::string& reason, const std::string& meanwhile) {
    ++failures_;
    const double delay = retryDelay(failures_);
    retryAt_ = platform::Clock::monotonicNanos() + int64_t(delay * double(platform::Clock::kNanosPerSecond));
    // The next try has already been pushed back by now; only the repeated warning is skipped.
    if (active_) return;
    active_ = true;
    ANL_LOG_WARNING(what_ + " cannot be written (" + reason + "): " + meanwhile + "; tried again in " +
                    std::to_string(int(kFirstRetry)) + " s, then less often, at least every " +
                    std::to_string(int(kLongestRetry)) + " s");
}

bool ANLStoreTrouble::succeeded(const std::string& outcome) {
    if (!active_) return false;
    active_ = false;
    const unsigned tries = failures_;
    failures_ = 0;
    ANL_LOG_WARNING(what_ + " can be written again after " + std::to_string(tries) + " failed tr" +
                    (tries == 1 ? "y" : "ies") + (outcome.empty() ? std::string() : ": " + outcome));
    return true;
}
