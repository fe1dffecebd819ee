// The batching dispatcher end to end against the collector server.

#include "Analytics/Dispatch/ANLURLConnection.h"
#include "Analytics/Tracking/ANLHitUtil.h"

#include "analytics/DispatcherFixture.h"

#include "Analytics/Entry/ANL.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

#include <algorithm>
#include <set>
#include <thread>

namespace {

using Hit = Collector::Hit;

// Parameter names in the order the collector holds them, so a test can check positions as well as
// values.
std::vector<std::string> names(const Hit& hit) {
    std::vector<std::string> out;
    for (const auto& pair : hit) out.push_back(pair.first);
    return out;
}

class ANLDispatcherTest : public DispatcherFixture {};

TEST_F(ANLDispatcherTest, FiveHitsGoInOneGzipBatchInTheWireOrder) {
    sendEvents(5);
    EXPECT_EQ(dispatchOnce(), ANLDispatchOutcome::Good);
    const std::vector<Collector::Request> requests = collector.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/batch");
    EXPECT_EQ(requests[0].encoding, "gzip");
    ASSERT_EQ(requests[0].hits.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const Hit& hit = requests[0].hits[i];
        EXPECT_EQ(Collector::value(hit, "v"), "1");
        EXPECT_EQ(Collector::value(hit, "tid"), kTrackingId);
        EXPECT_EQ(Collector::value(hit, "cid"), store->clientId());
        // The tracker numbers its hits from 0, so matching `_s` to the index shows that the batch
        // keeps the order of sending.
        EXPECT_EQ(Collector::value(hit, "_s"), std::to_string(i));
        EXPECT_EQ(Collector::value(hit, "ea"), "e" + std::to_string(i));
        // The hit time, the queue time (when there was one) and the cache buster close every hit.
        std::vector<std::string> order = names(hit);
        // Guards the indexing below, which reaches back as far as the third name from the end.
        ASSERT_GE(order.size(), 3u);
        EXPECT_EQ(order.back(), "z");
        // With a queue time the names end in ht, qt, z and the hit time is third from the end;
        // without one they end in ht, z and it is second.
        const bool queued = order[order.size() - 2] == "qt";
        EXPECT_EQ(order[order.size() - (queued ? 3 : 2)], "ht");
        // `anlVersion` must not reach the wire as a parameter.
        EXPECT_EQ(std::count(order.begin(), order.end(), "anlVersion"), 0);
    }
    EXPECT_EQ(storedHits(), 0);
    EXPECT_EQ(dispatchOnce(), ANLDispatchOutcome::NoData);
}

TEST_F(ANLDispatcherTest, SingleHitsGoByGetWhenShortAndByUncompressedPostWhenLong) {
    sendEvents(1);
    EXPECT_EQ(dispatchOnce(), ANLDispatchOutcome::Good);
    // The value alone is 2100 characters, enough to turn the single hit from a GET into a POST to
    // the same path.
    tracker->send({{"&t", platform::Value("event")}, {"&ea", platform::Value(std::string(2100, 'x'))}});
    EXPECT_EQ(dispatchOnce(), ANLDispatchOutcome::Good);
    const std::vector<Collector::Request> requests = collector.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/collect");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/collect");
    EXPECT_EQ(requests[1].encoding, "");
    ASSERT_EQ(requests[1].hits.size(), 1u);
    EXPECT_EQ(Collector::value(requests[1].hits[0], "ea"), std::string(2100, 'x'));
}

TEST_F(ANLDispatcherTest, AHitTooLargeForAnyRequestIsDroppedWithoutAnEmptyRequest) {
    // Queued ahead of a normal hit, so the test also shows that the oversized one does not block
    // what follows it.
    tracker->send({{"&t", platform::Value("event")}, {"&ea", platform::Value(std::string(9000, 'y'))}});
    sendEvents(1);
    EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
    const std::vector<Collector::Request> requests = collector.requests();
    // One request in all: the 9000-character hit leaves the store without causing a request of its
    // own.
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].hits.size(), 1u);
    EXPECT_EQ(Collector::value(requests[0].hits[0], "ea"), "e0");
    EXPECT_EQ(storedHits(), 0);
}

TEST_F(ANLDispatcherTest, BatchesRespectTheBodyLimitWithTheirSeparators) {
    dispatcher->setMaxBodySize(2000);
    for (int i = 0; i < 12; ++i) {
        // Each hit repeats a different letter, 'a' to 'l'. The values alone come to 12 * 300 =
        // 3600 bytes, so the twelve cannot share one uncompressed body of 2000.
        tracker->send({{"&t", platform::Value("event")}, {"&ea", platform::Value(std::string(300, 'a' + i))}});
    }
    EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
    size_t received = 0;
    for (const Collector::Request& request : collector.requests()) {
        EXPECT_EQ(request.error, "");
        received += request.hits.size();
    }
    // The total over all requests matters here, not how the hits were split: none may be lost or
    // sent twice.
    EXPECT_EQ(received, 12u);
    EXPECT_EQ(storedHits(), 0);
}

