// The system's reachability provider against real interfaces: inside a
// private network namespace (test_app_services_netns runs this suite through
// netns-run.sh), the test adds a veth pair and gives it addresses, then reads
// the flags the provider reports and the application's local-Wi-Fi rule.
// Nothing leaves the namespace.

#include "app/services/Reachability.h"
#include "platform/http/Reachability.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class SystemReachabilityInANamespace : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("WT_IN_NETNS"))
            GTEST_SKIP() << "changes interfaces: runs only in the private network namespace of test_app_services_netns";
        platform::Reachability::setProvider(nullptr);
        if (!ip("link show wt0")) {
            ASSERT_TRUE(ip("link add wt0 type veth peer name wt1"));
        }
    }
    void TearDown() override {
        if (std::getenv("WT_IN_NETNS")) reset();
    }

    static bool ip(const std::string& arguments) {
        return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0;
    }
    // The kernel reports a link's carrier a moment after it comes up: wait
    // (at most ten seconds) until wt0 reads as up, as the application would
    // on the change notification that follows.
    static bool waitForCarrier() {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (std::system("ip -o link show wt0 | grep -q 'state UP'") == 0) return true;
            usleep(10000);
        }
        return false;
    }
    static void reset() {
        for (const char* command : {"addr flush dev wt0", "link set wt0 down", "link set wt1 down"}) ip(command);
    }
    static std::optional<uint32_t> flagsFor(const char* dottedAddress) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, dottedAddress, &address.sin_addr);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
        return platform::Reachability::withAddress(platform::Data(bytes, bytes + sizeof address))->getFlags();
    }
};

constexpr uint32_t R = platform::kReachabilityFlagReachable;
constexpr uint32_t d = platform::kReachabilityFlagIsDirect;
constexpr uint32_t l = platform::kReachabilityFlagIsLocalAddress;

TEST_F(SystemReachabilityInANamespace, LocalWiFiIsReachableOnALinkLocalOrPrivateAddress) {
    const struct {
        const char* name;
        std::vector<std::string> setup; // ip commands
        bool carrier;                   // both ends up: wt0 gets a carrier
        NetworkStatus localWiFi;
    } cases[] = {
        {"loopback only", {}, false, NotReachable},
        {"a link-local address", {"addr add 169.254.10.20/16 dev wt0", "link set wt1 up", "link set wt0 up"}, true, ReachableViaWiFi},
        {"a private 10/8 address", {"addr add 10.1.2.3/24 dev wt0", "link set wt1 up", "link set wt0 up"}, true, ReachableViaWiFi},
        {"a private 172.16/12 address", {"addr add 172.31.0.5/16 dev wt0", "link set wt1 up", "link set wt0 up"}, true, ReachableViaWiFi},
        {"a private 192.168/16 address", {"addr add 192.168.7.9/24 dev wt0", "link set wt1 up", "link set wt0 up"}, true, ReachableViaWiFi},
        {"just outside 172.16/12", {"addr add 172.32.0.5/16 dev wt0", "link set wt1 up", "link set wt0 up"}, true, NotReachable},
        {"a public address", {"addr add 198.51.100.7/24 dev wt0", "link set wt1 up", "link set wt0 up"}, true, NotReachable},
        {"a private address, interface down", {"addr add 10.1.2.3/24 dev wt0"}, false, NotReachable},
        {"a link-local address, no carrier", {"addr add 169.254.10.20/16 dev wt0", "link set wt0 up"}, false, NotReachable},
    };
    for (const auto& c : cases) {
        reset();
        for (const auto& command : c.setup) ASSERT_TRUE(ip(command)) << c.name << ": ip " << command;
        if (c.carrier) {
            ASSERT_TRUE(waitForCarrier()) << c.name;
        }
        const auto wifi = Reachability::reachabilityForLocalWiFi();
        ASSERT_TRUE(wifi);
        EXPECT_EQ(wifi->currentReachabilityStatus(), c.localWiFi) << c.name;
    }
}

TEST_F(SystemReachabilityInANamespace, AddressesOnALinkAreDirectAndOwnAddressesLocal) {
    for (const char* command : {"addr add 10.1.2.3/24 dev wt0", "link set wt1 up", "link set wt0 up"})
        ASSERT_TRUE(ip(command)) << command;
    ASSERT_TRUE(waitForCarrier());
    const struct {
        const char* address;
        uint32_t flags;
    } cases[] = {
        {"10.1.2.3", R | d | l},   // this interface's own address
        {"10.1.2.200", R | d},     // a neighbour on its network
        {"10.1.3.1", 0},           // beyond it, with no route there
        {"127.0.0.1", R | d | l},  // loopback
        {"169.254.1.1", R | d},    // the link-local network, on a local link
        {"203.0.113.5", 0},        // no default route in the namespace
    };
    for (const auto& c : cases) EXPECT_EQ(flagsFor(c.address), std::optional<uint32_t>(c.flags)) << c.address;
}

} // namespace
