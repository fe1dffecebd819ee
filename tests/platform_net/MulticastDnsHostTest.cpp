/*
 * Checks how MulticastDnsHost chooses its interfaces and which IP TTL its replies carry. The first
 * test varies an environment variable through a guard object and compares the selected names. The
 * second publishes a service on the run loop, queries it over loopback from a plain UDP socket and
 * reads the TTL the kernel reports for the reply. It must wait for publication to finish before
 * asking.
 */
#include "platform_net/NetworkIsolation.h"

#include "platform/net/DnsMessage.h"
#include "platform/net/MulticastDnsHost.h"
#include "platform/net/NetService.h"
#include "platform/runloop/RunLoop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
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
    // The environment belongs to the whole process, so a value left behind would reach later
    // tests.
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

// Replies leave with IP TTL 255, unicast ones included, so that receivers can
// tell them from packets routed in from another link.
TEST(NamespaceMulticastDnsHost, RepliesCarryIpTtl255) {
    if (!testing_support::inPrivateNetworkNamespace()) GTEST_SKIP();
    auto loop = platform::RunLoop::current();
    auto service = platform::NetService::create("local.", "_ttlcheck._tcp.", "TTL-CHECK", 4242);
    service->scheduleInRunLoop(loop, platform::RunLoop::kCommonModes);
    service->publish();
    // The condition is never true, so this runs the loop for the full 3 seconds.
    loop->runUntil([] { return false; }, 3.0); // probing and announcing

    // Non-blocking, because the socket is read from inside the loop's condition: a blocking read
    // would stall the loop the service is scheduled in.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    const int one = 1;
    // Must be set before the reply arrives, or the kernel attaches no TTL to it.
    ASSERT_EQ(::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &one, sizeof one), 0);
    platform::dns::Message query;
    query.id = 7;
    query.questions.push_back({*platform::dns::Name::parse("_ttlcheck._tcp.local."), platform::dns::kTypePTR, 1, false});
    const auto bytes = platform::dns::encode(query);
    sockaddr_in responder{};
    responder.sin_family = AF_INET;
    responder.sin_port = htons(5353);
    responder.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket was never bound to port 5353, so the query leaves from a port the kernel picks,
    // and a unicast reply comes back to this socket.
    ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&responder), sizeof responder),
              ssize_t(bytes.size()));
    // No real TTL is negative, so the final check also fails when no reply comes within 5 seconds.
    int ttl = -1;
    loop->runUntil([&] {
        uint8_t buffer[9000];
        // Aligned because the kernel's control messages are read in place through cmsghdr
        // pointers.
        alignas(cmsghdr) char control[64];
        iovec io{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Nothing received yet: false keeps the loop running. The message header is rebuilt on
        // each call because recvmsg overwrites its lengths.
        if (::recvmsg(fd, &message, 0) <= 0) return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            // Copied byte by byte, since the control data need not be aligned for an int.
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        }
        return true;
    }, 5.0);
    ::close(fd);
    service->stop();
    EXPECT_EQ(ttl, 255);
}
