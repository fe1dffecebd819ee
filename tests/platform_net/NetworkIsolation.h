#pragma once
// Keeps test processes off the machine's real interfaces: unless a test runs
// inside the private namespace made by netns-run.sh, multicast DNS is given no
// interface at all, so nothing can be sent.

#include "platform/net/MulticastDnsHost.h"

#include <cstdlib>

namespace testing_support {

inline bool inPrivateNetworkNamespace() { return std::getenv("WT_IN_NETNS") != nullptr; }

inline const bool networkIsolationApplied = [] {
    if (!inPrivateNetworkNamespace()) ::setenv(platform::MulticastDnsHost::kInterfacesVariable, "none", 1);
    return true;
}();

} // namespace testing_support
