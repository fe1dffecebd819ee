#pragma once
// Seconds a caller gives (a session's or a request's time-out, a delay) in
// the worker's units. A caller may give any double, and a time-out of
// centuries or an infinite one means no time-out in practice: it must never
// come out as one already past, as a conversion beyond the integer's range
// (undefined, and a wrap to the most negative value in practice) or a sum
// past the clock's end would have it. Pure functions, safe on any thread.
// Internal to platform/http.

#include <cstdint>
#include <limits>

namespace platform::http_detail {

// The instant `seconds` after `start` (nanoseconds of the monotonic clock,
// not negative), held at the clock's end; `start` itself for no time (zero,
// less, or not a number).
constexpr int64_t deadlineAfter(int64_t start, double seconds) {
    constexpr int64_t kEnd = std::numeric_limits<int64_t>::max();
    if (!(seconds > 0)) return start;
    const double nanos = seconds * 1e9;
    // 2^63 is exact as a double: anything below it converts.
    if (!(nanos < 0x1p63)) return kEnd;
    const auto span = static_cast<int64_t>(nanos);
    return span > kEnd - start ? kEnd : start + span;
}

// Whole milliseconds for one of libcurl's time limits, held at the largest
// it takes; 0 for no time (zero, less, or not a number).
constexpr long millisFor(double seconds) {
    const double millis = seconds * 1000;
    if (!(millis > 0)) return 0;
    if (!(millis < static_cast<double>(std::numeric_limits<long>::max()))) return std::numeric_limits<long>::max();
    return static_cast<long>(millis);
}

} // namespace platform::http_detail
