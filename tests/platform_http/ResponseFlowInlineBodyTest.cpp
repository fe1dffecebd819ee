// A small body held before the decision in the flow itself, at and around
// the size that still fits there: what reaches the delegate is the body as
// it came, in one piece and in order, wherever it was held.

#include "platform/http/ResponseFlow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;
using namespace platform::http_detail;

namespace {

// Named apart from the other flow tests' helpers: the suite is built in batches.
struct InlinePieces {
    std::vector<std::string> pieces;
    ResponseFlow::Post post() {
        return [this](Data data) { pieces.emplace_back(data.begin(), data.end()); };
    }
};

// Distinct bytes, so that a piece put at the wrong place shows.
std::string bodyOf(size_t size, size_t first = 0) {
    std::string text;
    for (size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('a' + (first + i) % 26));
    return text;
}

bool arriveText(ResponseFlow& flow, const std::string& text, const ResponseFlow::Post& post) {
    return flow.arrived(reinterpret_cast<const uint8_t*>(text.data()), text.size(), post);
}

} // namespace

// One under, at and one over the inline size, whole or in pieces that cross
// it: the delegate gets the body held, then what came after the decision.
TEST(ResponseFlowInlineBody, HeldBodyArrivesWholeAroundTheInlineSize) {
    constexpr size_t kInline = ResponseFlow::kInlineBodyBytes;
    struct Case {
        const char* name;
        std::vector<size_t> pieces; // sizes, in the order they arrive
    };
    const Case cases[] = {
        {"one under, whole", {kInline - 1}},
        {"at, whole", {kInline}},
        {"one over, whole", {kInline + 1}},
        {"at, in two", {kInline - 5, 5}},
        {"one over, the second piece crossing", {kInline - 5, 6}},
        {"one over, a last byte after a full hold", {kInline, 1}},
        {"far over, then small pieces", {3, kInline * 4, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InlinePieces posted;
        const auto post = posted.post();
        ResponseFlow flow(false);
        std::string whole;
        for (const size_t size : c.pieces) {
            const std::string piece = bodyOf(size, whole.size());
            EXPECT_TRUE(arriveText(flow, piece, post));
            whole += piece;
        }
        EXPECT_TRUE(posted.pieces.empty());
        flow.allowed(post);
        EXPECT_TRUE(arriveText(flow, "after", post));
        EXPECT_EQ(posted.pieces, (std::vector<std::string>{whole, "after"}));
    }
}

// A body known ahead replaces what was held inline; the held bytes are
// counted in the window like any posted piece.
TEST(ResponseFlowInlineBody, KnownBodyReplacesTheInlineHoldAndCountsInTheWindow) {
    InlinePieces posted;
    ResponseFlow flow(false);
    EXPECT_TRUE(arriveText(flow, "small", posted.post()));
    flow.holdUntilAllowed(Data{'k', 'e', 'p', 't'}, false);
    flow.allowed(posted.post());
    EXPECT_EQ(posted.pieces, std::vector<std::string>{"kept"});

    // Paused at the window with the inline bytes on the queue: their release
    // counts them out (one byte short of the mark left: reads again).
    InlinePieces window;
    ResponseFlow counted(false);
    const std::string small = bodyOf(ResponseFlow::kInlineBodyBytes);
    EXPECT_TRUE(arriveText(counted, small, window.post()));
    counted.allowed(window.post());
    const Data rest(static_cast<size_t>(ResponseFlow::kMaxQueuedBytes), 0x33);
    EXPECT_FALSE(counted.arrived(rest.data(), rest.size(), window.post()));
    EXPECT_FALSE(counted.released(static_cast<int64_t>(small.size())));
    EXPECT_TRUE(counted.released(ResponseFlow::kMaxQueuedBytes - ResponseFlow::kResumeQueuedBytes + 1));
}
