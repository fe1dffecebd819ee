/*
 * Wraps the platform's digest functions for signing: SHA-256 hashes and HMACs come back as raw
 * bytes, for hexEncode where text is needed, while HMACSign picks its digest by number and returns
 * base64 text directly.
 */
#include "CLDCore/Signing/CLDSignatureSignerUtility.h"

#include "CLDCore/Utility/CLDLogger.h"
#include "platform/foundation/Base64.h"
#include "platform/security/Digest.h"


CLDBytes CLDSignatureSignerUtility::sha256HMacWithData(std::span<const uint8_t> data, std::span<const uint8_t> key) {
    // The platform call takes the key first, the reverse of this method's order; both are byte
    // spans, so a swap would compile unnoticed.
    return platform::Digest::hmacSHA256(key, data);
}

CLDBytes CLDSignatureSignerUtility::hashString(std::string_view text) { return hash(cld_bytesOf(text)); }

CLDBytes CLDSignatureSignerUtility::hash(std::span<const uint8_t> data) { return platform::Digest::sha256(data); }

std::string CLDSignatureSignerUtility::hexEncode(std::span<const uint8_t> bytes) { return platform::Digest::hex(bytes); }

std::optional<std::string> CLDSignatureSignerUtility::HMACSign(std::span<const uint8_t> data, std::string_view key, int32_t algorithm) {
    // Without a zero byte find gives npos and substr keeps the whole key; "ab", a zero byte, then
    // "cd" signs as "ab".
    const std::string_view keyBytes = key.substr(0, key.find('\0'));
    platform::DigestAlgorithm digest;
    switch (static_cast<CLDSignatureAlgorithm>(algorithm)) {
    case CLDSignatureAlgorithm::HmacSHA1: digest = platform::DigestAlgorithm::SHA1; break;
    case CLDSignatureAlgorithm::HmacSHA256: digest = platform::DigestAlgorithm::SHA256; break;
    default:
        CLDLog(CLDLogLevelError, "Unable to sign: unsupported Algorithm.");
        return std::nullopt;
    }
    const CLDBytes mac = platform::Digest::hmac(digest, cld_bytesOf(keyBytes), data);
    return platform::base64Encode(mac);
}
