/*
 * Tries the sources in order, from a dotted literal through localhost and the multicast DNS cache
 * to a blocking getaddrinfo call, and a name ending in the label local never reaches the system
 * resolver.
 */
#include "platform/net/HostResolver.h"

#include "platform/net/DnsMessage.h"
#include "platform/net/MulticastDnsHost.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>

namespace platform {

namespace {

// Only the last label counts: "printer.LOCAL." matches, "local.example" does not, and text that
// fails to parse is not local.
bool isLocalDomainName(const std::string& host) {
    const auto name = dns::Name::parse(host);
    return name && !name->labels().empty() && dns::equalsIgnoringAsciiCase(name->labels().back(), "local");
}

} // namespace

std::optional<std::array<uint8_t, 4>> resolveIpv4Host(const std::string& host) {
    std::array<uint8_t, 4> address{};
    if (::inet_pton(AF_INET, host.c_str(), address.data()) == 1) return address;
    if (dns::equalsIgnoringAsciiCase(host, "localhost")) return std::array<uint8_t, 4>{127, 0, 0, 1};
    if (isLocalDomainName(host)) return MulticastDnsHost::cachedAddress(host);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return std::nullopt;
    const auto* in = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    // Only the first result is used; s_addr is already in network order.
    std::memcpy(address.data(), &in->sin_addr.s_addr, 4);
    ::freeaddrinfo(result);
    return address;
}

} // namespace platform
