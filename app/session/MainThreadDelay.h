#pragma once
// Runs a block on the main thread after a delay, from the main run loop's own
// timer (in every common mode), so that the delay follows the platform clock
// exactly, virtual or real, in order with the loop's other timers.

#include <functional>

namespace session {

void afterDelayOnMainThread(double seconds, std::function<void()> block);

} // namespace session
