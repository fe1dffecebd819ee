#include "platform/http/OverrunWatch.h"

#include <gtest/gtest.h>

#include <poll.h>

using platform::http_detail::OverrunWatch;

namespace {

bool fires(const OverrunWatch& watch) {
    pollfd readable{watch.fd(), POLLIN, 0};
    return ::poll(&readable, 1, 10'000) == 1;
}

} // namespace

TEST(OverrunWatch, ARunPastItsGraceTimeIsToldToTheWatcherWhichMayThenTakeTurnsUntilItEnds) {
    OverrunWatch watch(std::chrono::milliseconds(2));
    // Nothing running: no turn to take.
    EXPECT_FALSE(watch.claimTurn());
    for (int run = 0; run < 2; ++run) { // the timer is set again for a run after an overdue one
        watch.begin();
        ASSERT_TRUE(fires(watch)) << "run " << run;
        EXPECT_TRUE(watch.overdue());
        EXPECT_TRUE(watch.claimTurn());
        EXPECT_TRUE(watch.claimTurn());
        EXPECT_TRUE(watch.end()); // the runner learns a turn was taken
        EXPECT_FALSE(watch.claimTurn());
    }
    // A run that ended before the timer fired leaves nothing overdue, and
    // its end says no turn was taken.
    watch.begin();
    EXPECT_FALSE(watch.end());
    ASSERT_TRUE(fires(watch));
    EXPECT_FALSE(watch.overdue());
    EXPECT_FALSE(watch.claimTurn());
}
