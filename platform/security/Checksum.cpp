#include "platform/security/Checksum.h"

#include <zlib.h>

#include <algorithm>

namespace platform {

uint32_t crc32Of(std::span<const uint8_t> bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most an unsigned int of length per call.
    while (!bytes.empty()) {
        const size_t piece = std::min<size_t>(bytes.size(), size_t{1} << 30);
        crc = crc32(crc, bytes.data(), static_cast<uInt>(piece));
        bytes = bytes.subspan(piece);
    }
    return static_cast<uint32_t>(crc);
}

} // namespace platform
