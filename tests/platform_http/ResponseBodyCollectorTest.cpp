// The in-memory body of a response: what it sets aside as bytes arrive, for
// declared, undeclared, compressed and untrue lengths.

#include "platform/http/HTTPURLResponse.h"
#include "platform/http/ResponseBodyCollector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace platform;

namespace {

constexpr size_t kPiece = ResponseBodyCollector::kPieceBytes;

HTTPURLResponse responseWith(std::optional<size_t> length, bool compressed = false) {
    HTTPHeaders headers;
    if (length) headers.set("Content-Length", std::to_string(*length));
    if (compressed) headers.set("Content-Encoding", "gzip");
    return HTTPURLResponse("http://127.0.0.1:1/body", 200, std::move(headers));
}

} // namespace

TEST(ResponseBodyCollector, SetsAsideLittleMoreThanHasArrived) {
    const int64_t limit = 8 * kPiece;
    struct Case {
        const char* name;
        HTTPURLResponse response;
        size_t arriving;    // bytes that come, in pieces of `chunk`
        size_t chunk;
        size_t reservedFirst;    // set aside before any byte came
        bool inReservedBuffer; // the body is handed on in the buffer reserved at the start
    };
    const Case cases[] = {
        {"a declared length within the bound", responseWith(5 * kPiece + 7), 5 * kPiece + 7, 16'384, 5 * kPiece + 7, true},
        {"a declared length one under the bound", responseWith(limit - 1), size_t(limit - 1), 65'536, size_t(limit - 1), true},
        {"a declared length exactly at the bound", responseWith(limit), size_t(limit), 65'536, size_t(limit), true},
        {"a declared length past the bound", responseWith(limit + 1), 3 * kPiece, 16'384, 0, false},
        {"no declared length", responseWith(std::nullopt), 6 * kPiece + 3, 16'384, 0, false},
        {"a compressed body", responseWith(1000, true), 3 * kPiece, 16'384, 0, false},
        {"more than the declared length", responseWith(2 * kPiece), 4 * kPiece + 1, 16'384, 2 * kPiece, false},
        {"less than the declared length", responseWith(2 * kPiece), kPiece, 16'384, 2 * kPiece, true},
        {"one chunk larger than a piece", responseWith(std::nullopt), 3 * kPiece, 2 * kPiece + 1, 0, false},
        {"chunks one under a piece", responseWith(std::nullopt), 3 * kPiece, kPiece - 1, 0, false},
        {"chunks of exactly a piece", responseWith(std::nullopt), 3 * kPiece, kPiece, 0, false},
        {"chunks one over a piece", responseWith(std::nullopt), 3 * kPiece, kPiece + 1, 0, false},
        {"a small body", responseWith(std::nullopt), 300, 100, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResponseBodyCollector collector;
        collector.begin(c.response, limit);
        EXPECT_EQ(collector.reservedBytes(), c.reservedFirst);
        Data expected;
        expected.reserve(c.arriving);
        size_t worstSlack = 0;
        for (size_t sent = 0; sent < c.arriving;) {
            Data chunk(std::min(c.chunk, c.arriving - sent));
            for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>((sent + i) * 7);
            sent += chunk.size();
            collector.append(chunk);
            expected.insert(expected.end(), chunk.begin(), chunk.end());
            EXPECT_EQ(collector.size(), sent);
            worstSlack = std::max(worstSlack, collector.reservedBytes() - collector.size());
        }
        // Room beyond what came: what was declared, or at most one piece.
        EXPECT_LE(worstSlack, std::max(kPiece, c.reservedFirst));
        const Data body = collector.take();
        EXPECT_TRUE(body == expected);
        EXPECT_EQ(collector.size(), 0u);
        EXPECT_EQ(collector.reservedBytes(), 0u);
        if (c.inReservedBuffer) {
            EXPECT_EQ(body.capacity(), c.reservedFirst); // never grown, never copied
        }
    }
}

// A new response (after a redirect, or a retry) starts from nothing.
TEST(ResponseBodyCollector, EachResponseStartsAfresh) {
    ResponseBodyCollector collector;
    collector.begin(responseWith(10), 1000);
    collector.append(Data(10, 'a'));
    collector.begin(responseWith(std::nullopt), 1000);
    EXPECT_EQ(collector.size(), 0u);
    collector.append(Data(3, 'b'));
    EXPECT_EQ(collector.take(), Data(3, 'b'));
    // No bound: a declared length reserves nothing ahead.
    collector.begin(responseWith(size_t(1) << 40), 0);
    EXPECT_EQ(collector.reservedBytes(), 0u);
}
