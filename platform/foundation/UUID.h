#pragma once
// 128-bit universally unique identifiers (random, version 4), written in the
// canonical upper-case 8-4-4-4-12 form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class UUID {
public:
    using Bytes = std::array<uint8_t, 16>;

    // A fresh random identifier.
    UUID();
    explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // Accepts the 8-4-4-4-12 form in either case; nullopt otherwise.
    static std::optional<UUID> fromString(std::string_view text);

    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string string() const;
    const Bytes& bytes() const { return bytes_; }

    bool operator==(const UUID&) const = default;
    auto operator<=>(const UUID&) const = default;

private:
    Bytes bytes_{};
};

} // namespace platform
