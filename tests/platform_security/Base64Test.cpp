/*
 * Checks Base64 encoding and strict decoding on fixed vectors, a long input and malformed strings,
 * for which decode returns an empty optional.
 */
#include "platform/security/Base64.h"
#include "platform/security/Digest.h"

#include <gtest/gtest.h>

using platform::Base64;

namespace {

TEST(Base64, RoundTripsRfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(Base64::encode(platform::bytesOf(plain)), encoded);
        auto decoded = Base64::decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
}

TEST(Base64, NoLineBreaksInLongOutput) {
    std::vector<uint8_t> bytes(1000, 0x5a);
    auto text = Base64::encode(bytes);
    // 1000 bytes make 334 groups of three, the last one padded, and 334 * 4 = 1336 characters.
    EXPECT_EQ(text.size(), 1336u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(Base64::decode(text), bytes);
}

TEST(Base64, RejectsMalformedText) {
    // Covers missing, excess and misplaced padding, whitespace, data after the padding and a
    // character outside the alphabet.
    for (const char* bad : {"Zg=", "Zg", "Z===", "====", "Zm9v\n", "Zm 9", "Zg==Zm9v", "Zm9*", "=Zm9"})
        EXPECT_FALSE(Base64::decode(bad)) << bad;
}

} // namespace
