/*
 * Compares MD5, SHA-1 and SHA-256 digests and HMACs with known values, and checks that hashing in
 * pieces equals hashing in one call. Expected values stand as lowercase hex beside their inputs,
 * so a new case is one more table row. A streaming object takes update calls and then finish,
 * which also readies it for the next message.
 */
#include "platform/security/Digest.h"

#include <gtest/gtest.h>

#include <string>

using platform::Digest;
using platform::DigestAlgorithm;

namespace {

// Reads two digits at a time, so "b034" becomes the bytes 0xb0 and 0x34. A last unpaired digit is
// dropped, and empty text gives no bytes.
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

struct DigestCase {
    DigestAlgorithm algorithm;
    std::string message;
    std::string expected;
};

// RFC 1321 appendix A.5, FIPS 180 examples.
const DigestCase kDigestCases[] = {
    {DigestAlgorithm::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {DigestAlgorithm::MD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {DigestAlgorithm::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {DigestAlgorithm::MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {DigestAlgorithm::MD5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {DigestAlgorithm::MD5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {DigestAlgorithm::MD5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {DigestAlgorithm::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DigestAlgorithm::SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {DigestAlgorithm::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestAlgorithm::SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {DigestAlgorithm::SHA256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(Digest, KnownAnswers) {
    for (const auto& c : kDigestCases) {
        EXPECT_EQ(Digest::hex(Digest::compute(c.algorithm, c.message)), c.expected) << c.message;
        // Ties the announced length to the bytes really produced: 32 for SHA-256, whose expected
        // values have 64 hex digits.
        EXPECT_EQ(Digest::compute(c.algorithm, c.message).size(), Digest::length(c.algorithm));
    }
}

TEST(Digest, StreamingMatchesOneShotAndRestarts) {
    std::string message(100'003, '\0');
    // Since 31 is odd, the pattern runs through all 256 byte values before it repeats, so a lost
    // or swapped piece would change the digest.
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>(i * 31 + 7);
    for (auto algorithm : {DigestAlgorithm::MD5, DigestAlgorithm::SHA1, DigestAlgorithm::SHA256}) {
        Digest digest(algorithm);
        // Pieces of 4093 bytes do not line up with the 64-byte blocks of these algorithms, so
        // update has to carry partial blocks over. The message makes 24 full pieces and a last one
        // of 1771 bytes, which substr shortens by itself.
        for (size_t offset = 0; offset < message.size(); offset += 4093)
            digest.update(std::string_view(message).substr(offset, 4093));
        EXPECT_EQ(digest.finish(), Digest::compute(algorithm, message));
        // After finish the object hashes a new message from scratch.
        digest.update("abc");
        EXPECT_EQ(digest.finish(), Digest::compute(algorithm, "abc"));
    }
}

// The key is kept as bytes because some of the test keys are not text.
struct HmacCase {
    DigestAlgorithm algorithm;
    std::vector<uint8_t> key;
    std::string data;
    std::string expected;
};

TEST(Digest, HmacKnownAnswers) {
    // RFC 2202 (SHA-1) and RFC 4231 (SHA-256): short key, "Jefe", and a key
    // longer than the block size (hashed first).
    const std::vector<uint8_t> key20(20, 0x0b);
    // 131 and 80 bytes both exceed the 64-byte block shared by the three algorithms, so these keys
    // are hashed first, while the keys of 20 and 4 bytes are used as they are and padded.
    const std::vector<uint8_t> key131(131, 0xaa);
    const std::vector<uint8_t> key80(80, 0xaa);
    const std::vector<uint8_t> jefe = {'J', 'e', 'f', 'e'};
    const HmacCase cases[] = {
        {DigestAlgorithm::SHA1, key20, "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {DigestAlgorithm::SHA1, jefe, "what do ya want for nothing?",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {DigestAlgorithm::SHA1, key80, "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {DigestAlgorithm::SHA256, key20, "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {DigestAlgorithm::SHA256, jefe, "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {DigestAlgorithm::SHA256, key131, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {DigestAlgorithm::MD5, jefe, "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Digest::hex(Digest::hmac(c.algorithm, c.key, platform::bytesOf(c.data))), c.expected)
            << c.data;
    // Row 3 is the SHA-256 case with the same key and text, so the shortcut must agree with the
    // general call. The index depends on the order of the table.
    EXPECT_EQ(Digest::hmacSHA256(key20, platform::bytesOf("Hi There")), fromHex(cases[3].expected));
}

// Neither an empty key nor an empty message is refused; the result still has the full 32 bytes.
TEST(Digest, HmacWithEmptyKeyAndData) {
    // Python: hmac.new(b"", b"", hashlib.sha256).hexdigest()
    EXPECT_EQ(Digest::hex(Digest::hmacSHA256({}, {})),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

} // namespace
