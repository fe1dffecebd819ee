/*
 * Hands out bytes from OpenSSL's generator; bytes and uniform both draw through fill, so its
 * exception reaches their callers too.
 */
#include "platform/security/SecureRandom.h"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace platform {

void SecureRandom::fill(std::span<uint8_t> buffer) {
    size_t offset = 0;
    while (offset < buffer.size()) {
        // RAND_bytes takes an int length, so a larger buffer is filled in pieces of at most
        // INT_MAX bytes.
        int count = static_cast<int>(std::min<size_t>(buffer.size() - offset, INT_MAX));
        if (RAND_bytes(buffer.data() + offset, count) != 1)
            throw std::runtime_error("secure random generator unavailable");
        offset += static_cast<size_t>(count);
    }
}

std::vector<uint8_t> SecureRandom::bytes(size_t count) {
    std::vector<uint8_t> out(count);
    fill(out);
    return out;
}

uint32_t SecureRandom::uniform(uint32_t upperBound) {
    if (upperBound < 2)
        return 0;
    // Reject the top sliver of the 32-bit range that would favour small values.
    const uint32_t limit = UINT32_MAX - (UINT32_MAX % upperBound);
    // For upperBound 10 the limit is 4294967290, a multiple of 10, so 4294967290 to 4294967295 are
    // drawn again.
    for (;;) {
        uint32_t value = 0;
        fill({reinterpret_cast<uint8_t*>(&value), sizeof value});
        if (value < limit)
            return value % upperBound;
    }
}

} // namespace platform
