/*
 * Checks base64 encoding and decoding against fixed pairs and against each other, then which
 * malformed texts decoding refuses and that it skips whitespace.
 */
#include "platform/foundation/Base64.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Base64, EncodesTheRFC4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(dataFromString(plain)), encoded);
        EXPECT_EQ(base64Decode(encoded), dataFromString(plain));
    }
    // Holds each byte value once; 256 bytes make 85 groups of three plus one left over, so the
    // round trip also covers padding.
    const Data all = [] {
        Data d;
        for (int i = 0; i < 256; ++i)
            d.push_back(uint8_t(i));
        return d;
    }();
    EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

TEST(Base64, RejectsMalformedText) {
    // Padding must be complete and last: two encodings joined, as in the final case, are refused
    // whole.
    for (const char* bad : {"Zg=", "Zg=a", "Z===", "Zm9v!A==", "=Zg=", "Zg==Zg=="})
        EXPECT_FALSE(base64Decode(bad)) << bad;
    EXPECT_EQ(base64Decode(" Zm9v\nYmFy\r\n"), dataFromString("foobar"));
}
