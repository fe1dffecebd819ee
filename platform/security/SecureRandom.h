#pragma once
// Cryptographically strong random bytes from the system's generator.

#include <cstdint>
#include <span>
#include <vector>

namespace platform {

class SecureRandom {
public:
    // Fills the buffer; throws std::runtime_error when the generator cannot
    // deliver (it never returns weak bytes silently).
    static void fill(std::span<uint8_t> buffer);
    static std::vector<uint8_t> bytes(size_t count);
    static uint32_t uniform(uint32_t upperBound); // in [0, upperBound), without modulo bias
};

} // namespace platform
