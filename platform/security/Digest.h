#pragma once
// Message digests and keyed-hash message authentication codes.
// One-shot helpers cover the common case; a Digest object hashes a stream
// fed in pieces (a file, a chunked body) without holding it whole.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

enum class DigestAlgorithm { MD5, SHA1, SHA256, SHA384, SHA512 };

class Digest {
public:
    explicit Digest(DigestAlgorithm algorithm);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;

    // Length in bytes of the digest the algorithm produces (16, 20, 32, 48, 64).
    static size_t length(DigestAlgorithm algorithm);

    void update(std::span<const uint8_t> bytes);
    void update(std::string_view text);
    // Returns the digest and starts the object afresh for a new message.
    std::vector<uint8_t> finish();

    static std::vector<uint8_t> compute(DigestAlgorithm algorithm, std::span<const uint8_t> bytes);
    static std::vector<uint8_t> compute(DigestAlgorithm algorithm, std::string_view text);
    static std::vector<uint8_t> md5(std::span<const uint8_t> bytes) {
        return compute(DigestAlgorithm::MD5, bytes);
    }
    static std::vector<uint8_t> sha256(std::span<const uint8_t> bytes) {
        return compute(DigestAlgorithm::SHA256, bytes);
    }

    // HMAC (RFC 2104) of the data under the key; any key length is accepted.
    static std::vector<uint8_t> hmac(DigestAlgorithm algorithm, std::span<const uint8_t> key,
                                     std::span<const uint8_t> data);
    static std::vector<uint8_t> hmacSHA256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
        return hmac(DigestAlgorithm::SHA256, key, data);
    }

    // Lower-case hexadecimal, two digits per byte.
    static std::string hex(std::span<const uint8_t> bytes);

private:
    struct State;
    DigestAlgorithm algorithm_;
    std::unique_ptr<State> state_;
};

// The bytes of a text, for passing text to the span-taking helpers.
inline std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

} // namespace platform
