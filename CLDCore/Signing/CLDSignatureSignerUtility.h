#pragma once
// Hashing, HMAC and hexadecimal text shared by the signers, the chunked
// upload stream and pre-signed URLs. Digests are bytes; hex is lower case.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using CLDBytes = std::vector<uint8_t>;

enum class CLDSignatureAlgorithm : int32_t { HmacSHA1 = 0, HmacSHA256 = 2 };

class CLDSignatureSignerUtility {
public:
    static CLDBytes sha256HMacWithData(std::span<const uint8_t> data, std::span<const uint8_t> key);
    // SHA-256 of the text's UTF-8 bytes.
    static CLDBytes hashString(std::string_view text);
    static CLDBytes hash(std::span<const uint8_t> data);
    static std::string hexEncode(std::span<const uint8_t> bytes);
    // Base64 of the HMAC under the key's bytes up to its first zero byte;
    // nothing (and an error log) for another algorithm value.
    static std::optional<std::string> HMACSign(std::span<const uint8_t> data, std::string_view key, int32_t algorithm);

    // Lower-case hex SHA-256 of empty input.
    static constexpr const char* kEmptyStringSHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
};

inline std::span<const uint8_t> cld_bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
