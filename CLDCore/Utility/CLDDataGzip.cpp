#include "CLDCore/Utility/CLDDataGzip.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr int kGzipWindowBits = 15 + 16;       // deflate window with the gzip wrapper
constexpr int kAutoDetectWindowBits = 15 + 32; // inflate either a zlib or a gzip header
constexpr int kMemoryLevel = 8;
// zlib counts in 32-bit units; feed and drain it in slices it can count.
constexpr size_t kMaxSlice = 1u << 30;

std::optional<int> zlibLevel(float level) {
    if (std::isnan(level))
        return std::nullopt;
    if (level < 0)
        return Z_DEFAULT_COMPRESSION;
    const double scaled = std::round(static_cast<double>(level) * 9.0); // halves away from zero
    if (scaled > 9.0)
        return std::nullopt;
    return static_cast<int>(scaled);
}

} // namespace

std::optional<std::vector<uint8_t>> cldgzip_gzippedDataWithCompressionLevel(std::span<const uint8_t> data,
                                                                            float level) {
    if (data.empty())
        return std::nullopt;
    const auto compressorLevel = zlibLevel(level);
    if (!compressorLevel)
        return std::nullopt;

    z_stream stream{};
    if (deflateInit2(&stream, *compressorLevel, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;

    // The bound covers the worst case (incompressible input plus the
    // wrapper), so the output never has to be copied while growing.
    std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(data.size())));
    size_t consumed = 0;
    int status = Z_OK;
    while (status == Z_OK || status == Z_BUF_ERROR) {
        if (stream.avail_in == 0 && consumed < data.size()) {
            const size_t slice = std::min(kMaxSlice, data.size() - consumed);
            stream.next_in = const_cast<Bytef*>(data.data() + consumed);
            stream.avail_in = static_cast<uInt>(slice);
            consumed += slice;
        }
        if (stream.total_out == out.size())
            out.resize(out.size() * 2);
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(std::min(kMaxSlice, out.size() - stream.total_out));
        status = deflate(&stream, consumed == data.size() ? Z_FINISH : Z_NO_FLUSH);
    }
    const size_t produced = stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    out.resize(produced);
    return out;
}

std::optional<std::vector<uint8_t>> cldgzip_gzippedData(std::span<const uint8_t> data) {
    return cldgzip_gzippedDataWithCompressionLevel(data, -1.0f);
}

std::optional<std::vector<uint8_t>> cldgzip_gunzippedData(std::span<const uint8_t> data,
                                                          size_t maxOutputSize) {
    if (data.empty())
        return std::nullopt;

    z_stream stream{};
    if (inflateInit2(&stream, kAutoDetectWindowBits) != Z_OK)
        return std::nullopt;

    // Start at one and a half times the input and double when full, so the
    // total copying stays linear in the output however well it compressed.
    // One byte of room past the limit tells "exactly at the limit" (allowed)
    // from "beyond it" without a second pass.
    const size_t capacity = maxOutputSize == SIZE_MAX ? SIZE_MAX : maxOutputSize + 1;
    std::vector<uint8_t> out(std::min(capacity, std::max<size_t>(data.size() + data.size() / 2, 64)));
    size_t consumed = 0;
    int status = Z_OK;
    for (;;) {
        if (stream.avail_in == 0 && consumed < data.size()) {
            const size_t slice = std::min(kMaxSlice, data.size() - consumed);
            stream.next_in = const_cast<Bytef*>(data.data() + consumed);
            stream.avail_in = static_cast<uInt>(slice);
            consumed += slice;
        }
        if (stream.total_out == out.size()) {
            if (out.size() >= capacity)
                break; // beyond the caller's limit
            out.resize(out.size() > capacity / 2 ? capacity : out.size() * 2);
        }
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(std::min(kMaxSlice, out.size() - stream.total_out));
        status = inflate(&stream, Z_SYNC_FLUSH);
        if (status != Z_OK)
            break; // end of stream, corrupt data, or no progress possible (truncated)
    }
    const size_t produced = stream.total_out;
    const bool ended = inflateEnd(&stream) == Z_OK && status == Z_STREAM_END;
    if (!ended || produced > maxOutputSize)
        return std::nullopt;
    out.resize(produced);
    return out;
}