TEST_F(ANLDispatcherTest, DryRunSendsNothingAndEmptiesTheStore) {
    // The switch is static and so outlives this test's dispatcher. Only EXPECT checks stand before
    // it is turned off again, because a failing ASSERT would return early and leave it on for
    // later tests.
    ANLURLConnection::setDryRun(true);
    sendEvents(3);
    EXPECT_EQ(dispatchOnce(), ANLDispatchOutcome::Good);
    ANLURLConnection::setDryRun(false);
    EXPECT_TRUE(collector.requests().empty());
    EXPECT_EQ(storedHits(), 0);
}

TEST_F(ANLDispatcherTest, OptOutEmptiesTheStoreAndDropsNewHitsUntilTurnedOff) {
    sendEvents(4);
    EXPECT_EQ(storedHits(), 4);
    dispatcher->optOutChanged(true);
    EXPECT_EQ(storedHits(), 0);
    sendEvents(2);
    EXPECT_EQ(storedHits(), 0);
    dispatcher->optOutChanged(false);
    // Opting back in restores nothing: the four hits deleted and the two refused stay gone.
    EXPECT_EQ(storedHits(), 0);
    sendEvents(2);
    EXPECT_EQ(storedHits(), 2);
}

TEST_F(ANLDispatcherTest, SamplingKeepsClientsWhoseHashFallsBelowTheRate) {
    // Client ids whose hash lands either side of the 50 % line.
    std::string kept, dropped;
    for (int i = 0; kept.empty() || dropped.empty(); ++i) {
        const std::string candidate = "client-" + std::to_string(i);
        // The bucket runs from 0 to 9999, in hundredths of a percent, so a rate of 50 puts the
        // line at 5000.
        const uint32_t bucket = ANLHitUtil::anlHash(candidate) % 10000;
        if (bucket < 5000 && kept.empty()) kept = candidate;
        if (bucket >= 5000 && dropped.empty()) dropped = candidate;
    }
    struct Case {
        std::string cid;
        const char* rate;
        bool stored;
    } cases[] = {
        {kept, "50", true}, {dropped, "50", false}, {dropped, "100", true},
        {kept, "0", false}, {dropped, "50%", true}, {dropped, "", true},
    };
    int64_t expected = 0;
    for (const Case& c : cases) {
        // Queued straight on the dispatcher, so the client id and the rate are exactly those of
        // the case.
        dispatcher->queueDispatch({{"&t", platform::Value("event")},
                                   {"&cid", platform::Value(c.cid)},
                                   {"&sf", platform::Value(c.rate)}});
        expected += c.stored ? 1 : 0;
        // The store is not emptied between cases, so the expected count is a running total: 1, 1,
        // 2, 2, 3, 4.
        EXPECT_EQ(storedHits(), expected) << c.cid << " at " << c.rate;
    }
}

TEST_F(ANLDispatcherTest, ARefusedBatchFallsBackToSingleHitsForAnHour) {
    sendEvents(3);
    collector.script({"404"});
    EXPECT_EQ(dispatchOnce(), ANLDispatchOutcome::Error);
    // The refusal costs no hits: all three stay stored for the single sends that follow.
    EXPECT_EQ(storedHits(), 3);
    EXPECT_TRUE(dispatcher->serverBatchingDisabled());
    EXPECT_EQ(dispatchAll(), ANLDispatchOutcome::NoData);
    std::vector<Collector::Request> requests = collector.requests();
    // The refused batch plus one request for each of the three hits makes four.
    ASSERT_EQ(requests.size(), 4u);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(requests[i].path, "/collect");
        EXPECT_EQ(requests[i].hits.size(), 1u);
    }
    // A single hit answered 404 is gone for good.
    sendEvents(1);
    collector.script({"404"});
    // The outcome is Good although the server answered 404, since the hit was dealt with by
    // dropping it; a refused batch gives Error and keeps its hits.
    EXPECT_EQ(dispatchOnce(), ANLDispatchOutcome::Good);
    EXPECT_EQ(storedHits(), 0);
    // Once the retry interval has passed, batches come back.
    ANL::thread()->runLoop()->performAndWait([&] { dispatcher->setBatchRetryInterval(0); });
    // It takes two hits to see a batch, as a lone hit goes to /collect even when batching is
    // allowed.
    sendEvents(2);
    EXPECT_EQ(dispatchOnce(), ANLDispatchOutcome::Good);
    EXPECT_FALSE(dispatcher->serverBatchingDisabled());
    EXPECT_EQ(collector.requests().back().path, "/batch");
}

