#pragma once
// A token bucket: `maxTokens` at most, one more every `secondsPerToken`. A new
// bucket fills on its first use, so it grants a burst of maxTokens first.

#include "platform/foundation/Mutex.h"
#include <memory>
#include <mutex>

class TAGLogger;

class TAGRateLimiter {
public:
    TAGRateLimiter(double maxTokens, double secondsPerToken) : maxTokens_(maxTokens), secondsPerToken_(secondsPerToken) {}

    // Takes a token when one is there; otherwise warns "Excessive tracking
    // detected and throttled." to the logger, if any, and answers false.
    bool tokenAvailable(const std::shared_ptr<TAGLogger>& warnTo = nullptr);

    double maxTokens() const { return maxTokens_; }
    double secondsPerToken() const { return secondsPerToken_; }

private:
    const double maxTokens_;
    const double secondsPerToken_;
    platform::Mutex lock_;
    double tokens_ WT_GUARDED_BY(lock_) = 0;
    double lastTrackTime_ WT_GUARDED_BY(lock_) = 0; // seconds since the reference date
};
