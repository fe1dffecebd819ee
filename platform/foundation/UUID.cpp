/*
 * Wraps libuuid to make, parse and print identifiers held as 16 bytes.
 */
#include "platform/foundation/UUID.h"

#include <uuid/uuid.h>

#include <cstring>

namespace platform {

UUID::UUID() {
    uuid_generate_random(bytes_.data());
}

std::optional<UUID> UUID::fromString(std::string_view text) {
    constexpr size_t kTextLength = 36;
    if (text.size() != kTextLength)
        return std::nullopt;
    char buffer[kTextLength + 1];
    // uuid_parse() needs a terminated string, which a string_view does not promise.
    std::memcpy(buffer, text.data(), kTextLength);
    buffer[kTextLength] = '\0';
    Bytes bytes;
    if (uuid_parse(buffer, bytes.data()) != 0)
        return std::nullopt;
    return UUID(bytes);
}

std::string UUID::string() const {
    // 36 characters and the terminating NUL.
    char text[37];
    uuid_unparse_upper(bytes_.data(), text);
    return text;
}

} // namespace platform
