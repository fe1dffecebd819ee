#pragma once
// Host names to IPv4 addresses for outgoing connections: dotted addresses,
// "localhost", names under "local." that multicast DNS has learnt, and
// anything else through the system resolver.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

std::optional<std::array<uint8_t, 4>> resolveIpv4Host(const std::string& host);

} // namespace platform
