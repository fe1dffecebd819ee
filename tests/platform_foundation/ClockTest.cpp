/*
 * Checks that virtual time stands still until advanced, moves wall and monotonic time together,
 * and tells its observers.
 */
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

using platform::Clock;

TEST(Clock, VirtualTimeMovesOnlyWhenAdvanced) {
    Clock::useVirtual(1'000'000.0);
    const int64_t start = Clock::monotonicNanos();
    EXPECT_DOUBLE_EQ(Clock::unixNow(), 1'000'000.0);
    EXPECT_EQ(Clock::monotonicNanos(), start);

    int notified = 0;
    const int token = Clock::addAdvanceObserver([&] { ++notified; });
    Clock::advance(12LL * 3600 * 1'000'000'000);
    EXPECT_EQ(Clock::monotonicNanos() - start, 12LL * 3600 * 1'000'000'000);
    EXPECT_DOUBLE_EQ(Clock::unixNow(), 1'000'000.0 + 12 * 3600);

    Clock::advanceTo(start); // never backwards
    EXPECT_EQ(Clock::monotonicNanos() - start, 12LL * 3600 * 1'000'000'000);
    Clock::removeAdvanceObserver(token);
    Clock::advance(1);
    // One call from the twelve-hour advance and one from advanceTo, although that moved nothing;
    // the last advance came after removal.
    EXPECT_EQ(notified, 2);
    Clock::useReal();
    EXPECT_FALSE(Clock::isVirtual());
}
