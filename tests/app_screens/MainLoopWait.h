#pragma once
// Waiting on the main loop for what another thread or a local server brings
// (an answer over a socket, flags read on a queue of the platform's) with
// virtual time standing still: the screens' animations and delays move only
// when the test moves the clock, so what it checks holds however long the
// machine takes to bring the event. The limit, in real time, only ends a
// wait whose event never comes.

#include "platform/foundation/Clock.h"
#include "platform/runloop/RunLoop.h"

namespace screenstest {

template <typename Predicate> bool waitOnMainLoop(Predicate done, double limit = 30) {
    const bool advancing = platform::Clock::autoAdvances();
    platform::Clock::setAutoAdvance(false);
    const bool result = platform::RunLoop::main()->runUntil(done, limit);
    platform::Clock::setAutoAdvance(advancing);
    return result;
}

} // namespace screenstest