TEST_F(ANLDispatcherTest, ADispatchWhileARequestIsInFlightSendsNothing) {
    sendEvents(2);
    collector.script({"delay 1 200"});
    auto first = std::make_shared<std::promise<ANLDispatchOutcome>>();
    // Not dispatchOnce(), which would block until the outcome and leave no time in which the
    // request is in flight.
    dispatcher->dispatchWithCompletionHandler([first](ANLDispatchOutcome o) { first->set_value(o); });
    // The first request is on its way (or done) once the collector has seen it.
    // The limit only ends a test whose request never comes.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (collector.requests().empty() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(collector.requests().empty());
    // Holds whichever way the timing falls: while the first request is out a second dispatch is
    // turned away, and once it is done its two hits have left the store.
    EXPECT_EQ(dispatchOnce(), ANLDispatchOutcome::NoData);
    EXPECT_EQ(first->get_future().get(), ANLDispatchOutcome::Good);
    EXPECT_EQ(collector.requests().size(), 1u);
}

TEST_F(ANLDispatcherTest, AHandlerSetsTheIntervalOffAndTheTimerLivesOnlyWhileHitsWait) {
    // A new dispatcher assumes hits may wait: the timer runs once it has an interval.
    dispatcher->setDispatchInterval(60);
    EXPECT_TRUE(hasTimer());
    sendEvents(1);
    EXPECT_EQ(dispatchOnce(), ANLDispatchOutcome::Good);
    // dispatchOnce() passes a completion handler, and that is what replaces the interval of 60
    // with a negative one.
    EXPECT_LT(dispatcher->dispatchInterval(), 0);
    EXPECT_FALSE(hasTimer());
    // The store is empty now: an interval alone starts nothing, a waiting hit does.
    dispatcher->setDispatchInterval(60);
    EXPECT_FALSE(hasTimer());
    sendEvents(1);
    // The interval set while the store was empty was remembered, so storing this hit is enough to
    // start the timer.
    EXPECT_TRUE(hasTimer());
}

// The settings belong to the dispatcher's maker until the analytics thread
// first reads them, then to that thread: a setting changed from another
// thread, or by the maker once hits flow, is caught and names both threads.
using ANLDispatcherDeathTest = ANLDispatcherTest;

// The suite name ends in DeathTest, which makes googletest run it ahead of the ordinary suites.
TEST_F(ANLDispatcherDeathTest, ASettingChangedOffItsThreadIsCaught) {
#if !WT_SEQUENCE_CHECKS
    GTEST_SKIP() << "the check is compiled out of release builds";
#endif
    // The threadsafe style starts the test binary afresh for each death check and runs this test
    // up to that statement, so the child has its own analytics thread instead of a fork taken
    // while threads run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::thread([&] { dispatcher->setMaxHitSize(100); }).join(),
                 "ANLBatchingDispatcher::setMaxHitSize called on thread .* but ANLBatchingDispatcher belongs to thread");
    // A completed dispatch makes the analytics thread read the settings and so own them; from here
    // even the thread that made the dispatcher is a stranger to them.
    sendEvents(1);
    ASSERT_EQ(dispatchOnce(), ANLDispatchOutcome::Good);
    EXPECT_DEATH(dispatcher->setMaxBodySize(100),
                 "ANLBatchingDispatcher::setMaxBodySize called on .* but ANLBatchingDispatcher belongs to thread 'ANLThread'");
}

// Only the analytics thread takes the settings over: a choice of hits made
// from another thread is caught before the hand-over, whoever owned them.
TEST_F(ANLDispatcherDeathTest, SettingsAreTakenOverOnTheAnalyticsThreadAlone) {
#if !WT_SEQUENCE_CHECKS
    GTEST_SKIP() << "the check is compiled out of release builds";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Called on the maker's own thread, which still owns the settings at this point: owning them
    // does not allow it to make the claim.
    EXPECT_DEATH((void)dispatcher->hitsForDispatch(),
                 "ANLBatchingDispatcher::claimSettings called on .* but ANLBatchingDispatcher belongs to thread 'ANLThread'");
    EXPECT_DEATH(std::thread([&] { (void)dispatcher->hitsForDispatch(); }).join(),
                 "ANLBatchingDispatcher::claimSettings called on .* but ANLBatchingDispatcher belongs to thread 'ANLThread'");
    // The deaths above happened in child processes, so this dispatcher is untouched and the
    // ordinary hand-over to the analytics thread still works.
    sendEvents(1);
    ASSERT_EQ(dispatchOnce(), ANLDispatchOutcome::Good);
}

} // namespace
