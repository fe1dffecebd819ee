/*
 * Grants or refuses calls by refilling a fractional token count from the time elapsed since the
 * previous call.
 */
#include "TagManager/Delivery/TAGRateLimiter.h"

#include "TagManager/Util/TAGLog.h"

#include "platform/foundation/Date.h"

#include <algorithm>

bool TAGRateLimiter::tokenAvailable(const std::shared_ptr<TAGLogger>& warnTo) {
    {
        platform::MutexLock guard(lock_);
        if (secondsPerToken_ > 0) {
            const double now = platform::Date::now().timeIntervalSinceReferenceDate();
            // With 0.5 tokens and 2 seconds per token, 3 seconds add 1.5, giving 2; the grant
            // leaves 1.
            if (tokens_ < maxTokens_) tokens_ = std::min(maxTokens_, tokens_ + (now - lastTrackTime_) / secondsPerToken_);
            lastTrackTime_ = now;
            if (tokens_ >= 1) {
                tokens_ -= 1;
                return true;
            }
        }
    }
    if (warnTo) warnTo->warning("Excessive tracking detected and throttled.");
    return false;
}
