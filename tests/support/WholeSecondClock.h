#pragma once
// Virtual time from a whole second, moving by itself whenever everything
// waits. The storage test server takes the client's signed time (whole
// seconds) for its own in its "slow-complete" fault, so a whole-second start
// keeps the service's seconds and the client's waits in step.

#include "platform/foundation/Clock.h"

#include <cmath>

namespace testing_support {

struct WholeSecondClock {
    WholeSecondClock() {
        platform::Clock::useVirtual(std::floor(platform::Clock::unixNow()));
        platform::Clock::setAutoAdvance(true);
    }
    ~WholeSecondClock() {
        platform::Clock::setAutoAdvance(false);
        platform::Clock::useReal();
    }
    WholeSecondClock(const WholeSecondClock&) = delete;
    WholeSecondClock& operator=(const WholeSecondClock&) = delete;
};

}  // namespace testing_support
