/*
 * Converts byte buffers to and from text, raw or hexadecimal, taking each byte's high four bits as
 * the first digit.
 */
#include "platform/foundation/Data.h"

#include "platform/foundation/HexDigits.h"

namespace platform {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";
} // namespace

Data dataFromString(std::string_view text) {
    return Data(text.begin(), text.end());
}

std::string stringFromData(const Data& data) {
    return std::string(data.begin(), data.end());
}

std::string hexString(const Data& data) {
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t byte : data) {
        out.push_back(kHexDigits[byte >> 4]);
        out.push_back(kHexDigits[byte & 0xF]);
    }
    return out;
}

bool dataFromHex(std::string_view hex, Data& out) {
    if (hex.size() % 2 != 0)
        return false;
    // Digits are collected in a local buffer, so the caller's out keeps its old contents when a
    // later pair is rejected. Empty input succeeds and gives an empty buffer.
    Data result;
    result.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigitValue(hex[i]);
        const int low = hexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        // For "a7" this is 10 << 4 | 7, which is 167.
        result.push_back(uint8_t(high << 4 | low));
    }
    out = std::move(result);
    return true;
}

std::string dataDescription(const Data& data) {
    std::string out = "<";
    for (size_t i = 0; i < data.size(); ++i) {
        // The space goes before bytes 4, 8 and so on, so no group leaves a trailing space.
        if (i > 0 && i % 4 == 0)
            out.push_back(' ');
        out.push_back(kHexDigits[data[i] >> 4]);
        out.push_back(kHexDigits[data[i] & 0xF]);
    }
    out.push_back('>');
    return out;
}

} // namespace platform
