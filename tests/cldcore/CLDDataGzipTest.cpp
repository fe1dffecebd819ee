/*
 * Packs and unpacks byte vectors and holds the results against other tools: what the helpers pack
 * must come back unchanged through them and through the gzip program, and streams made by gzip and
 * Python must unpack too. The other tests pass refused levels, damaged streams and long runs of
 * zeros, and expect an empty optional instead of partial data. Inputs come from small repeatable
 * generators, and the tests share no state, so they can run in any order.
 */
#include "CLDCore/Utility/CLDDataGzip.h"

#include "ExternalTool.h"

#include "platform/security/Base64.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
std::string textOf(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// The seed is fixed, so each run gets the same bytes. They hardly compress, which covers output
// that is no smaller than its input.
Bytes randomBytes(size_t count) {
    std::mt19937 generator(42);
    Bytes out(count);
    for (auto& b : out)
        b = static_cast<uint8_t>(generator());
    return out;
}

// The phrase has 14 characters with its trailing space, so i % 14 starts over at index 14 and the
// literal's closing zero is not copied.
Bytes repetitiveBytes(size_t count) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>("walkie-talkie "[i % 14]);
    return out;
}

TEST(CLDDataGzip, RoundTripsAndIsReadByGzip) {
    const Bytes inputs[] = {bytesOf("a"), bytesOf("hello, world\n"), repetitiveBytes(1 << 20),
                            randomBytes(100'000)};
    for (const auto& input : inputs) {
        for (float level : {-1.0f, 0.0f, 0.5f, 1.0f}) {
            auto packed = cldgzip_gzippedDataWithCompressionLevel(input, level);
            ASSERT_TRUE(packed) << "level " << level;
            // A gzip stream has at least a 10-byte header and an 8-byte trailer. The check must
            // stop the test here, because the next lines index into the data.
            ASSERT_GE(packed->size(), 18u);
            EXPECT_EQ((*packed)[0], 0x1f); // gzip magic
            EXPECT_EQ((*packed)[1], 0x8b);
            EXPECT_EQ(cldgzip_gunzippedData(*packed), input);
            EXPECT_EQ(runExternalTool("gzip -dc", textOf(*packed)), textOf(input));
        }
    }
    // 1 MiB is 1,048,576 bytes, so staying below 20,000 takes a ratio above 52 to 1; data that was
    // merely stored would fail.
    auto defaultPacked = cldgzip_gzippedData(repetitiveBytes(1 << 20));
    ASSERT_TRUE(defaultPacked);
    EXPECT_LT(defaultPacked->size(), 20'000u);
}

TEST(CLDDataGzip, RefusesEmptyInputAndLevelsOutsideTheRange) {
    EXPECT_FALSE(cldgzip_gzippedData({}));
    EXPECT_FALSE(cldgzip_gunzippedData({}));
    // 1.1 * 9 = 9.9 rounds to 10, just past the top level. NaN compares false with every bound, so
    // it needs a case of its own.
    for (float level : {2.0f, 1.1f, 1e30f, std::nanf("")})
        EXPECT_FALSE(cldgzip_gzippedDataWithCompressionLevel(bytesOf("abc"), level)) << level;
    // 1.05 * 9 = 9.45 rounds to 9, still a valid level.
    EXPECT_TRUE(cldgzip_gzippedDataWithCompressionLevel(bytesOf("abc"), 1.05f));
}

TEST(CLDDataGzip, ReadsGzipAndZlibStreamsFromOtherTools) {
    const std::string text = "The quick brown fox jumps over the lazy dog. " + std::string(5000, 'z');
    auto fromGzip = runExternalTool("gzip -c -9", text);
    ASSERT_TRUE(fromGzip);
    EXPECT_EQ(cldgzip_gunzippedData(bytesOf(*fromGzip)), bytesOf(text));
    // Python's gzip and zlib modules, in one run: two base64 lines.
    auto fromPython =
        runExternalTool("python3 -c 'import sys, gzip, zlib, base64; data = sys.stdin.buffer.read()\n"
                        "print(base64.b64encode(gzip.compress(data)).decode()); "
                        "print(base64.b64encode(zlib.compress(data)).decode())'",
                        text);
    ASSERT_TRUE(fromPython);
    // Base64 puts the binary streams on plain text lines without inner breaks, so the first
    // newline is the end of the first print.
    const size_t split = fromPython->find('\n');
    ASSERT_NE(split, std::string::npos);
    // The second length leaves out the first newline and the final one: for "AB\nCD\n", size 6 and
    // split 2 give 6 - 2 - 2 = 2, so "CD".
    const std::string lines[] = {fromPython->substr(0, split),
                                 fromPython->substr(split + 1, fromPython->size() - split - 2)};
    for (const auto& line : lines) {
        auto packed = platform::Base64::decode(line);
        ASSERT_TRUE(packed) << line;
        EXPECT_EQ(cldgzip_gunzippedData(*packed), bytesOf(text));
    }
}

TEST(CLDDataGzip, CorruptOrTruncatedStreamsGiveNothing) {
    const Bytes input = repetitiveBytes(10'000);
    const Bytes packed = *cldgzip_gzippedData(input);
    struct Case {
        const char* name;
        Bytes data;
    };
    Bytes badCrc = packed;
    badCrc[packed.size() - 6] ^= 0xff; // inside the CRC-32 of the trailer
    // The length fills the last four bytes, lowest first, so this flips a bit worth 16,777,216:
    // the trailer claims 16,787,216 bytes where 10,000 come out.
    Bytes badLength = packed;
    badLength[packed.size() - 1] ^= 0x01; // the stored size
    Bytes badHeader = packed;
    badHeader[2] = 7; // unknown compression method
    const Case cases[] = {
        {"truncated body", Bytes(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2))},
        {"missing trailer", Bytes(packed.begin(), packed.end() - 8)},
        {"one byte short", Bytes(packed.begin(), packed.end() - 1)},
        {"bad crc", badCrc},
        {"bad length", badLength},
        {"bad header", badHeader},
        {"not compressed", bytesOf("plain text, not a stream")},
        // Whatever follows the stream would be lost without a word.
        {"a byte after the stream", [&] {
             Bytes followed = packed;
             followed.push_back(0);
             return followed;
         }()},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(cldgzip_gunzippedData(c.data)) << c.name;
}

TEST(CLDDataGzip, OutputLimitBoundsExpansion) {
    const Bytes input(4 << 20, 0); // compresses about a thousandfold
    const Bytes packed = *cldgzip_gzippedData(input);
    ASSERT_LT(packed.size(), 10'000u);
    EXPECT_EQ(cldgzip_gunzippedData(packed, input.size()), input); // exactly at the limit
    EXPECT_FALSE(cldgzip_gunzippedData(packed, input.size() - 1));
    EXPECT_FALSE(cldgzip_gunzippedData(packed, 1024));
    // Zero means no output at all, not "no limit".
    EXPECT_FALSE(cldgzip_gunzippedData(packed, 0));
}

TEST(CLDDataGzip, OutputIsBoundedUnlessTheCallerRaisesTheLimit) {
    // A small input from outside cannot make gunzip hold more than the
    // default; a caller that expects more says so.
    const Bytes input(kCLDGzipDefaultMaxOutputSize + 1, 0);
    const Bytes packed = *cldgzip_gzippedData(input);
    ASSERT_LT(packed.size(), 100'000u);
    // The output is one byte over the default, the least it has to refuse.
    EXPECT_FALSE(cldgzip_gunzippedData(packed));
    EXPECT_EQ(cldgzip_gunzippedData(packed, input.size()), input);
}

} // namespace
