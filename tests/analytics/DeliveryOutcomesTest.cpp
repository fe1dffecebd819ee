// What each answer of the collector means for the hits of a request, at the
// edges of every class of status (one under, at and one over), and when
// batches come back after a refused one. The end-to-end rows against the
// collector (DeliveryRetriesTest) keep the common answers; these keep the
// neighbours of each status the dispatcher singles out.

#include "Analytics/Dispatch/ANLDeliveryOutcomes.h"

#include "platform/foundation/Error.h"

#include <gtest/gtest.h>

#include <string>

using platform::Value;

namespace {

ANLHitRecords hits(int count) {
    ANLHitRecords out;
    for (int i = 0; i < count; ++i) out.push_back(ANLHitRecord{std::nullopt, {}, Value(std::to_string(i))});
    return out;
}

TEST(ANLDeliveryOutcomesTest, EachStatusKeepsOrDeletesTheHitsAndMaySwitchBatchingOff) {
    struct Case {
        int status; // -1: no answer
        int hits;
        bool kept;
        bool batchingOff;
    } cases[] = {
        // A batch refused as a batch, and the neighbours of each such status.
        {301, 2, false, false}, {302, 2, true, true}, {303, 2, false, false},
        {403, 2, false, false}, {404, 2, true, true}, {405, 2, false, false},
        {501, 2, true, false}, {502, 2, true, true}, {503, 2, true, false},
        // The same statuses to a single hit switch nothing off.
        {302, 1, false, false}, {404, 1, false, false}, {502, 1, true, false},
        // Not taken now, perhaps later; their neighbours are taken or refused for good.
        {407, 2, false, false}, {408, 2, true, false}, {409, 2, false, false},
        {428, 2, false, false}, {429, 2, true, false}, {430, 2, false, false},
        {499, 2, false, false}, {500, 2, true, false}, {-1, 2, true, false},
        {200, 2, false, false}, {200, 1, false, false},
    };
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.status) + " to " + std::to_string(c.hits) + " hit(s)";
        ANLDispatchSettings settings;
        ANLDeliveryOutcomes outcomes(settings);
        const ANLHitRecords sent = hits(c.hits);
        const ANLDeliveryOutcomes::Verdict verdict = outcomes.answered(sent, c.status, nullptr, 1000.0);
        EXPECT_EQ(verdict.outcome, c.kept ? ANLDispatchOutcome::Error : ANLDispatchOutcome::Good) << label;
        EXPECT_EQ(verdict.done.size(), c.kept ? 0u : sent.size()) << label;
        EXPECT_EQ(outcomes.batchingDisabled(), c.batchingOff) << label;
    }
}

TEST(ANLDeliveryOutcomesTest, HitsTakenWithAnErrorAreDeletedAndTheDispatchFails) {
    ANLDispatchSettings settings;
    ANLDeliveryOutcomes outcomes(settings);
    const ANLDeliveryOutcomes::Verdict verdict =
        outcomes.answered(hits(2), 200, platform::Error::make("test", 1), 1000.0);
    EXPECT_EQ(verdict.outcome, ANLDispatchOutcome::Error);
    EXPECT_EQ(verdict.done.size(), 2u);
}

TEST(ANLDeliveryOutcomesTest, BatchesComeBackOnlyOnceTheRetryIntervalHasPassed) {
    constexpr double kRefused = 1000.0;
    struct Case {
        double after;
        bool batchingOff;
    } cases[] = {{3599.0, true}, {3600.0, true}, {3601.0, false}};
    for (const Case& c : cases) {
        ANLDispatchSettings settings;
        settings.batchRetryInterval = 3600.0;
        ANLDeliveryOutcomes outcomes(settings);
        outcomes.answered(hits(2), 404, nullptr, kRefused);
        ASSERT_TRUE(outcomes.batchingDisabled());
        // A refused batch makes nobody wait: the single hits go at once.
        EXPECT_TRUE(outcomes.mayAttempt(kRefused + c.after)) << c.after;
        EXPECT_EQ(outcomes.batchingDisabled(), c.batchingOff) << c.after;
    }
}

} // namespace
