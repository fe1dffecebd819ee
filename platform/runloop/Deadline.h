#pragma once
// Points in time for timers, delayed dispatch and timed waits. A deadline is a
// reading of Clock::monotonicNanos(), so it follows the clock's virtual mode.
// In virtual mode a deadline passes only when the clock is advanced to it.

#include <cstdint>
#include <limits>

namespace platform {

using Deadline = int64_t;

// Never reached: a wait with this deadline only ends when its condition holds.
inline constexpr Deadline kDistantFuture = std::numeric_limits<int64_t>::max();

// The clock's current reading.
Deadline deadlineNow();
// Whether the clock has reached the deadline. kDistantFuture is never
// reached, and the clock is not read for it: a run loop run without a
// deadline asks after every pass, twice a request.
bool deadlinePassed(Deadline deadline);
// Now plus the given time (saturating at kDistantFuture; negative means now).
Deadline deadlineAfterNanos(int64_t nanos);
Deadline deadlineAfter(double seconds);

inline constexpr int64_t kNanosPerSecond = 1'000'000'000;
int64_t secondsToNanos(double seconds); // saturating, never negative

} // namespace platform
