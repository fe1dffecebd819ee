// The hit dispatcher against the pixel endpoint: one request at a time, the
// answers' effects on the store, every callback answered, the four-hour rule,
// the rate limiter and the dispatch timer on the virtual clock.

#include "RecordingLogger.h"
#include "TagManagerTestSupport.h"

#include "TagManager/Delivery/TAGDataProvider.h"
#include "TagManager/Delivery/TAGDispatchUtil.h"
#include "TagManager/Delivery/TAGDispatcher.h"
#include "TagManager/Delivery/TAGNetReachability.h"
#include "TagManager/Delivery/TAGNetworking.h"
#include "TagManager/Delivery/TAGRateLimiter.h"
#include "platform/foundation/Clock.h"
#include "platform/http/Reachability.h"
#include "platform/http/URLRequest.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace {

class HitDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useVirtual(1'700'000'000.0);
        directory_ = tagtest::scratchDirectory(::testing::UnitTest::GetInstance()->current_test_info()->name());
        store_ = TAGDataProvider::create(directory_ + "/TM.sql");
        dispatcher_ = TAGDispatcher::create(store_, TAGNetworking::create("localhost"));
        // Only the test dispatches, unless it turns the timer on.
        dispatcher_->setDispatchInterval(0);
    }
    void TearDown() override {
        dispatcher_.reset();
        store_->waitUntilIdle();
        store_.reset();
        platform::Clock::useReal();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    static void advance(double seconds) { platform::Clock::advance(int64_t(seconds * 1e9)); }
    // Each pass of the worker's run loop runs the blocks queued before it
    // began, then fires the timers due: of two blocks queued one after the
    // other once the clock has moved, the second returns only after a pass
    // that looked at the timers.
    static void runWorkerPasses(int passes) {
        for (int pass = 0; pass < passes; ++pass) TAGDispatchUtil::background([] {}, true);
    }

    // Answers come on the main queue, which the test's thread runs while it waits.
    static bool runUntilHeard(const std::optional<ANLDispatchOutcome>& heard) {
        return platform::RunLoop::main()->runUntil([&] { return heard.has_value(); }, 60);
    }
    ANLDispatchOutcome dispatchOne() {
        std::optional<ANLDispatchOutcome> heard;
        dispatcher_->dispatchWithCallback([&](ANLDispatchOutcome value) { heard = value; });
        EXPECT_TRUE(runUntilHeard(heard));
        return heard.value_or(ANLDispatchOutcome::NoData);
    }
    size_t storedHits() {
        std::promise<size_t> count;
        store_->fetchHitsWithLimit(0, [&](std::optional<TAGHitList> hits) { count.set_value(hits ? hits->size() : 0); });
        return count.get_future().get();
    }
    void addHits(const tagtest::PixelServer& server, int count) {
        for (int i = 0; i < count; ++i) {
            dispatcher_->sendHitToUrl(server.url("/p?n=" + std::to_string(i)));
            store_->waitUntilIdle(); // stamped when the worker thread stores it
            advance(0.001);          // distinct timestamps keep the order plain
        }
    }

    std::string directory_;
    std::shared_ptr<TAGDataProvider> store_;
    std::shared_ptr<TAGDispatcher> dispatcher_;
};

