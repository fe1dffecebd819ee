/*
 * Converts bytes to hexadecimal text and back, two characters per byte with the high digit first.
 */
#include "TagManager/Util/TAGBase16.h"

#include "platform/foundation/Exception.h"

namespace {
constexpr const char* kIllegalArgument = "IllegalArgumentException";
}

std::string TAGBase16::encode(const platform::Data& data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t byte : data) {
        // Byte 0x2F gives 2 from the shift and 15 from the mask, so "2F" is appended.
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0xF]);
    }
    return out;
}

platform::Data TAGBase16::decode(std::string_view text) {
    // This must come before the loop, which reads text[i + 1] without a bounds check. Empty text
    // passes and gives empty data.
    if (text.size() % 2 != 0)
        platform::Exception::raise(kIllegalArgument, "Purported base16 string has odd number of characters");
    platform::Data out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(16 * byteFromChar(text[i]) + byteFromChar(text[i + 1])));
    return out;
}

// Gives 0 to 15, so the largest pair, "FF", decodes to 16 * 15 + 15 = 255 and still fits a byte.
uint8_t TAGBase16::byteFromChar(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    platform::Exception::raise(kIllegalArgument, "Purported base16 string has illegal char");
}
