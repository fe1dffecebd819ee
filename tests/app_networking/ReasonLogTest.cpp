// Log lines bounded by reason and time, on the virtual clock: rows one under,
// at and one over the burst, a nanosecond under and at the interval.
#include "app/networking/ReasonLog.h"
#include "platform/foundation/Clock.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

TEST(ReasonLog, ABurstPerReasonAndIntervalThenOneLineCountingTheRest) {
    // The destructor puts the real clock back however the test is left, so later tests in the
    // process don't run on virtual time.
    struct VirtualTime {
        VirtualTime() { platform::Clock::useVirtual(); }
        ~VirtualTime() { platform::Clock::useReal(); }
    } virtualTime;
    const size_t burst = ReasonLog::kBurst;
    for (const size_t times : {burst - 1, burst, burst + 1}) {
        SCOPED_TRACE(times);
        testsupport::LogCapture log;
        ReasonLog reasons;
        for (size_t i = 0; i < times; ++i) reasons.write("a reason", "detail " + std::to_string(i));
        reasons.write("another reason");
        EXPECT_EQ(log.count("a reason: detail "), int(std::min(times, burst)));
        EXPECT_EQ(log.count("another reason"), 1) << "each reason has its own lines";
        platform::Clock::advance(ReasonLog::kInterval - 1);
        reasons.write("a reason", "late");
        // With burst - 1 lines written, one place is left and "late" takes it; in the other rows
        // the burst is used up and "late" is held back.
        EXPECT_EQ(log.count("a reason: late"), times < burst ? 1 : 0) << "a nanosecond under the interval";
        platform::Clock::advance(1);
        reasons.write("a reason", "next");
        // The "late" line counts too, hence times + 1. The three rows hold back 0, 1 and 2 lines,
        // and with 0 the next line must carry no count.
        const size_t held = times + 1 > burst ? times + 1 - burst : 0;
        EXPECT_EQ(log.count("a reason: next"), 1);
        EXPECT_EQ(log.count("(and " + std::to_string(held) + " more since the last such line)"), held > 0 ? 1 : 0);
    }
}