TEST_F(HitDispatcherTest, ADispatchSendsUpToFortyHitsOneAtATime) {
    tagtest::PixelServer server;
    addHits(server, 45);
    server.script(std::vector<std::string>(45, "200 delay=0.02"));
    dispatcher_->dispatch();
    ASSERT_TRUE(tagtest::waitUntil([&] { return storedHits() == 5; }));
    EXPECT_TRUE(tagtest::waitUntil([&] { return dispatcher_->operationsInFlight() == 0; }));
    const auto paths = server.paths();
    ASSERT_EQ(paths.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(paths[size_t(i)], "/p?n=" + std::to_string(i));
    EXPECT_FALSE(server.sawOverlap());
    const auto requests = server.requests();
    EXPECT_EQ(requests[0].get(platform::Value("user_agent")), platform::Value(TAGDispatchUtil::userAgentString()));
}

TEST_F(HitDispatcherTest, AnswersDecideWhatHappensToTheHit) {
    tagtest::PixelServer server;
    struct Case {
        std::vector<std::string> script;
        ANLDispatchOutcome outcome;
        size_t left;
    };
    const Case cases[] = {
        {{"204"}, ANLDispatchOutcome::Good, 0},
        {{"302 location=/moved", "200"}, ANLDispatchOutcome::Good, 0},
        {{"404"}, ANLDispatchOutcome::Error, 1},
        {{"500"}, ANLDispatchOutcome::Error, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script.front());
        store_->deleteHits(*[&] {
            std::promise<TAGHitList> all;
            store_->fetchHitsWithLimit(0, [&](std::optional<TAGHitList> hits) { all.set_value(*hits); });
            return std::make_shared<TAGHitList>(all.get_future().get());
        }());
        addHits(server, 1);
        server.script(c.script);
        EXPECT_EQ(dispatchOne(), c.outcome);
        EXPECT_EQ(storedHits(), c.left);
    }
    EXPECT_EQ(server.paths().back(), "/p?n=0");
    EXPECT_EQ(server.paths()[2], "/moved"); // the redirect was followed
}

TEST_F(HitDispatcherTest, EveryCallbackIsAnsweredAndFailuresAreGivenUpAfterFourHours) {
    tagtest::PixelServer server;
    LogRecording log;
    addHits(server, 1);
    server.script({"404", "404", "404"});
    EXPECT_EQ(dispatchOne(), ANLDispatchOutcome::Error); // first failure
    // Tried less than 120 s ago: nothing to send, and the caller still hears so.
    EXPECT_EQ(dispatchOne(), ANLDispatchOutcome::NoData);
    advance(120);
    EXPECT_EQ(dispatchOne(), ANLDispatchOutcome::Error); // failing, kept
    EXPECT_EQ(storedHits(), 1u);
    advance(4 * 3600 + 1);
    // Failing more than four hours after the first failure: given up, reported as an error.
    EXPECT_EQ(dispatchOne(), ANLDispatchOutcome::Error);
    EXPECT_EQ(storedHits(), 0u);
    EXPECT_EQ(server.paths().size(), 3u);
    EXPECT_FALSE(log->contains("verbose: Successfully sent hit: " + server.url("/p?n=0")));
    EXPECT_TRUE(log->contains("verbose: Failed to send hit, giving up after four hours of failures: " +
                              server.url("/p?n=0")));
    // An empty store answers too.
    EXPECT_EQ(dispatchOne(), ANLDispatchOutcome::NoData);
}

// An answer comes on the main queue in a later turn than the call, whenever
// it is known: with nothing stored (known at once) and after a request,
// asked from the worker thread (where an answer known at once used to be
// given inside the call) and from the main thread.
TEST_F(HitDispatcherTest, EveryAnswerComesOnTheMainQueueAfterTheCall) {
    tagtest::PixelServer server;
    for (const bool stored : {false, true}) {
        for (const bool fromWorker : {false, true}) {
            if (stored) {
                addHits(server, 1);
                server.script({"200"});
            }
            std::optional<ANLDispatchOutcome> heard;
            bool onMain = false, afterTheCall = false, returned = false;
            auto ask = [&] {
                dispatcher_->dispatchWithCallback([&](ANLDispatchOutcome outcome) {
                    heard = outcome;
                    onMain = platform::isMainThread();
                    afterTheCall = returned;
                });
            };
            if (fromWorker) TAGDispatchUtil::background(ask, true);
            else ask();
            returned = true;
            ASSERT_TRUE(runUntilHeard(heard));
            const std::string row = std::string(stored ? "stored" : "empty") + (fromWorker ? " from the worker" : "");
            EXPECT_EQ(*heard, stored ? ANLDispatchOutcome::Good : ANLDispatchOutcome::NoData) << row;
            EXPECT_TRUE(onMain) << row;
            EXPECT_TRUE(afterTheCall) << row;
            EXPECT_EQ(storedHits(), 0u) << row;
        }
    }
}

TEST_F(HitDispatcherTest, WithoutReachabilityAFailureDoesNotCount) {
    tagtest::PixelServer server;
    addHits(server, 1);
    dispatcher_->network()->setIsReachable(false);
    EXPECT_FALSE(dispatcher_->canDispatch());
    EXPECT_EQ(dispatchOne(), ANLDispatchOutcome::NoData);
    EXPECT_TRUE(server.paths().empty());
    dispatcher_->network()->setIsReachable(true);
    server.script({"200"});
    EXPECT_EQ(dispatchOne(), ANLDispatchOutcome::Good);
}

TEST_F(HitDispatcherTest, TheTimerRunsWhileHitsWaitAndFollowsTheInterval) {
    tagtest::PixelServer server;
    // A dispatcher made while hits wait, with its timer on.
    dispatcher_.reset();
    store_->addHitWithURLString(server.url("/p?n=0"));
    store_->addHitWithURLString(server.url("/p?n=1"));
    store_->waitUntilIdle();
    dispatcher_ = TAGDispatcher::create(store_, TAGNetworking::create("localhost"));
    EXPECT_TRUE(tagtest::waitUntil([&] { return dispatcher_->timerInterval() == 120.0; }));
    // The initial dispatch, one second after creation, sends what is waiting.
    advance(1);
    ASSERT_TRUE(tagtest::waitUntil([&] { return server.paths().size() == 2; }));
    ASSERT_TRUE(tagtest::waitUntil([&] { return storedHits() == 0 && dispatcher_->timerInterval() == 0; }));

    addHits(server, 1);
    EXPECT_TRUE(tagtest::waitUntil([&] { return dispatcher_->timerInterval() == 120.0; }));
    dispatcher_->setDispatchInterval(0);
    EXPECT_TRUE(tagtest::waitUntil([&] { return dispatcher_->timerInterval() == 0; }));
    dispatcher_->setDispatchInterval(120);
    EXPECT_TRUE(tagtest::waitUntil([&] { return dispatcher_->timerInterval() == 120.0; }));
    advance(119);
    // A timer due by now has fired before the worker's second pass ends, and
    // its dispatch has sent the hit from inside that firing: the request is
    // still in flight, or the server has logged it before answering.
    runWorkerPasses(2);
    EXPECT_EQ(dispatcher_->operationsInFlight(), 0u);
    EXPECT_EQ(server.paths().size(), 2u);
    advance(1);
    EXPECT_TRUE(tagtest::waitUntil([&] { return server.paths().size() == 3; }));
}

TEST(TAGRateLimiterTest, ABurstOfSixtyThenOneEveryTwoSeconds) {
    platform::Clock::useVirtual(1'700'000'000.0);
    auto logger = std::make_shared<RecordingLogger>();
    TAGRateLimiter limiter(60, 2.0);
    for (int i = 0; i < 60; ++i) EXPECT_TRUE(limiter.tokenAvailable(logger)) << i;
    EXPECT_FALSE(limiter.tokenAvailable(logger));
    EXPECT_TRUE(logger->contains("warning: Excessive tracking detected and throttled."));
    platform::Clock::advance(int64_t(1.9e9));
    EXPECT_FALSE(limiter.tokenAvailable(logger));
    platform::Clock::advance(int64_t(0.1e9));
    EXPECT_TRUE(limiter.tokenAvailable(logger));
    EXPECT_FALSE(limiter.tokenAvailable(logger));

    TAGRateLimiter never(60, 0);
    EXPECT_FALSE(never.tokenAvailable());
    platform::Clock::useReal();
}

TEST(TAGNetworkingTest, HitRequestsAreUncachedGetsWithTheUserAgentAndATimeOut) {
    const platform::URLRequest request = TAGNetworking::requestWithURL("http://h.test/p?x=1");
    EXPECT_EQ(request.httpMethod(), "GET");
    EXPECT_EQ(request.valueForHTTPHeaderField("User-Agent"), TAGDispatchUtil::userAgentString());
    EXPECT_EQ(request.cachePolicy(), platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    EXPECT_EQ(request.timeoutInterval(), 60.0); // a silent server cannot hold the one request in flight for ever
}

TEST(TAGNetReachabilityTest, FlagsBecomeStatuses) {
    using namespace platform;
    struct Case {
        uint32_t flags;
        int32_t status;
    };
    const Case cases[] = {
        {0, 1},
        {kReachabilityFlagReachable, 2},
        {kReachabilityFlagReachable | kReachabilityFlagIsWWAN, 3},
        {kReachabilityFlagReachable | kReachabilityFlagConnectionRequired, 1},
        {kReachabilityFlagReachable | kReachabilityFlagConnectionRequired | kReachabilityFlagConnectionOnTraffic, 2},
        {kReachabilityFlagReachable | kReachabilityFlagConnectionRequired | kReachabilityFlagConnectionOnDemand |
             kReachabilityFlagInterventionRequired,
         1},
    };
    for (const Case& c : cases) EXPECT_EQ(TAGNetReachability::statusFromFlags(c.flags), c.status) << c.flags;

    auto networking = TAGNetworking::create("localhost");
    EXPECT_TRUE(networking->isReachable()); // until a first report
    networking->reachability()->setReachabilityStatus(TAGNetReachability::kNotReachable);
    EXPECT_FALSE(networking->isReachable());
    networking->reachability()->setReachabilityStatus(TAGNetReachability::kReachableViaCellular);
    EXPECT_TRUE(networking->isReachable());
}

} // namespace
