// Reachability over flags that the test announces through its own provider
// in place of the system's netlink one.

#include "CLDCore/Networking/CLDReachability.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/DispatchSemaphore.h"
#include "platform/runloop/RunLoop.h"
#include "support/ScriptedReachability.h"

#include <gtest/gtest.h>

#include <map>
#include <netinet/in.h>

using namespace platform;

namespace {

class CLDReachabilityTest : public ::testing::Test {
protected:
    // The provider is static state shared by every reachability object, so it is installed before
    // a test makes one and cleared afterwards, keeping scripted flags out of other tests.
    void SetUp() override { Reachability::setProvider(provider_); }
    void TearDown() override { Reachability::setProvider(nullptr); }
    std::shared_ptr<testsupport::ScriptedReachability> provider_ =
        std::make_shared<testsupport::ScriptedReachability>();
};

} // namespace

TEST_F(CLDReachabilityTest, FlagsBecomeAStatusAndAText) {
    auto reachability = CLDReachability::reachabilityForInternetConnection();
    ASSERT_TRUE(reachability);
    struct Case {
        uint32_t flags;
        bool onWWAN;
        bool reachable;
        CLDNetworkStatus status;
        const char* text;
    };
    // Flags alone don't decide the answer. 0x2 with 0x4 is still reachable, but adding 0x1 makes
    // it unreachable although the text still shows R. 0x40002 counts as reachable only while WWAN
    // is allowed, and then as WWAN, not WiFi.
    const Case cases[] = {
        {0x2, true, true, CLDReachableViaWiFi, "-R -------"},
        {0x2 | 0x1 | 0x4, true, false, CLDNotReachable, "-R ct-----"},
        {0x2 | 0x4, true, true, CLDReachableViaWiFi, "-R c------"},
        {0x40002, false, false, CLDNotReachable, "WR -------"},
        {0x40002, true, true, CLDReachableViaWWAN, "WR -------"},
        {0x0, true, false, CLDNotReachable, "-- -------"},
        {0x2 | 0x4 | 0x20 | 0x10000 | 0x20000, true, true, CLDReachableViaWiFi, "-R c---Dld"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The object was made before the loop and no notifier runs, so the answers below must come
        // from asking the provider again on each call.
        provider_->set(c.flags);
        reachability->setReachableOnWWAN(c.onWWAN);
        EXPECT_EQ(reachability->isReachable(), c.reachable);
        EXPECT_EQ(reachability->currentReachabilityStatus(), c.status);
        EXPECT_EQ(reachability->currentReachabilityFlags(), c.text);
        EXPECT_EQ(reachability->reachabilityFlags(), c.flags);
    }
    provider_->set(0x2 | 0x4 | 0x20);
    EXPECT_TRUE(reachability->isConnectionOnDemand());
    EXPECT_FALSE(reachability->isInterventionRequired());
    // When the provider has no flags to give, the object reports zero flags and no connection
    // rather than an error.
    provider_->set(std::nullopt);
    EXPECT_FALSE(reachability->isReachable());
    EXPECT_EQ(reachability->reachabilityFlags(), 0u);
    EXPECT_EQ(reachability->currentReachabilityString(), "No Connection");
}

TEST_F(CLDReachabilityTest, ChangesReachTheBlocksOnTheQueueAndTheNotificationOnTheMainThread) {
    auto reachability = CLDReachability::reachabilityWithHostname("storage.cloud.test");
    ASSERT_TRUE(reachability);
    // Starts at zero and is signalled once for each block call, so each wait below stands for one
    // delivered change.
    auto changed = std::make_shared<DispatchSemaphore>(0);
    std::vector<std::string> seen;
    std::mutex mutex;
    // The label is captured by value because it is a parameter that is gone once record returns.
    // The rest is captured by reference, so the object doesn't keep itself alive through its own
    // blocks.
    auto record = [&](const char* what) {
        return [&, what](const std::shared_ptr<CLDReachability>& object) {
            EXPECT_EQ(object, reachability);
            std::lock_guard lock(mutex);
            seen.push_back(what);
            changed->signal();
        };
    };
    reachability->setReachableBlock(record("reachable"));
    reachability->setUnreachableBlock(record("unreachable"));
    // A plain int is enough: the observer and the run loop condition that reads it both run on the
    // main thread.
    int notifications = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        kCLDReachabilityChangedNotification, nullptr, [&](const Notification&) {
            EXPECT_TRUE(RunLoop::main()->isCurrent());
            ++notifications;
        });
    EXPECT_TRUE(reachability->startNotifier());
    // Starting twice succeeds but must not register twice, or each change would be delivered two
    // times.
    EXPECT_TRUE(reachability->startNotifier());
    EXPECT_EQ(provider_->listenerCount(), 1u);

    provider_->announce(0x2);
    // Waiting here before the next announcement keeps the two changes apart, so the recorded order
    // is fixed.
    ASSERT_TRUE(changed->wait(deadlineAfter(20)));
    provider_->announce(0x0);
    ASSERT_TRUE(changed->wait(deadlineAfter(20)));
    // Notifications arrive only while the main run loop turns, so the test runs it until both are
    // in or 20 seconds pass.
    EXPECT_TRUE(RunLoop::main()->runUntil([&] { return notifications == 2; }, 20));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen, (std::vector<std::string>{"reachable", "unreachable"}));
    }
    // Stopping removes the listener before the locals that the blocks refer to go out of scope.
    reachability->stopNotifier();
    EXPECT_EQ(provider_->listenerCount(), 0u);
    EXPECT_FALSE(reachability->isNotifying());
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(CLDReachabilityTest, AddressesMustBeSocketAddresses) {
    // Three bytes are too short for a socket address, so no object is made.
    EXPECT_FALSE(CLDReachability::reachabilityWithAddress(Data{1, 2, 3}));
    EXPECT_TRUE(CLDReachability::reachabilityForLocalWiFi());
}
