/*
 * Runs a Reachability against a scripted provider: the test announces a change, turns the main run
 * loop until the callback has delivered flags, then checks which thread did what.
 */
#include "platform/http/Reachability.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "support/ScriptedReachability.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

using namespace platform;

TEST(Reachability, ANetworkChangeLooksUpFlagsOffTheMainThread) {
    // Reading a host name's flags may block on name resolution: the main run
    // loop only receives the answer.
    ASSERT_TRUE(isMainThread());
    auto provider = std::make_shared<testsupport::ScriptedReachability>();
    Reachability::setProvider(provider);
    auto reachability = Reachability::withName("example.invalid");
    std::vector<uint32_t> delivered; // main thread only
    // Holds a reference to a local, so the object is unscheduled below before the test returns.
    reachability->setCallback([&delivered](uint32_t flags) {
        EXPECT_TRUE(isMainThread());
        delivered.push_back(flags);
    });
    reachability->scheduleWithMainRunLoop();
    provider->announce(kReachabilityFlagReachable);
    // The main loop must be run here for the callback to arrive; the wait is bounded by 20.
    EXPECT_TRUE(RunLoop::main()->runUntil([&] { return !delivered.empty(); }, 20));
    EXPECT_EQ(delivered.back(), uint32_t(kReachabilityFlagReachable));
    EXPECT_FALSE(provider->askedOnMain());
    reachability->unscheduleFromMainRunLoop();
    // The provider is set through a static call and would otherwise outlast this test.
    Reachability::setProvider(nullptr);
}
