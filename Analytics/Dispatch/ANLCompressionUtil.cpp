#include "Analytics/Dispatch/ANLCompressionUtil.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <zlib.h>

namespace {

constexpr size_t kChunk = 1024;

int windowBits(ANLCompressionUtil::Mode mode) {
    switch (mode) {
    case ANLCompressionUtil::Mode::Gzip: return 31;
    case ANLCompressionUtil::Mode::RawDeflate: return -15;
    case ANLCompressionUtil::Mode::Zlib: break;
    }
    return 15;
}

} // namespace

std::optional<platform::Data> ANLCompressionUtil::compress(const uint8_t* bytes, size_t length, int level, Mode mode) {
    if (!bytes || length == 0 || length > UINT32_MAX) return std::nullopt;
    if (level != kDefaultLevel) level = std::clamp(level, 1, 9);
    z_stream stream{};
    int status = deflateInit2(&stream, level, Z_DEFLATED, windowBits(mode), 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) {
        platform::Log::writeFormat("Failed to init for deflate w/ level %d, error %d", level, status);
        return std::nullopt;
    }
    platform::Data out;
    out.reserve(length / 4);
    stream.next_in = const_cast<Bytef*>(bytes);
    stream.avail_in = static_cast<uInt>(length);
    uint8_t buffer[kChunk];
    do {
        stream.next_out = buffer;
        stream.avail_out = kChunk;
        status = ::deflate(&stream, Z_FINISH);
        out.insert(out.end(), buffer, buffer + (kChunk - stream.avail_out));
    } while (status == Z_OK);
    if (status != Z_STREAM_END) {
        platform::Log::writeFormat("Error trying to deflate some of the payload, error %d", status);
        deflateEnd(&stream);
        return std::nullopt;
    }
    if (stream.avail_in != 0) {
        platform::Log::writeFormat("finished deflate w/o using all input, %u bytes left", stream.avail_in);
    }
    deflateEnd(&stream);
    return out;
}

std::optional<platform::Data> ANLCompressionUtil::inflate(const uint8_t* bytes, size_t length, bool raw,
                                                          size_t maxOutput) {
    if (!bytes || length == 0 || length > UINT32_MAX) return std::nullopt;
    z_stream stream{};
    int status = inflateInit2(&stream, raw ? -15 : 47);
    if (status != Z_OK) {
        platform::Log::writeFormat("Failed to init for inflate, error %d", status);
        return std::nullopt;
    }
    platform::Data out;
    out.reserve(std::min(length * 4, maxOutput));
    stream.next_in = const_cast<Bytef*>(bytes);
    stream.avail_in = static_cast<uInt>(length);
    uint8_t buffer[kChunk];
    do {
        stream.next_out = buffer;
        stream.avail_out = kChunk;
        status = ::inflate(&stream, Z_NO_FLUSH);
        const size_t produced = kChunk - stream.avail_out;
        if (out.size() + produced > maxOutput) {
            platform::Log::writeFormat("Refusing to inflate beyond %zu bytes", maxOutput);
            inflateEnd(&stream);
            return std::nullopt;
        }
        out.insert(out.end(), buffer, buffer + produced);
        // A pass that neither consumed nor produced anything would spin: the input is cut short.
        if (status == Z_OK && produced == 0 && stream.avail_in == 0) status = Z_BUF_ERROR;
    } while (status == Z_OK);
    if (status != Z_STREAM_END) {
        platform::Log::writeFormat("Error trying to inflate some of the payload, error %d: %s", status,
                                   stream.msg ? stream.msg : "");
        inflateEnd(&stream);
        return std::nullopt;
    }
    const unsigned left = stream.avail_in;
    inflateEnd(&stream);
    if (left != 0) {
        platform::Log::writeFormat("tfinished inflate w/o using all input, %u bytes left", left);
        return std::nullopt;
    }
    return out;
}
