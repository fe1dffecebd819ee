// What the dispatcher does with each answer of the collector, and how a hit
// the collector keeps refusing is isolated and dropped while every other hit
// gets through; time runs on the virtual clock.

#include "Analytics/Dispatch/ANLDeliveryRetries.h"
#include "Analytics/Entry/ANL.h"

#include "analytics/DispatcherFixture.h"
#include "analytics/RecordingSender.h"

#include "platform/foundation/Clock.h"

#include <set>

namespace {

class ANLDeliveryRetriesTest : public DispatcherFixture {
protected:
    void SetUp() override {
        platform::Clock::useVirtual(1'700'000'000.0);
        previousLogger = ANL::sharedInstance().logger();
        ANL::sharedInstance().setLogger(logger);
        DispatcherFixture::SetUp();
    }
    void TearDown() override {
        DispatcherFixture::TearDown();
        ANL::sharedInstance().setLogger(previousLogger);
        platform::Clock::useReal();
    }

    static void advance(double seconds) { platform::Clock::advance(int64_t(seconds * 1e9)); }

    // Dispatches, letting time pass whenever a dispatch stops short, until the store is empty.
    void deliverAll(int rounds = 100) {
        for (int i = 0; i < rounds && storedHits() > 0; ++i) {
            if (dispatchAll() != ANLDispatchOutcome::Good) advance(ANLDeliveryRetries::kLongestBackoff);
        }
    }

    // The "ea" values the collector took (answered 2xx), and those it saw at all.
    std::multiset<std::string> takenActions() const {
        std::multiset<std::string> out;
        for (const Collector::Request& request : collector.requests()) {
            if (request.answer.empty() || request.answer[0] != '2') continue;
            for (const Collector::Hit& hit : request.hits) out.insert(Collector::value(hit, "ea"));
        }
        return out;
    }

    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<ANLLogger> previousLogger;
};

TEST_F(ANLDeliveryRetriesTest, EachAnswerKeepsOrDeletesTheHitsAndMaySwitchBatchingOff) {
    struct Case {
        const char* answer;
        int hits;
        bool kept;
        bool batchingOff;
        ANLDispatchOutcome outcome;
    } cases[] = {
        // A batch refused as a batch: kept, and single hits for a while.
        {"404", 3, true, true, ANLDispatchOutcome::Error},
        {"502", 3, true, true, ANLDispatchOutcome::Error},
        // Not taken now, perhaps later: kept.
        {"500", 3, true, false, ANLDispatchOutcome::Error},
        {"503", 3, true, false, ANLDispatchOutcome::Error},
        {"408", 3, true, false, ANLDispatchOutcome::Error},
        {"429", 3, true, false, ANLDispatchOutcome::Error},
        {"close", 3, true, false, ANLDispatchOutcome::Error},
        {"502", 1, true, false, ANLDispatchOutcome::Error},
        // Taken, or refused for good.
        {"200", 3, false, false, ANLDispatchOutcome::Good},
        {"204", 3, false, false, ANLDispatchOutcome::Good},
        {"400", 3, false, false, ANLDispatchOutcome::Good},
        {"404", 1, false, false, ANLDispatchOutcome::Good},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.answer) + " to " + std::to_string(c.hits) + " hit(s)";
        sendEvents(c.hits, label);
        // A connection closed before any answer is tried once more on a new
        // one, so the collector closes that one too.
        if (std::string(c.answer) == "close") collector.script({"close", "close"});
        else collector.script({c.answer});
        EXPECT_EQ(dispatchOnce(), c.outcome) << label;
        EXPECT_EQ(storedHits(), c.kept ? c.hits : 0) << label;
        EXPECT_EQ(dispatcher->serverBatchingDisabled(), c.batchingOff) << label;
        // Later the hits kept go out, once each, and batching comes back after its hour.
        advance(2 * 3600);
        deliverAll();
        EXPECT_EQ(storedHits(), 0) << label;
        EXPECT_FALSE(dispatcher->serverBatchingDisabled()) << label;
    }
    std::multiset<std::string> taken = takenActions();
    for (const Case& c : cases) {
        const std::string label = std::string(c.answer) + " to " + std::to_string(c.hits) + " hit(s)";
        const bool refusedForGood = !c.kept && c.outcome == ANLDispatchOutcome::Good && c.answer[0] != '2';
        for (int i = 0; i < c.hits; ++i) {
            EXPECT_EQ(taken.count(label + std::to_string(i)), refusedForGood ? 0u : 1u) << label << " #" << i;
        }
    }
}

TEST_F(ANLDeliveryRetriesTest, ARefusalMakesTheNextAttemptsWaitLongerEachTime) {
    sendEvents(2);
    collector.script({"500", "500"});
    EXPECT_EQ(dispatchOnce(), ANLDispatchOutcome::Error);
    // Each wait: nothing goes out just before its end, the next attempt does at its end.
    for (double wait : {ANLDeliveryRetries::kFirstBackoff, 2 * ANLDeliveryRetries::kFirstBackoff}) {
        advance(wait - 0.5);
        EXPECT_EQ(dispatchOnce(), ANLDispatchOutcome::NoData) << wait;
        advance(0.5);
        EXPECT_NE(dispatchOnce(), ANLDispatchOutcome::NoData) << wait;
    }
    EXPECT_EQ(storedHits(), 0);
    EXPECT_EQ(collector.requests().size(), 3u);
    // A request taken ends the waits.
    sendEvents(1, "next");
    EXPECT_EQ(dispatchOnce(), ANLDispatchOutcome::Good);
}

TEST_F(ANLDeliveryRetriesTest, AHitRefusedForEverIsDroppedWithItsNumberAndEveryOtherHitArrives) {
    collector.refuse("ea", "poison", 500);
    sendEvents(10, "a");
    tracker->send({{"&t", platform::Value("event")}, {"&ea", platform::Value("poison")}});
    sendEvents(30, "b");
    deliverAll();
    EXPECT_EQ(storedHits(), 0);
    std::multiset<std::string> taken = takenActions();
    EXPECT_EQ(taken.count("poison"), 0u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(taken.count("a" + std::to_string(i)), 1u) << "a" << i;
    for (int i = 0; i < 30; ++i) EXPECT_EQ(taken.count("b" + std::to_string(i)), 1u) << "b" << i;
    // The eleventh hit of the tracking id: number 10.
    size_t drops = 0;
    for (const auto& [level, line] : logger->lines()) {
        if (line.find("Dropping hit number") == std::string::npos) continue;
        ++drops;
        EXPECT_EQ(level, ANLLogLevel::Warning);
        EXPECT_NE(line.find("Dropping hit number 10,"), std::string::npos) << line;
    }
    EXPECT_EQ(drops, 1u);
}

TEST_F(ANLDeliveryRetriesTest, ACollectorThatRefusesEverythingLosesNoHit) {
    collector.refuse("t", "event", 503);
    sendEvents(25);
    for (int i = 0; i < 40; ++i) {
        dispatchAll();
        advance(ANLDeliveryRetries::kLongestBackoff);
    }
    EXPECT_EQ(storedHits(), 25);
    EXPECT_TRUE(takenActions().empty());
    EXPECT_GE(collector.requests().size(), 40u);
}

// The counts themselves, one under, at and one over each, on the bookkeeping alone.
ANLHitRecords numberedHits(int count, const std::string& prefix = "h") {
    ANLHitRecords hits(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) hits[size_t(i)].objectID = platform::Value(prefix + std::to_string(i));
    return hits;
}

TEST(ANLDeliveryRetriesCountsTest, ABatchIsTakenApartAtItsThirdRefusalInARow) {
    for (unsigned refusals : {ANLDeliveryRetries::kBatchAttempts - 1, ANLDeliveryRetries::kBatchAttempts,
                              ANLDeliveryRetries::kBatchAttempts + 1}) {
        ANLDeliveryRetries retries;
        const ANLHitRecords batch = numberedHits(4);
        for (unsigned i = 0; i < refusals; ++i) EXPECT_TRUE(retries.refused(batch, 0).empty()) << refusals;
        EXPECT_EQ(retries.suspectCount(), refusals >= ANLDeliveryRetries::kBatchAttempts ? 4u : 0u) << refusals;
        bool alone = false;
        const ANLHitRecords next = retries.candidates(batch, true, &alone);
        EXPECT_EQ(alone, refusals >= ANLDeliveryRetries::kBatchAttempts) << refusals;
        EXPECT_EQ(next.size(), alone ? 1u : 4u) << refusals;
    }
    // A batch starting elsewhere begins its count again.
    ANLDeliveryRetries retries;
    for (unsigned i = 0; i + 1 < ANLDeliveryRetries::kBatchAttempts; ++i) retries.refused(numberedHits(4), 0);
    retries.refused(numberedHits(4, "other"), 0);
    EXPECT_EQ(retries.suspectCount(), 0u);
    // At most kMaxSuspects are followed: one batch one over the bound adds no more.
    ANLDeliveryRetries wide;
    const ANLHitRecords many = numberedHits(int(ANLDeliveryRetries::kMaxSuspects) + 1);
    for (unsigned i = 0; i < ANLDeliveryRetries::kBatchAttempts; ++i) wide.refused(many, 0);
    EXPECT_EQ(wide.suspectCount(), ANLDeliveryRetries::kMaxSuspects);
}

TEST(ANLDeliveryRetriesCountsTest, ALoneSuspectIsDroppedAtItsThirdLoneRefusalOnlyOnceOthersAreTaken) {
    const struct {
        unsigned loneRefusals;
        bool othersTaken;
        unsigned droppedAt; // 0: kept
    } cases[] = {
        {ANLDeliveryRetries::kHitAttempts - 1, true, 0},
        {ANLDeliveryRetries::kHitAttempts, true, ANLDeliveryRetries::kHitAttempts},
        {ANLDeliveryRetries::kHitAttempts + 1, true, ANLDeliveryRetries::kHitAttempts},
        // A collector that refuses everything takes nothing else: the suspect is kept, however often refused.
        {ANLDeliveryRetries::kHitAttempts - 1, false, 0},
        {ANLDeliveryRetries::kHitAttempts, false, 0},
        {ANLDeliveryRetries::kHitAttempts + 1, false, 0},
        {100, false, 0},
    };
    for (const auto& c : cases) {
        const std::string label = std::to_string(c.loneRefusals) + (c.othersTaken ? " with others taken" : " alone");
        ANLDeliveryRetries retries;
        const ANLHitRecords suspect = numberedHits(1, "suspect");
        unsigned droppedAt = 0;
        for (unsigned i = 1; i <= c.loneRefusals && droppedAt == 0; ++i) {
            if (!retries.refused(suspect, 0).empty()) droppedAt = i;
            // Another hit is taken after the first lone refusal.
            if (c.othersTaken && i == 1) retries.taken(numberedHits(1, "other"));
        }
        EXPECT_EQ(droppedAt, c.droppedAt) << label;
        EXPECT_EQ(retries.suspectCount(), droppedAt ? 0u : 1u) << label;
    }
}

// Through the dispatcher: a lone hit the collector refuses, with nothing else
// taken, goes out exactly once per allowed attempt and is never dropped.
TEST_F(ANLDeliveryRetriesTest, ALoneHitACollectorRefusesIsTriedOncePerAttemptAndKept) {
    collector.refuse("t", "event", 503);
    sendEvents(1, "lone");
    const unsigned attempts[] = {ANLDeliveryRetries::kHitAttempts - 1, ANLDeliveryRetries::kHitAttempts,
                                 ANLDeliveryRetries::kHitAttempts + 1, 4 * ANLDeliveryRetries::kHitAttempts};
    unsigned made = 0;
    for (unsigned target : attempts) {
        while (made < target) {
            EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::Error);
            // Within the back-off nothing goes out.
            EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
            advance(ANLDeliveryRetries::kLongestBackoff);
            ++made;
        }
        EXPECT_EQ(collector.requests().size(), size_t(target)) << target;
        EXPECT_EQ(storedHits(), 1) << target;
    }
    for (const auto& [level, line] : logger->lines()) EXPECT_EQ(line.find("Dropping hit number"), std::string::npos) << line;
}

} // namespace
