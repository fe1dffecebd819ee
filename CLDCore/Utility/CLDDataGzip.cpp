/*
 * Compresses and decompresses whole in-memory buffers through the platform's zlib calls, refusing
 * empty input before either direction reaches them.
 */
#include "CLDCore/Utility/CLDDataGzip.h"

#include "platform/foundation/Zlib.h"

#include <cmath>

namespace {

std::optional<int> zlibLevel(float level) {
    // NaN fails both comparisons below and would reach the integer cast, which is undefined for
    // it.
    if (std::isnan(level))
        return std::nullopt;
    if (level < 0)
        return -1; // zlib's default
    const double scaled = std::round(static_cast<double>(level) * 9.0); // halves away from zero
    // Tested after rounding, so 1.05 (9.45, rounded to 9) passes while 1.06 (9.54, rounded to 10)
    // and infinity are refused.
    if (scaled > 9.0)
        return std::nullopt;
    return static_cast<int>(scaled);
}

} // namespace

std::optional<std::vector<uint8_t>> cldgzip_gzippedDataWithCompressionLevel(std::span<const uint8_t> data,
                                                                            float level) {
    const auto compressorLevel = zlibLevel(level);
    if (data.empty() || !compressorLevel)
        return std::nullopt;
    return platform::zlib::deflate(data, *compressorLevel, platform::zlib::Wrapping::Gzip);
}

std::optional<std::vector<uint8_t>> cldgzip_gzippedData(std::span<const uint8_t> data) {
    return cldgzip_gzippedDataWithCompressionLevel(data, -1.0f);
}

std::optional<std::vector<uint8_t>> cldgzip_gunzippedData(std::span<const uint8_t> data,
                                                          size_t maxOutputSize) {
    if (data.empty())
        return std::nullopt;
    // Accepts zlib wrapping too, although the compression above writes only gzip.
    return platform::zlib::inflate(data, platform::zlib::Wrapping::ZlibOrGzip, maxOutputSize);
}
