/*
 * Compresses known text, feeds it to a ContentDecoder in pieces of several sizes and checks the
 * text, the failure flag and the completeness that come out. Every case goes through
 * decodeInPieces, whose sink stops the decoder after each output, so pausing and resuming are
 * exercised along with split input. Corrupt streams and the mapping from header names to codings
 * are checked separately.
 */
#include "platform/http/ContentDecoder.h"

#include "platform/foundation/Zlib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::http_detail::ContentDecoder;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes compress(const std::string& text, platform::zlib::Wrapping wrapping) {
    return *platform::zlib::deflate({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, 6, wrapping);
}

struct Decoded {
    std::string text;
    bool failed = false;
    bool complete = false;
};

// Feeds the body in pieces to a receiver that asks to stop after every piece
// it gets, resuming each time, as a paused transfer does.
Decoded decodeInPieces(ContentDecoder::Coding coding, const Bytes& body, size_t piece) {
    ContentDecoder decoder(coding);
    Decoded result;
    // Returning false is what makes the decoder report Stopped; the bytes given were already
    // appended, so resume must go on after them and not repeat them.
    const ContentDecoder::Sink sink = [&](const uint8_t* bytes, size_t length) {
        result.text.append(reinterpret_cast<const char*>(bytes), length);
        return false;
    };
    // An empty body never enters the loop, so its completeness is that of a decoder that was given
    // nothing.
    for (size_t offset = 0; offset < body.size() && !result.failed; offset += piece) {
        // The last piece may be shorter: 10 bytes in pieces of 7 go in as 7 and then 3.
        auto status = decoder.decode({body.data() + offset, std::min(piece, body.size() - offset)}, sink);
        while (status == ContentDecoder::Status::Stopped) status = decoder.resume(sink);
        result.failed = status == ContentDecoder::Status::Failed;
    }
    result.complete = decoder.isComplete();
    return result;
}

} // namespace

TEST(ContentDecoder, DecodesInAnyPiecesAndTellsACompleteStream) {
    std::string text;
    // The text comes to 55,890 bytes: 3,000 lines of 15 fixed characters plus 10,890 digits.
    for (int i = 0; i < 3'000; ++i) text += "walkie talkie " + std::to_string(i) + "\n";
    const Bytes gzip = compress(text, platform::zlib::Wrapping::Gzip);
    Bytes twoMembers = gzip;
    twoMembers.insert(twoMembers.end(), gzip.begin(), gzip.end());
    Bytes withTrailer = gzip;
    // These bytes do not begin with gzip's first byte, 0x1f, so they open no new member and the
    // stream stays complete. A second member cut after its first byte does open one, and is
    // incomplete.
    withTrailer.insert(withTrailer.end(), {'\r', '\n', 0, 0});
    struct Case {
        const char* name;
        ContentDecoder::Coding coding;
        Bytes body;
        std::string expected;
        bool complete;
    };
    const Case cases[] = {
        {"gzip", ContentDecoder::Coding::Gzip, gzip, text, true},
        {"two gzip members", ContentDecoder::Coding::Gzip, twoMembers, text + text, true},
        {"zlib deflate", ContentDecoder::Coding::Deflate, compress(text, platform::zlib::Wrapping::Zlib), text, true},
        // The first byte alone cannot tell a zlib header from bare deflate.
        {"bare deflate", ContentDecoder::Coding::Deflate, compress(text, platform::zlib::Wrapping::Raw), text, true},
        {"gzip cut short", ContentDecoder::Coding::Gzip, Bytes(gzip.begin(), gzip.begin() + gzip.size() / 2), "", false},
        {"a second member cut after its first byte", ContentDecoder::Coding::Gzip, Bytes(twoMembers.begin(), twoMembers.begin() + gzip.size() + 1), "", false},
        {"trailing bytes after the stream", ContentDecoder::Coding::Gzip, withTrailer, text, true},
        {"one byte of deflate", ContentDecoder::Coding::Deflate, Bytes{0x78}, "", false},
        {"no body at all", ContentDecoder::Coding::Gzip, Bytes(), "", true},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t(1), size_t(7), size_t(16384)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const auto decoded = decodeInPieces(c.coding, c.body, piece);
            EXPECT_FALSE(decoded.failed);
            EXPECT_EQ(decoded.complete, c.complete);
            // A stream cut short may already have yielded some text, so the empty expected text of
            // those cases is not compared.
            if (c.complete) {
                EXPECT_EQ(decoded.text.size(), c.expected.size());
                EXPECT_TRUE(decoded.text == c.expected);
            }
        }
    }
}

TEST(ContentDecoder, CorruptStreamsFail) {
    Bytes gzip = compress("walkie talkie over and out", platform::zlib::Wrapping::Gzip);
    // A gzip stream ends in four checksum bytes and four length bytes, so size - 6 is the third
    // checksum byte. The compressed data stays intact and only the final check can fail.
    gzip[gzip.size() - 6] ^= 0xff; // the checksum
    EXPECT_TRUE(decodeInPieces(ContentDecoder::Coding::Gzip, gzip, 5).failed);
    EXPECT_TRUE(decodeInPieces(ContentDecoder::Coding::Gzip, Bytes{'n', 'o', 't', ' ', 'g', 'z'}, 3).failed);
    // Case and surrounding blanks do not matter, and the x- form means the same coding.
    EXPECT_EQ(ContentDecoder::codingFor(" X-GZip "), ContentDecoder::Coding::Gzip);
    EXPECT_EQ(ContentDecoder::codingFor("deflate"), ContentDecoder::Coding::Deflate);
    // A coding the decoder does not handle gives an empty result, not a default.
    EXPECT_FALSE(ContentDecoder::codingFor("identity"));
    EXPECT_FALSE(ContentDecoder::codingFor("br"));
}
