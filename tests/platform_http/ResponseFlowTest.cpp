// The body's way from the exchange to the delegate, on its own: what is held
// until the response is allowed, the order pieces are posted in, and when a
// transfer that ended before the decision lets the task finish.

#include "platform/http/ResponseFlow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;
using namespace platform::http_detail;

namespace {

// Records the pieces in the order the flow posts them.
struct PostedPieces {
    std::vector<std::string> pieces;
    ResponseFlow::Post post() {
        return [this](Data data) { pieces.emplace_back(data.begin(), data.end()); };
    }
};

bool arrive(ResponseFlow& flow, const std::string& text, const ResponseFlow::Post& post) {
    return flow.arrived(reinterpret_cast<const uint8_t*>(text.data()), text.size(), post);
}

} // namespace

// Bytes that came before the decision reach the delegate first, in one
// piece, and before anything that arrives after it.
TEST(ResponseFlow, HeldBytesArePostedFirstAndInOrder) {
    PostedPieces posted;
    const auto post = posted.post();
    ResponseFlow flow(false);
    EXPECT_TRUE(arrive(flow, "ab", post));
    EXPECT_TRUE(arrive(flow, "cd", post));
    EXPECT_TRUE(posted.pieces.empty());
    const auto decision = flow.allowed(post);
    EXPECT_FALSE(decision.finish);
    EXPECT_FALSE(decision.readAgain);
    EXPECT_TRUE(arrive(flow, "ef", post));
    EXPECT_EQ(posted.pieces, (std::vector<std::string>{"abcd", "ef"}));
}

// A transfer that ends before the delegate has allowed the response
// finishes the task on the decision, once; an allowed (or never asked)
// response lets it finish at once.
TEST(ResponseFlow, AnEndBeforeTheDecisionFinishesOnItOnce) {
    struct Case {
        const char* name;
        bool decidedAtStart;
        bool allowBeforeEnd;
        bool finishesAtEnd;
        bool finishesOnDecision;
    };
    const Case cases[] = {
        {"never asked", true, false, true, false},
        {"allowed, then ended", false, true, true, false},
        {"ended, then allowed", false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PostedPieces posted;
        ResponseFlow flow(c.decidedAtStart);
        if (c.allowBeforeEnd) {
            EXPECT_FALSE(flow.allowed(posted.post()).finish);
        }
        EXPECT_EQ(flow.finishNowOrOnDecision(), c.finishesAtEnd);
        if (!c.decidedAtStart && !c.allowBeforeEnd) {
            EXPECT_EQ(flow.allowed(posted.post()).finish, c.finishesOnDecision);
        }
    }
}

// A body known before the decision (a kept body, a redirect answer given as
// the response) waits for it; an ended one lets the task finish on it.
TEST(ResponseFlow, ABodyKnownAheadWaitsForTheDecision) {
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended);
        PostedPieces posted;
        ResponseFlow flow(false);
        const std::string text = "kept";
        flow.holdUntilAllowed(Data(text.begin(), text.end()), ended);
        EXPECT_TRUE(posted.pieces.empty());
        EXPECT_EQ(flow.allowed(posted.post()).finish, ended);
        EXPECT_EQ(posted.pieces, std::vector<std::string>{"kept"});
    }
}

// What is counted in the window leaves it on release: a paused exchange
// reads again once under the mark, and only once.
TEST(ResponseFlow, ReleasesReadAgainOnceUnderTheMark) {
    constexpr int64_t kWindow = ResponseFlow::kMaxQueuedBytes;
    constexpr int64_t kMark = ResponseFlow::kResumeQueuedBytes;
    struct Case {
        int64_t left; // bytes still on the queue after the release
        bool readAgain;
    };
    const Case cases[] = {{kMark - 1, true}, {kMark, false}, {kMark + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        PostedPieces posted;
        ResponseFlow flow(true);
        const Data first(static_cast<size_t>(kWindow + 1 - c.left), 0x11);
        const Data second(static_cast<size_t>(c.left), 0x22);
        EXPECT_TRUE(flow.arrived(first.data(), first.size(), posted.post()));
        EXPECT_FALSE(flow.arrived(second.data(), second.size(), posted.post()));
        EXPECT_EQ(flow.released(static_cast<int64_t>(first.size())), c.readAgain);
        EXPECT_EQ(flow.released(static_cast<int64_t>(second.size())), !c.readAgain);
    }
}
