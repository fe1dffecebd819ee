#pragma once
// Base64 with the standard alphabet (RFC 4648 section 4), "=" padding and
// no line breaks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Base64 {
public:
    static std::string encode(std::span<const uint8_t> bytes);
    // Strict decoding: the length must be a multiple of four, every character
    // must be of the alphabet and padding may only close the text. Anything
    // else (whitespace included) gives nullopt.
    static std::optional<std::vector<uint8_t>> decode(std::string_view text);
};

} // namespace platform
