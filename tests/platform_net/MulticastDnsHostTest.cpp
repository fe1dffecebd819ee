#include "platform_net/NetworkIsolation.h"

#include "platform/net/MulticastDnsHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using platform::MulticastDnsHost;

namespace {

// Sets the interface variable for one case and puts the safe value back.
class InterfacesVariable {
public:
    explicit InterfacesVariable(const char* value) {
        if (value) ::setenv(MulticastDnsHost::kInterfacesVariable, value, 1);
        else ::unsetenv(MulticastDnsHost::kInterfacesVariable);
    }
    ~InterfacesVariable() {
        ::setenv(MulticastDnsHost::kInterfacesVariable, testing_support::inPrivateNetworkNamespace() ? "lo" : "none", 1);
    }
};

} // namespace

TEST(MulticastDnsHost, InterfacesComeFromTheEnvironment) {
    struct Case {
        const char* value;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"none", {}},
        {"", {}},
        {"no-such-interface", {}},
        {"lo", {"lo"}},
        {"no-such-interface,lo", {"lo"}},
    };
    for (const auto& c : cases) {
        InterfacesVariable variable(c.value);
        std::vector<std::string> names;
        for (const auto& itf : MulticastDnsHost::selectInterfaces()) {
            names.push_back(itf.name);
            if (itf.name == "lo") {
                EXPECT_EQ(itf.address, (platform::mdns::Ipv4{127, 0, 0, 1}));
                EXPECT_GT(itf.index, 0);
            }
        }
        EXPECT_EQ(names, c.expected) << c.value;
    }
    // Without the variable, loopback is never chosen: only real multicast interfaces are.
    InterfacesVariable unset(nullptr);
    for (const auto& itf : MulticastDnsHost::selectInterfaces()) EXPECT_NE(itf.name, "lo");
}
