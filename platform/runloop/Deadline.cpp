/*
 * Turns relative times into readings of the platform clock, saturating at kDistantFuture instead
 * of overflowing.
 */
#include "platform/runloop/Deadline.h"

#include "platform/foundation/Clock.h"

#include <cmath>

namespace platform {

Deadline deadlineNow() {
    return Clock::monotonicNanos();
}

bool deadlinePassed(Deadline deadline) {
    return deadline != kDistantFuture && Clock::monotonicNanos() >= deadline;
}

int64_t secondsToNanos(double seconds) {
    if (!(seconds > 0))
        return 0; // also catches NaN
    const double nanos = seconds * 1e9;
    // Just under the int64_t limit of about 9.22e18, so llround stays in range: 1e10 seconds gives
    // 1e19 and saturates.
    if (nanos >= 9.2e18)
        return kDistantFuture;
    return int64_t(std::llround(nanos));
}

Deadline deadlineAfterNanos(int64_t nanos) {
    const int64_t now = deadlineNow();
    if (nanos <= 0)
        return now;
    // Compared by subtraction, because now + nanos could overflow.
    if (nanos >= kDistantFuture - now)
        return kDistantFuture;
    return now + nanos;
}

Deadline deadlineAfter(double seconds) {
    return deadlineAfterNanos(secondsToNanos(seconds));
}

} // namespace platform
