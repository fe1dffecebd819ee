#pragma once
// A cheap check that stored bytes come back as they were written: CRC-32
// (the polynomial of zlib and gzip). It tells a damaged file from a good
// one; it is no defence against someone who means to forge a file.

#include <cstdint>
#include <span>

namespace platform {

uint32_t crc32Of(std::span<const uint8_t> bytes);

} // namespace platform
