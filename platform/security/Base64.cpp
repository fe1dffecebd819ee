#include "platform/security/Base64.h"

#include "platform/foundation/Base64.h"

#include <algorithm>

namespace platform {

std::string Base64::encode(std::span<const uint8_t> bytes) {
    return base64Encode(bytes);
}

std::optional<std::vector<uint8_t>> Base64::decode(std::string_view text) {
    // The shared decoder skips white space; this one must not, so reject it
    // up front and let the shared decoder check alphabet and padding.
    const bool hasSpace = std::any_of(text.begin(), text.end(),
                                      [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    if (hasSpace)
        return std::nullopt;
    return base64Decode(text);
}

} // namespace platform
