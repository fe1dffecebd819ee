/*
 * Checks that compressed data comes back byte for byte under each wrapping, and that inflate gives
 * nothing for a stream it can't take whole. Most tests pack a small input with deflate, then hand
 * the result, sometimes damaged or under another wrapping, to inflate with a limit on the output
 * size. Both calls return an optional, so a refusal shows as an empty result, distinct from an
 * empty Data.
 */
#include "platform/foundation/Zlib.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using platform::Data;
using platform::zlib::Wrapping;

namespace {

Data textData(const std::string& text) {
    return Data(text.begin(), text.end());
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
Data randomData(size_t count) {
    std::mt19937 generator(7);
    Data out(count);
    for (auto& byte : out)
        byte = static_cast<uint8_t>(generator());
    return out;
}

TEST(Zlib, EveryWrappingRoundTripsAtEveryLevel) {
    // Nothing, a single byte, a long run that shrinks greatly and noise that hardly shrinks at
    // all.
    const Data inputs[] = {Data{}, textData("a"), textData(std::string(100'000, 'w')), randomData(70'000)};
    for (const Wrapping wrapping : {Wrapping::Zlib, Wrapping::Gzip, Wrapping::Raw}) {
        for (const int level : {-1, 0, 1, 9}) {
            for (const Data& input : inputs) {
                SCOPED_TRACE(testing::Message() << "wrapping " << int(wrapping) << ", level " << level << ", "
                                                << input.size() << " bytes");
                const auto packed = platform::zlib::deflate(input, level, wrapping);
                ASSERT_TRUE(packed);
                // The limit is the input's exact size, which is 0 for the empty input.
                EXPECT_EQ(platform::zlib::inflate(*packed, wrapping, input.size()), input);
                // A raw stream has no header from which its wrapping could be detected.
                if (wrapping != Wrapping::Raw) {
                    EXPECT_EQ(platform::zlib::inflate(*packed, Wrapping::ZlibOrGzip, input.size()), input);
                }
            }
        }
    }
}

TEST(Zlib, TheWrappingIsTheOneAskedFor) {
    const Data input = textData("over and out");
    const Data gzip = *platform::zlib::deflate(input, -1, Wrapping::Gzip);
    EXPECT_EQ(gzip[0], 0x1f);
    EXPECT_EQ(gzip[1], 0x8b);
    const Data zlib = *platform::zlib::deflate(input, -1, Wrapping::Zlib);
    // For example, the header 0x78 0x9c reads as 30876, which is 31 * 996.
    EXPECT_EQ((zlib[0] << 8 | zlib[1]) % 31, 0); // a zlib header's check
    // A stream read as another wrapping is not read.
    EXPECT_FALSE(platform::zlib::inflate(gzip, Wrapping::Zlib, 100));
    EXPECT_FALSE(platform::zlib::inflate(zlib, Wrapping::Raw, 100));
    EXPECT_FALSE(platform::zlib::inflate(*platform::zlib::deflate(input, -1, Wrapping::Raw), Wrapping::ZlibOrGzip, 100));
}

TEST(Zlib, LevelsAndWrappingsZlibRefusesGiveNothing) {
    const Data input = textData("abc");
    // The nearest values outside zlib's range of -1 (its default) to 9.
    for (const int level : {-2, 10})
        EXPECT_FALSE(platform::zlib::deflate(input, level, Wrapping::Zlib)) << level;
    // ZlibOrGzip only makes sense for reading: a writer has to pick one.
    EXPECT_FALSE(platform::zlib::deflate(input, -1, Wrapping::ZlibOrGzip));
}

TEST(Zlib, TheOutputLimitKeepsExactlyItsSize) {
    // Both a stream that fills the first buffer at once and one that makes it grow many times.
    for (const size_t size : {size_t(1000), size_t(4) << 20}) {
        const Data input(size, 0);
        const Data packed = *platform::zlib::deflate(input, -1, Wrapping::Gzip);
        // At most 110 bytes for 1000 zeros, so the output is far larger than the stream it comes
        // from.
        ASSERT_LT(packed.size(), size / 100 + 100);
        SCOPED_TRACE(size);
        EXPECT_FALSE(platform::zlib::inflate(packed, Wrapping::Gzip, size - 1));
        EXPECT_EQ(platform::zlib::inflate(packed, Wrapping::Gzip, size), input);
        EXPECT_EQ(platform::zlib::inflate(packed, Wrapping::Gzip, size + 1), input);
        EXPECT_FALSE(platform::zlib::inflate(packed, Wrapping::Gzip, 0));
    }
    // A limit of 0 still admits a stream that holds nothing.
    const Data empty = *platform::zlib::deflate(Data{}, -1, Wrapping::Zlib);
    EXPECT_EQ(platform::zlib::inflate(empty, Wrapping::Zlib, 0), Data{});
}

TEST(Zlib, CorruptCutOrFollowedStreamsGiveNothing) {
    const Data packed = *platform::zlib::deflate(textData(std::string(10'000, 'q') + "end"), 6, Wrapping::Gzip);
    Data badCheck = packed;
    // The trailer's last eight bytes are the CRC-32, then the length, four each; size - 6 is the
    // CRC's third byte.
    badCheck[packed.size() - 6] ^= 0xff; // inside the CRC-32 of the trailer
    Data badMethod = packed;
    // The third header byte names the method, and gzip defines only 8, deflate.
    badMethod[2] = 7;
    Data followed = packed;
    followed.push_back(0);
    const struct {
        const char* name;
        Data stream;
    } cases[] = {
        {"nothing", Data{}},
        {"one byte short", Data(packed.begin(), packed.end() - 1)},
        {"half", Data(packed.begin(), packed.begin() + long(packed.size() / 2))},
        {"a bad checksum", badCheck},
        {"an unknown method", badMethod},
        {"a byte after the end", followed},
        {"a second stream after the first", [&] {
             Data twice = packed;
             twice.insert(twice.end(), packed.begin(), packed.end());
             return twice;
         }()},
        {"not a stream", textData("plain text")},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(platform::zlib::inflate(c.stream, Wrapping::ZlibOrGzip, 1 << 20)) << c.name;
    // The untouched stream passes with the same arguments, so the refusals above come from the
    // damage and not from the limit.
    EXPECT_TRUE(platform::zlib::inflate(packed, Wrapping::ZlibOrGzip, 1 << 20));
}

} // namespace
