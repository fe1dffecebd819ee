#pragma once
// Base64 (RFC 4648, standard alphabet) with "=" padding and no line breaks.

#include "platform/foundation/Data.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

std::string base64Encode(std::span<const uint8_t> data);
// White space inside the text is ignored; anything else outside the alphabet,
// or bad padding, gives nullopt.
std::optional<Data> base64Decode(std::string_view text);

} // namespace platform
