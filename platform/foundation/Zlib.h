#pragma once
// Whole-buffer compression with zlib, in the three wrappings it knows (a zlib
// stream, gzip, raw deflate), for the libraries that send, receive or store
// compressed bodies. Inflated output is held to a limit the caller gives: a
// small stream from outside can expand a thousandfold.

#include "platform/foundation/Data.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform::zlib {

enum class Wrapping {
    Zlib,
    Gzip,
    Raw,
    ZlibOrGzip, // inflating only: told apart by the stream's header
};

// Nothing when zlib refuses the level (it takes -1, its default, and 0..9) or
// the wrapping.
std::optional<Data> deflate(std::span<const uint8_t> input, int level, Wrapping wrapping);

// Nothing for a corrupt or cut-off stream, bytes after its end, or more than
// maxOutput bytes of output (exactly maxOutput is fine).
std::optional<Data> inflate(std::span<const uint8_t> input, Wrapping wrapping, size_t maxOutput);

} // namespace platform::zlib
