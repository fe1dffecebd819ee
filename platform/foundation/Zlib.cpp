#include "platform/foundation/Zlib.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace platform::zlib {
namespace {

// zlib counts in 32-bit units; it is fed and drained in slices it can count.
constexpr size_t kMaxSlice = size_t(1) << 30;
constexpr int kMemoryLevel = 8;

int windowBits(Wrapping wrapping) {
    switch (wrapping) {
    case Wrapping::Gzip: return 15 + 16;
    case Wrapping::Raw: return -15;
    case Wrapping::ZlibOrGzip: return 15 + 32;
    case Wrapping::Zlib: break;
    }
    return 15;
}

// Drives one zlib stream, either way, over the whole input into a buffer that
// starts at `initial` bytes and doubles when full, so that the copying stays
// linear in the output. `step(last)` is deflate or inflate; `last` says every
// input byte has been handed over. One byte of room past the limit tells
// "exactly at the limit" (kept) from "beyond it" without a second pass.
template <typename Step>
std::optional<Data> pump(z_stream& stream, std::span<const uint8_t> input, size_t initial, size_t limit, Step step) {
    const size_t capacity = limit == SIZE_MAX ? SIZE_MAX : limit + 1;
    Data out(std::min(capacity, std::max<size_t>(initial, 64)));
    size_t handedOver = 0;
    for (;;) {
        if (stream.avail_in == 0 && handedOver < input.size()) {
            const size_t slice = std::min(kMaxSlice, input.size() - handedOver);
            stream.next_in = const_cast<Bytef*>(input.data() + handedOver);
            stream.avail_in = static_cast<uInt>(slice);
            handedOver += slice;
        }
        if (stream.total_out == out.size()) {
            if (out.size() >= capacity)
                return std::nullopt; // beyond the caller's limit
            out.resize(out.size() > capacity / 2 ? capacity : out.size() * 2);
        }
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(std::min(kMaxSlice, out.size() - stream.total_out));
        const int status = step(handedOver == input.size());
        if (status == Z_STREAM_END)
            break;
        // Z_OK means progress; a buffer error with the output full only asks for room. Any other
        // answer is corrupt data, or no progress possible: the input is cut short.
        if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_out == 0))
            return std::nullopt;
    }
    if (stream.avail_in != 0 || handedOver != input.size() || stream.total_out > limit)
        return std::nullopt; // bytes after the stream's end, or output beyond the limit
    out.resize(stream.total_out);
    return out;
}

} // namespace

std::optional<Data> deflate(std::span<const uint8_t> input, int level, Wrapping wrapping) {
    if (wrapping == Wrapping::ZlibOrGzip)
        return std::nullopt;
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, windowBits(wrapping), kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    // The bound covers the worst case (incompressible input and the wrapping):
    // the output never has to grow.
    const size_t bound = deflateBound(&stream, static_cast<uLong>(std::min<size_t>(input.size(), UINT32_MAX)));
    auto out = pump(stream, input, bound, SIZE_MAX,
                    [&](bool last) { return ::deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH); });
    deflateEnd(&stream);
    return out;
}

std::optional<Data> inflate(std::span<const uint8_t> input, Wrapping wrapping, size_t maxOutput) {
    z_stream stream{};
    if (inflateInit2(&stream, windowBits(wrapping)) != Z_OK)
        return std::nullopt;
    auto out = pump(stream, input, input.size() + input.size() / 2, maxOutput,
                    [&](bool) { return ::inflate(&stream, Z_NO_FLUSH); });
    inflateEnd(&stream);
    return out;
}

} // namespace platform::zlib
