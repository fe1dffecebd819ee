#pragma once
// Bodies for uploads that tests and benchmarks compare byte for byte: the
// same pseudo-random bytes (xorshift32, fixed seed) for a given length in
// every process, with no run of equal bytes that a compressing hop could
// shorten.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

inline std::vector<uint8_t> patternBytes(size_t length) {
    std::vector<uint8_t> data(length);
    uint32_t state = 2463534242u;
    for (auto& byte : data) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state);
    }
    return data;
}

} // namespace testing_support
