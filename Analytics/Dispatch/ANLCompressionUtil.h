#pragma once
// Compression as the analytics SDK asks for it (platform/foundation/Zlib.h
// does the work): deflate into a zlib stream, a gzip stream or raw deflate,
// and inflate with the format detected from the header (or raw). Every call
// returns new bytes, or nothing on failure (with a line in the system log).

#include "platform/foundation/Data.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

class ANLCompressionUtil {
public:
    ANLCompressionUtil() = delete;

    enum class Mode { Zlib = 0, Gzip = 1, RawDeflate = 2 };
    // zlib's default level; others are clamped to 1..9.
    static constexpr int kDefaultLevel = -1;
    // Inflated output beyond this size is refused: a small hostile body must not fill memory.
    static constexpr size_t kMaxInflatedSize = 64u << 20;

    // Nothing for empty input.
    static std::optional<platform::Data> compress(const uint8_t* bytes, size_t length, int level, Mode mode);
    static std::optional<platform::Data> inflate(const uint8_t* bytes, size_t length, bool raw,
                                                 size_t maxOutput = kMaxInflatedSize);

    static std::optional<platform::Data> gzip(std::string_view bytes, int level = kDefaultLevel) {
        return compress(data(bytes), bytes.size(), level, Mode::Gzip);
    }
    static std::optional<platform::Data> deflate(std::string_view bytes, int level = kDefaultLevel) {
        return compress(data(bytes), bytes.size(), level, Mode::Zlib);
    }
    // zlib or gzip, told apart by the header.
    static std::optional<platform::Data> inflate(const platform::Data& bytes) {
        return inflate(bytes.data(), bytes.size(), false);
    }
    static std::optional<platform::Data> rawInflate(const platform::Data& bytes) {
        return inflate(bytes.data(), bytes.size(), true);
    }

private:
    static const uint8_t* data(std::string_view bytes) { return reinterpret_cast<const uint8_t*>(bytes.data()); }
};
