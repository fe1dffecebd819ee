#pragma once
// gzip compression of request bodies and decompression of gzip or zlib
// streams. Every failure gives nullopt: empty input, a level the compressor
// refuses, corrupt or truncated input, a bad checksum, or output beyond the
// caller's limit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Level 0.0 to 1.0 maps onto the compressor's levels 0 to 9 (rounded to the
// nearest); a negative level asks for the compressor's default.
std::optional<std::vector<uint8_t>> cldgzip_gzippedDataWithCompressionLevel(std::span<const uint8_t> data,
                                                                            float level);
std::optional<std::vector<uint8_t>> cldgzip_gzippedData(std::span<const uint8_t> data);

// Largest output gunzip gives unless the caller asks for more: a few hundred
// kilobytes of outside input cannot make it hold more than this.
inline constexpr size_t kCLDGzipDefaultMaxOutputSize = 64u << 20;

// Decompresses one gzip member or zlib stream (the header is detected); bytes
// after its end are refused too.
// maxOutputSize bounds the decompressed size; callers that expect more raise
// it deliberately.
std::optional<std::vector<uint8_t>>
cldgzip_gunzippedData(std::span<const uint8_t> data,
                      size_t maxOutputSize = kCLDGzipDefaultMaxOutputSize);
