/*
 * Turns the SDK's modes and levels into calls to the platform's zlib wrapper, rejecting null or
 * empty input first and logging a line when the wrapper itself fails.
 */
#include "Analytics/Dispatch/ANLCompressionUtil.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Zlib.h"

#include <algorithm>

namespace {

// Zlib leaves the switch so that a value outside the enum also ends at the zlib return.
platform::zlib::Wrapping wrapping(ANLCompressionUtil::Mode mode) {
    switch (mode) {
    case ANLCompressionUtil::Mode::Gzip: return platform::zlib::Wrapping::Gzip;
    case ANLCompressionUtil::Mode::RawDeflate: return platform::zlib::Wrapping::Raw;
    case ANLCompressionUtil::Mode::Zlib: break;
    }
    return platform::zlib::Wrapping::Zlib;
}

} // namespace

std::optional<platform::Data> ANLCompressionUtil::compress(const uint8_t* bytes, size_t length, int level, Mode mode) {
    if (!bytes || length == 0) return std::nullopt;
    // The default of -1 must bypass the clamp, which would turn it into 1, the fastest level. Of
    // the others, 0 becomes 1 and 12 becomes 9.
    if (level != kDefaultLevel) level = std::clamp(level, 1, 9);
    auto out = platform::zlib::deflate({bytes, length}, level, wrapping(mode));
    if (!out) platform::Log::writeFormat("Failed to deflate %zu bytes at level %d", length, level);
    return out;
}

std::optional<platform::Data> ANLCompressionUtil::inflate(const uint8_t* bytes, size_t length, bool raw,
                                                          size_t maxOutput) {
    if (!bytes || length == 0) return std::nullopt;
    // Raw deflate has no header to detect, so the caller has to say when the input is raw.
    auto out = platform::zlib::inflate({bytes, length},
                                       raw ? platform::zlib::Wrapping::Raw : platform::zlib::Wrapping::ZlibOrGzip,
                                       maxOutput);
    if (!out)
        platform::Log::writeFormat("Refused to inflate %zu bytes: corrupt, cut short, followed by other bytes, "
                                   "or more than %zu bytes inflated", length, maxOutput);
    return out;
}
