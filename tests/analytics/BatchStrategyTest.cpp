// Every batching strategy at the body limit: six stored hits of one payload
// size, a limit set one under, at and one over the joined size of the first
// k hits, and the number of hits the next request takes. The virtual clock
// keeps the queue times, and so the payload sizes, fixed.

#include "Analytics/Dispatch/ANLRequestBuilder.h"
#include "Analytics/Entry/ANL.h"
#include "Analytics/Tracking/ANLFields.h"

#include "analytics/DispatcherFixture.h"

#include "platform/foundation/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

using platform::Date;
using platform::Value;

namespace {

// Seconds after the first hit: gaps of 1, 1, 48, 1 and 149 s.
constexpr double kHitTimes[] = {0, 1, 2, 50, 51, 200};
constexpr size_t kHits = std::size(kHitTimes);
// The hit that opens a session (the others carry another session value of the same length).
constexpr size_t kSessionStart = 3;

struct BatchCase {
    const char* name;
    unsigned strategy;
    // The limit is the joined size of the first `hitsAtLimit` hits plus `overBy`.
    size_t hitsAtLimit;
    int overBy;
    size_t expectedHits;
};

class ANLBatchStrategyTest : public DispatcherFixture, public ::testing::WithParamInterface<BatchCase> {
protected:
    void SetUp() override {
        platform::Clock::useVirtual(1.7e9);
        DispatcherFixture::SetUp();
        const Date first = Date::now().addingTimeInterval(-5000);
        for (size_t i = 0; i < kHits; ++i) {
            ANLHitRecord hit{first.addingTimeInterval(kHitTimes[i]),
                             {{"&t", Value("event")},
                              {"&ea", Value("hit" + std::to_string(i))},
                              {ANLFieldSessionControl, Value(i == kSessionStart ? "start" : "other")}},
                             {}};
            store->addHit(hit);
        }
        ASSERT_TRUE(store->save(nullptr));
        std::optional<ANLHitRecords> stored = store->fetchHitsWithLimit(0, nullptr);
        ASSERT_TRUE(stored && stored->size() == kHits);
        hitSize = ANLRequestBuilder::parametersForHit(stored->front()).size();
        for (const ANLHitRecord& hit : *stored) ASSERT_EQ(ANLRequestBuilder::parametersForHit(hit).size(), hitSize);
    }
    void TearDown() override {
        DispatcherFixture::TearDown();
        platform::Clock::useReal();
    }

    // The payloads of the first `count` hits joined by line feeds.
    size_t joinedSize(size_t count) const { return count * hitSize + (count - 1); }

    ANLHitRecords selected(unsigned strategy, size_t maxBodySize) {
        ANLHitRecords hits;
        ANL::thread()->runLoop()->performAndWait([&] {
            dispatcher->setBatchingStrategy(strategy);
            dispatcher->setMaxBodySize(unsigned(maxBodySize));
            hits = dispatcher->hitsForDispatch();
        });
        return hits;
    }

    size_t hitSize = 0;
};

TEST_P(ANLBatchStrategyTest, TheBatchTakesTheOldestHitsTheStrategyChooses) {
    const BatchCase& row = GetParam();
    const ANLHitRecords hits = selected(row.strategy, joinedSize(row.hitsAtLimit) + size_t(ptrdiff_t(row.overBy)));
    ASSERT_EQ(hits.size(), row.expectedHits);
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].parameters.at("&ea"), Value("hit" + std::to_string(i)));
    }
    EXPECT_EQ(storedHits(), int64_t(kHits)); // choosing deletes nothing
}

// The whole store is 6 hits; "limit 6-1" is one byte under their joined size.
INSTANTIATE_TEST_SUITE_P(
    Limits, ANLBatchStrategyTest,
    ::testing::Values(
        // No batching: one hit, whatever the limit.
        BatchCase{"NoneUnderTheLimit", 0, 6, -1, 1}, BatchCase{"NoneAtTheLimit", 0, 6, 0, 1},
        // Fit: as many as fit, the separators counted.
        BatchCase{"FitAllAtTheLimit", 1, 6, 0, 6}, BatchCase{"FitAllUnderTheLimit", 1, 6, 1, 6},
        BatchCase{"FitOneByteShortOfAll", 1, 6, -1, 5}, BatchCase{"FitThreeAtTheLimit", 1, 3, 0, 3},
        BatchCase{"FitThreeOneOver", 1, 3, 1, 3}, BatchCase{"FitOneByteShortOfThree", 1, 3, -1, 2},
        BatchCase{"FitNoneStillSendsTheOldest", 1, 1, -1, 1},
        // Time gap: cut before the largest gap among the hits that fit.
        BatchCase{"GapAllFit", 2, 6, 0, 6}, BatchCase{"GapFiveFitCutAtTheLongGap", 2, 6, -1, 3},
        BatchCase{"GapFourFitCutAtTheLongGap", 2, 4, 0, 3}, BatchCase{"GapThreeFitLaterOfEqualGaps", 2, 3, 0, 2},
        // Half size: under twice the limit, the hits before the last running size at most half the total.
        BatchCase{"HalfSizeAllFit", 3, 6, 0, 6}, BatchCase{"HalfSizeOneByteShortOfAll", 3, 6, -1, 2},
        BatchCase{"HalfSizeJustOverHalfTheTotal", 3, 3, 1, 2},
        BatchCase{"HalfSizeTotalOverTwiceTheLimitTakesTheFit", 3, 3, 0, 3},
        BatchCase{"HalfSizeFarOverTakesTheFit", 3, 2, 0, 2},
        // Half count: no more than half the hits, nor than fit.
        BatchCase{"HalfCountAllFit", 4, 6, 0, 6}, BatchCase{"HalfCountOneByteShortOfAll", 4, 6, -1, 3},
        BatchCase{"HalfCountTwoFit", 4, 2, 0, 2}, BatchCase{"HalfCountOneFits", 4, 2, -1, 1},
        // Session split: the session's first hit opens the next batch.
        BatchCase{"SessionAllFit", 5, 6, 0, 6}, BatchCase{"SessionFiveFitCutAtTheStart", 5, 6, -1, 3},
        BatchCase{"SessionStartBeyondTheFit", 5, 3, 0, 3},
        // An unknown strategy sends the oldest alone once the hits do not fit.
        BatchCase{"UnknownAllFit", 9, 6, 0, 6}, BatchCase{"UnknownOneByteShortOfAll", 9, 6, -1, 1}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

} // namespace
