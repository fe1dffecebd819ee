/*
 * Checks two conversions from seconds in floating point to integers: a deadline in nanoseconds
 * from a start time, and a limit in milliseconds. Both tables walk from zero, negative and
 * not-a-number inputs, which count as no time, through ordinary values to the edge of the integer
 * range, where results must stop at the maximum.
 */
#include "platform/http/Deadlines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace platform::http_detail;

namespace {

constexpr int64_t kEnd = std::numeric_limits<int64_t>::max();
constexpr long kLongest = std::numeric_limits<long>::max();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

} // namespace

TEST(Deadlines, ADeadlineIsHeldAtTheClocksEndAndNeverWrapsIntoThePast) {
    const struct {
        const char* name;
        int64_t start;
        // A double cannot hold 2^63 - 1, so 0x1p63 / 1e9 seconds scales to 2^63, one past the
        // largest int64_t; converting that unchecked would be undefined.
        double seconds;
        int64_t deadline;
    } cases[] = {
        {"no time", 1000, 0, 1000},
        {"less than none", 1000, -5, 1000},
        {"not a number", 1000, std::nan(""), 1000},
        {"an ordinary time-out", 1000, 1.5, 1'500'001'000},
        // 10 ns before the end: one under, at and one over what is left.
        {"one under the end", kEnd - 10, 9e-9, kEnd - 1},
        {"at the end", kEnd - 10, 1e-8, kEnd},
        {"one over the end", kEnd - 10, 1.1e-8, kEnd},
        // From the clock's start: the largest span a 64-bit count holds.
        {"a span under the range", 0, 9.2e9, 9'200'000'000'000'000'000},
        {"a span at the range", 0, 0x1p63 / 1e9, kEnd},
        {"a span over the range", 0, 1e10, kEnd},
        {"a span in range past the end", 5'000'000'000'000'000'000, 9e9, kEnd},
        {"infinite", 1000, kInfinity, kEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The span can fit while the sum does not: 5e18 + 9e18 exceeds about 9.22e18, so the
        // result is kEnd.
        EXPECT_EQ(deadlineAfter(c.start, c.seconds), c.deadline);
    }
}

TEST(Deadlines, ALibraryTimeLimitIsHeldAtTheLargestItTakes) {
    const struct {
        const char* name;
        double seconds;
        // Half a millisecond gives 0, not 1. The row of 9.2e18 needs a 64-bit long.
        long millis;
    } cases[] = {
        {"no time", 0, 0},
        {"less than none", -1, 0},
        {"not a number", std::nan(""), 0},
        {"under a millisecond", 0.0005, 0},
        {"an ordinary time-out", 60, 60'000},
        {"a week", 7 * 24 * 3600, 604'800'000},
        {"under the largest", 9.2e15, 9'200'000'000'000'000'000},
        {"at the largest", 0x1p63 / 1000, kLongest},
        {"over the largest", 1e17, kLongest},
        {"infinite", kInfinity, kLongest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(millisFor(c.seconds), c.millis);
    }
}
