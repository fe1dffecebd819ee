#include "webclient/WCNetworkReachabilityManager.h"

#include "support/ScriptedReachability.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/http/Reachability.h"
#include "platform/runloop/RunLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <type_traits>
#include <unistd.h>

using namespace platform;

namespace {

class ReachabilityManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        provider_ = std::make_shared<testsupport::ScriptedReachability>();
        Reachability::setProvider(provider_);
        token_ = NotificationCenter::defaultCenter().addObserver(
            ReachabilityDidChangeNotification, nullptr, [this](const Notification& notification) {
                notified_.push_back(
                    notification.userInfo.get(ReachabilityNotificationStatusItem).integerValue());
            });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(token_);
        Reachability::setProvider(nullptr);
    }
    bool runMainUntil(const std::function<bool()>& predicate) {
        return RunLoop::main()->runUntil(predicate, 20);
    }

    std::shared_ptr<testsupport::ScriptedReachability> provider_;
    NotificationCenter::Token token_ = 0;
    std::vector<int64_t> notified_; // main thread only
};

} // namespace

TEST(NetworkReachabilityStatus, FromFlags) {
    const std::pair<uint32_t, NetworkReachabilityStatus> cases[] = {
        {0x0, NetworkReachabilityStatusNotReachable},
        {0x2, NetworkReachabilityStatusReachableViaWiFi},
        {0x2 | 0x40000, NetworkReachabilityStatusReachableViaWWAN},
        {0x40000, NetworkReachabilityStatusNotReachable},
        {0x2 | 0x4, NetworkReachabilityStatusNotReachable},
        {0x2 | 0x4 | 0x20, NetworkReachabilityStatusReachableViaWiFi},
        {0x2 | 0x4 | 0x8, NetworkReachabilityStatusReachableViaWiFi},
        {0x2 | 0x4 | 0x20 | 0x10, NetworkReachabilityStatusNotReachable},
        {0x2 | 0x4 | 0x8 | 0x40000, NetworkReachabilityStatusReachableViaWWAN},
    };
    for (const auto& [flags, status] : cases)
        EXPECT_EQ(NetworkReachabilityStatusForFlags(flags), status) << std::hex << flags;
    EXPECT_EQ(StringFromNetworkReachabilityStatus(7), "Unknown");
    EXPECT_EQ(StringFromNetworkReachabilityStatus(NetworkReachabilityStatusReachableViaWiFi),
              "Reachable via WiFi");
}

TEST_F(ReachabilityManagerTest, AManagerNeverStartedKnowsNothing) {
    auto manager = WCNetworkReachabilityManager::manager();
    ASSERT_TRUE(manager);
    EXPECT_FALSE(manager->isReachable());
    EXPECT_FALSE(manager->isReachableViaWWAN());
    EXPECT_FALSE(manager->isReachableViaWiFi());
    EXPECT_EQ(manager->localizedNetworkReachabilityStatusString(), "Unknown");
    EXPECT_EQ(WCNetworkReachabilityManager::sharedManager(), WCNetworkReachabilityManager::sharedManager());
    EXPECT_FALSE(WCNetworkReachabilityManager::managerForAddress(Data{1, 2, 3}));
}

TEST_F(ReachabilityManagerTest, MonitoringDeliversEveryChangeOnTheMainThread) {
    auto manager = WCNetworkReachabilityManager::managerForDomain("localhost");
    std::vector<NetworkReachabilityStatus> seen;
    manager->setReachabilityStatusChangeBlock([&](NetworkReachabilityStatus status) {
        EXPECT_TRUE(RunLoop::main()->isCurrent());
        seen.push_back(status);
    });
    provider_->announce(0x2);
    manager->startMonitoring();
    ASSERT_TRUE(runMainUntil([&] { return seen.size() == 1; })); // the first reading
    EXPECT_TRUE(manager->isReachableViaWiFi());
    EXPECT_EQ(manager->localizedNetworkReachabilityStatusString(), "Reachable via WiFi");

    provider_->announce(0x2 | 0x40000);
    provider_->announce(0x2 | 0x40000); // equal flags are delivered again
    ASSERT_TRUE(runMainUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<NetworkReachabilityStatus>{NetworkReachabilityStatusReachableViaWiFi,
                                                            NetworkReachabilityStatusReachableViaWWAN,
                                                            NetworkReachabilityStatusReachableViaWWAN}));
    EXPECT_EQ(notified_, (std::vector<int64_t>{2, 1, 1}));
    EXPECT_TRUE(manager->isReachableViaWWAN());

    manager->stopMonitoring();
    EXPECT_EQ(provider_->listenerCount(), 0u);
    provider_->announce(0);
    RunLoop::main()->runUntil([] { return false; }, 0.05);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_TRUE(manager->isReachableViaWWAN()); // the last status stays
}

TEST_F(ReachabilityManagerTest, ADestroyedManagerHearsNothing) {
    auto manager = WCNetworkReachabilityManager::manager();
    int calls = 0;
    manager->setReachabilityStatusChangeBlock([&](NetworkReachabilityStatus) { ++calls; });
    manager->startMonitoring();
    manager.reset();
    EXPECT_EQ(provider_->listenerCount(), 0u);
    ASSERT_TRUE(
        runMainUntil([&] { return notified_.size() == 1; })); // the pending first reading is still posted
    EXPECT_EQ(calls, 0);
}

// The system provider inside a network namespace of its own: no default route
// means not reachable; adding one (through loopback) makes the network
// reachable and is heard as a change. Runs this test binary again under
// `unshare -rn`; skipped where namespaces cannot be made.
TEST(SystemReachability, FollowsTheRoutingTableOfAPrivateNamespace) {
    if (std::getenv("WT_REACHABILITY_NAMESPACE")) {
        Reachability::setProvider(nullptr);
        auto zero = WCNetworkReachabilityManager::manager();
        auto reachability = Reachability::withAddress([] {
            Data bytes(sizeof(sockaddr_in));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            std::memcpy(bytes.data(), &address, sizeof(address));
            return bytes;
        }());
        ASSERT_EQ(reachability->getFlags(), 0u);
        std::vector<uint32_t> changes;
        reachability->setCallback([&](uint32_t flags) { changes.push_back(flags); });
        reachability->scheduleWithMainRunLoop();
        ASSERT_EQ(std::system("ip link set lo up && ip route add default dev lo"), 0);
        ASSERT_TRUE(RunLoop::main()->runUntil([&] { return !changes.empty() && changes.back() == 0x2; }, 20));
        EXPECT_EQ(reachability->getFlags(), 0x2u);
        reachability->unscheduleFromMainRunLoop();
        return;
    }
    if (std::system("unshare -rn true 2>/dev/null") != 0)
        GTEST_SKIP() << "network namespaces are not available here";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "WT_REACHABILITY_NAMESPACE=1 unshare -rn '" + self +
                                "' --gtest_filter=SystemReachability.* --gtest_brief=1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// Made only by its factories, so that a shared pointer always owns it.
static_assert(
    !std::is_constructible_v<WCNetworkReachabilityManager, std::shared_ptr<platform::Reachability>>);
