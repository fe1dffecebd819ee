/*
 * Checks which network interfaces are selected for several values of one environment variable and
 * when it is unset, with a guard object that sets the variable ahead of each call.
 */
#include "platform_net/NetworkIsolation.h"

#include "platform/net/MdnsHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using platform::MdnsHost;

namespace {

// Sets the interface variable for one case and puts the safe value back.
class InterfacesVariable {
public:
    explicit InterfacesVariable(const char* value) {
        if (value) ::setenv(MdnsHost::kInterfacesVariable, value, 1);
        else ::unsetenv(MdnsHost::kInterfacesVariable);
    }
    // Writes a fixed value, not the one found at construction, so guards do not nest.
    ~InterfacesVariable() {
        ::setenv(MdnsHost::kInterfacesVariable, testing_support::inPrivateNetworkNamespace() ? "lo" : "none", 1);
    }
};

} // namespace

TEST(MdnsHost, InterfacesComeFromTheEnvironment) {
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
        // Lives for one pass of the loop, so its destructor runs before the next case sets its
        // value.
        InterfacesVariable variable(c.value);
        std::vector<std::string> names;
        for (const auto& itf : MdnsHost::selectInterfaces()) {
            names.push_back(itf.name);
            if (itf.name == "lo") {
                EXPECT_EQ(itf.address, (platform::mdns::Ipv4{127, 0, 0, 1}));
                EXPECT_GT(itf.index, 0);
            }
        }
        // Compares the whole list: an unknown name is skipped without discarding the known one
        // after it.
        EXPECT_EQ(names, c.expected) << c.value;
    }
    // Without the variable, loopback is never chosen: only real multicast interfaces are.
    InterfacesVariable unset(nullptr);
    for (const auto& itf : MdnsHost::selectInterfaces()) EXPECT_NE(itf.name, "lo");
}
