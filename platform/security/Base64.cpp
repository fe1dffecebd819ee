#include "platform/security/Base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace platform {
namespace {

bool isAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

} // namespace

std::string Base64::encode(std::span<const uint8_t> bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    if (bytes.empty())
        return text;
    // EVP_EncodeBlock takes an int length; encode in slices that are whole
    // multiples of three bytes so no padding falls inside the text.
    constexpr size_t kSlice = 3 * (1 << 20);
    size_t written = 0;
    for (size_t offset = 0; offset < bytes.size(); offset += kSlice) {
        size_t count = std::min(kSlice, bytes.size() - offset);
        written +=
            static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + written),
                                                bytes.data() + offset, static_cast<int>(count)));
    }
    text.resize(written);
    return text;
}

std::optional<std::vector<uint8_t>> Base64::decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    for (size_t i = 0; i < text.size() - padding; ++i)
        if (!isAlphabet(text[i]))
            return std::nullopt;

    std::vector<uint8_t> bytes(3 * (text.size() / 4));
    constexpr size_t kSlice = 4 * (1 << 20);
    size_t written = 0;
    for (size_t offset = 0; offset < text.size(); offset += kSlice) {
        size_t count = std::min(kSlice, text.size() - offset);
        int n = EVP_DecodeBlock(bytes.data() + written,
                                reinterpret_cast<const unsigned char*>(text.data() + offset),
                                static_cast<int>(count));
        if (n < 0)
            return std::nullopt;
        written += static_cast<size_t>(n);
    }
    // EVP_DecodeBlock counts padding as zero bytes; drop them.
    bytes.resize(written - padding);
    return bytes;
}

} // namespace platform
