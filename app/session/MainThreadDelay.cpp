/*
 * Puts a one-shot timer on the main run loop and hands nothing back, so callers wanting to cancel
 * must guard the block themselves.
 */
#include "app/session/MainThreadDelay.h"

#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"

namespace session {

void afterDelayOnMainThread(double seconds, std::function<void()> block) {
    auto timer =
        platform::Timer::create(seconds, false, [block = std::move(block)](platform::Timer&) { block(); });
    platform::RunLoop::main()->addTimer(timer, platform::RunLoop::kCommonModes);
}

} // namespace session
