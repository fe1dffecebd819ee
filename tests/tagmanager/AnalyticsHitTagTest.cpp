// The analytics-hit tag "_ua": pass-through, transaction and enhanced-ecommerce
// firings as the analytics layer receives them (a recording dispatcher), the
// refusals, malformed ecommerce lists that send nothing instead of throwing,
// and concurrent firings sharing the tracker name.

#include "RecordingLogger.h"
#include "analytics/Collector.h"
#include "support/ProtoFixture.h"

#include "Analytics/Dispatch/ANLBatchingDispatcher.h"
#include "Analytics/Entry/ANL.h"
#include "Analytics/Tracking/ANLIdentityStore.h"
#include "Analytics/Tracking/ANLTrackerModel.h"
#include "TagManager/DataLayer/TAGDataLayer.h"
#include "TagManager/Format/TAGResourceUtil.h"
#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Runtime/ANLLoggerImpl.h"
#include "TagManager/Runtime/TAGAnalyticsHitTag.h"
#include "TagManager/Runtime/TAGRuntime.h"
#include "platform/foundation/JSON.h"
#include "platform/runloop/RunLoop.h"

#include "serving.pb.h"
#include "typesystem.pb.h"
#include "tagmanager/ValueBuilders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using platform::Value;

// The analytics dispatcher as far as trackers see it: records each hit.
class RecordingSender : public ANLDispatchSender {
public:
    // Hits can come from several threads at once when a test fires the tag concurrently, so every
    // access to the list takes the lock.
    void queueDispatch(const ANLParameters& hit) override {
        std::lock_guard guard(lock_);
        hits_.push_back(hit);
    }
    // Flattens the model at once and goes through queueDispatch, so both ways in end in one list.
    // The lock is taken there and not here: std::mutex is not recursive, and a second lock on the
    // same thread would never be granted.
    void queueModel(std::shared_ptr<ANLTrackerModel> model) override { queueDispatch(model->buildDictionary()); }
    std::shared_ptr<ANLIdentityStore> dataStore() override { return store_; }
    std::string clientId() override { return store_->clientId(); }
    double dispatchInterval() override { return 120; }
    void setDispatchInterval(double) override {}
    void dispatch() override {}
    // Answers on the caller's thread before returning, and leaves the recorded hits where they are
    // for takeHits.
    void dispatchWithCompletionHandler(std::function<void(ANLDispatchOutcome)> handler) override {
        handler(ANLDispatchOutcome::NoData);
    }
    // Swaps in an empty list under the lock, so a call returns just the hits recorded since the
    // call before it.
    std::vector<ANLParameters> takeHits() {
        std::lock_guard guard(lock_);
        return std::exchange(hits_, {});
    }

private:
    std::mutex lock_;
    std::vector<ANLParameters> hits_;
    std::shared_ptr<ANLMemoryIdentityStore> store_ = std::make_shared<ANLMemoryIdentityStore>();
};

// Type and payload are set together, because the tag chooses its mode by the type: the text "true"
// does not count as a boolean.
TAGPValuePtr boolean(bool value) {
    auto pvalue = std::make_shared<tagp::TAGPValue>();
    pvalue->set_type(tagp::TAGPValue::Boolean);
    pvalue->set_boolean(value);
    return pvalue;
}

TAGPValuePtr object(const Value& value) { return TAGTypes::objectToValue(value); }

// Compares as text whatever the value's type, so a numeric 12.5 reads "12.5". A missing field
// gives "<absent>", which cannot be mistaken for an empty value.
std::string field(const ANLParameters& hit, const std::string& name) {
    auto found = hit.find(name);
    return found == hit.end() ? "<absent>" : found->second.description();
}

// Finds a field whose full name has a prefix the test does not spell out. The first match in the
// hit's own order wins, so the suffix should fit one field only. The length is tested first
// because "&t" against "cd12" would otherwise compute 2 - 4 in an unsigned type and make compare
// throw.
std::string fieldEndingWith(const ANLParameters& hit, const std::string& suffix) {
    for (const auto& [name, value] : hit)
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return value.description();
    return "<absent>";
}

class AnalyticsHitTagTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory is in place before the reset, so a dispatcher asked for afterwards is the
        // recorder. It gives every tracker source the same one and reads it through this fixture.
        ANL::setDispatcherFactory([this](const ANLTrackerSource&) { return sender; });
        ANL::sharedInstance().reset();
        // The shared analytics instance outlives the test and ends up with the tag manager's
        // logger, so the one found here is kept for TearDown to put back.
        previous = ANL::sharedInstance().logger();
    }
    void TearDown() override {
        ANL::sharedInstance().reset();
        ANL::sharedInstance().setLogger(previous);
        // The factory captured this fixture, so it has to go before the fixture is destroyed.
        ANL::setDispatcherFactory(nullptr);
    }
    // Returns the hits of this firing alone, since takeHits empties the list. It counts on
    // evaluate having handed on its hits by the time it returns.
    std::vector<ANLParameters> fire(const TAGParameters& parameters) {
        tag.evaluate(parameters);
        return sender->takeHits();
    }

    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    std::shared_ptr<ANLLogger> previous;
    std::shared_ptr<TAGDataLayer> dataLayer = TAGDataLayer::create();
    // Declared after dataLayer because members are initialised in declaration order and the tag is
    // built from it.
    TAGAnalyticsHitTag tag{dataLayer};
};

TEST_F(AnalyticsHitTagTest, PassThroughAndTheChoiceOfMode) {
    LogRecording log;
    auto fields = [](const char* aip) { return object(Value::makeDictionary({{"&t", "event"}, {"&aip", aip}, {"&ec", "c"}})); };
    // A false "&aip" is dropped from the hit instead of travelling as text, and capitals do not
    // prevent that; "1" below goes through unchanged.
    auto hits = fire({{"analytics_pass_through", boolean(true)}, {"analytics_fields", fields("FALSE")}});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(field(hits[0], "&t"), "event");
    EXPECT_EQ(field(hits[0], "&aip"), "<absent>");
    hits = fire({{"analytics_pass_through", boolean(true)}, {"analytics_fields", fields("1")}});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(field(hits[0], "&aip"), "1");

    // Only a boolean value selects a mode.
    EXPECT_TRUE(fire({{"track_transaction", object(Value("true"))}}).empty());
    EXPECT_TRUE(log->contains("warning: Ignoring unknown tag."));
    // Enhanced ecommerce wins over the transaction.
    dataLayer->push(jsonValue(R"({"transactionId":"T1"})"));
    // The transaction has its id and both flags are set, so running both modes would give two
    // hits, not one.
    hits = fire({{"enable_ecommerce", boolean(true)}, {"track_transaction", boolean(true)}});
    EXPECT_EQ(hits.size(), 1u);
    // The analytics layer logs through the tag manager's log.
    EXPECT_EQ(ANLLoggerImpl::anlLogLevelFromTagLogLevel(1), ANLLogLevel::Verbose);
    EXPECT_TRUE(std::dynamic_pointer_cast<ANLLoggerImpl>(ANL::sharedInstance().logger()) != nullptr);
}

TEST_F(AnalyticsHitTagTest, TransactionsSendOneHitPerItemAfterTheTransaction) {
    LogRecording log;
    // The parameters name only the mode and the account. The transaction itself is read from the
    // data layer, so the same parameters are refused now and give three hits after the push.
    const TAGParameters parameters{{"track_transaction", boolean(true)}, {"account", object(Value("AN-7"))}};
    EXPECT_TRUE(fire(parameters).empty());
    EXPECT_TRUE(log->contains("error: Cannot find transactionId in data layer."));

    // The second product has neither price nor quantity and still gets its item hit; the name is
    // what an item cannot do without.
    dataLayer->push(jsonValue(R"({"transactionId":"T9","transactionTotal":12.5,
        "transactionProducts":[{"name":"kite","sku":"K1","price":"4.5","quantity":2},{"name":"string","sku":"S1"}]})"));
    auto hits = fire(parameters);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(field(hits[0], "&t"), "transaction");
    EXPECT_EQ(field(hits[0], "&tid"), "AN-7");
    EXPECT_EQ(field(hits[0], "&ti"), "T9");
    EXPECT_EQ(field(hits[0], "&tr"), "12.5");
    EXPECT_EQ(field(hits[1], "&t"), "item");
    // Each item repeats the transaction's id, which is what ties the separate hits together.
    EXPECT_EQ(field(hits[1], "&ti"), "T9");
    EXPECT_EQ(field(hits[1], "&in"), "kite");
    EXPECT_EQ(field(hits[1], "&iq"), "2");
    EXPECT_EQ(field(hits[2], "&ic"), "S1");

    // Without the null, the nameless second product below would merge into the old second one,
    // inherit the name "string" and no longer be refused.
    dataLayer->push(jsonValue(R"({"transactionProducts":null})")); // lists merge element by element otherwise
    // The first product is valid, yet nothing is sent, not even the transaction hit: one bad item
    // holds back the whole transaction.
    dataLayer->push(jsonValue(R"({"transactionProducts":[{"name":"kite"},{"sku":"nameless"}]})"));
    EXPECT_TRUE(fire(parameters).empty());
    EXPECT_TRUE(log->contains("error: Unable to send transaction item hit due to missing 'name' field."));
    dataLayer->push(jsonValue(R"({"transactionProducts":null})"));
    dataLayer->push(jsonValue(R"({"transactionProducts":{"name":"a map"}})"));
    EXPECT_TRUE(fire(parameters).empty());
    EXPECT_TRUE(log->contains("error: Unable to send transaction: Expected dictionary entry to be of type NSArray"));
}

TEST_F(AnalyticsHitTagTest, EnhancedEcommerceFromTheDataLayer) {
    LogRecording log;
    const TAGParameters parameters{{"enable_ecommerce", boolean(true)}, {"ecommerce_use_data_layer", boolean(true)}};
    struct Case {
        const char* ecommerce;
        const char* promoAction;
        const char* productAction;
    };
    // Each row offers two actions in one push and expects one hit. A promotion click leaves the
    // purchase out, a promotion view travels along with it, and a detail is taken before an add.
    const Case cases[] = {
        {R"({"promoClick":{"promotions":[{"id":"P1"}]},"purchase":{"products":[{"id":"x"}]}})", "click", "<absent>"},
        {R"({"promoView":{"promotions":[{"id":"P1"}]},"purchase":{"products":[{"id":"x"}]}})", "view", "purchase"},
        {R"({"detail":{"products":[{"id":"x"}]},"add":{"products":[{"id":"y"}]}})", "<absent>", "detail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ecommerce);
        // Clears the previous row first. Pushed maps merge, so the first row's promoClick would
        // still be there in the second, which expects "view".
        dataLayer->push(jsonValue(R"({"ecommerce":null})"));
        dataLayer->push(Value::makeDictionary({{"ecommerce", jsonValue(c.ecommerce)}}));
        auto hits = fire(parameters);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(field(hits[0], "&promoa"), c.promoAction);
        EXPECT_EQ(field(hits[0], "&pa"), c.productAction);
    }

    // Custom dimensions and metrics; numbers written as text read in the C locale.
    dataLayer->push(jsonValue(R"({"ecommerce":null})"));
    dataLayer->push(jsonValue(R"({"ecommerce":{"currencyCode":"EUR","detail":{"products":[{"id":"x","dimension12":"blue","metric3":"4.5"}]}}})"));
    auto hits = fire(parameters);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(fieldEndingWith(hits[0], "cd12"), "blue");
    EXPECT_EQ(fieldEndingWith(hits[0], "cm3"), "4.5");
    EXPECT_EQ(field(hits[0], "&cu"), "EUR");

    // A malformed list sends nothing and is logged; nothing is thrown into the pushing code.
    dataLayer->push(jsonValue(R"({"ecommerce":null})"));
    // The first impression is well formed, so this also shows that no partial hit goes out.
    dataLayer->push(jsonValue(R"({"ecommerce":{"impressions":[{"id":"a"},"not a map"]}})"));
    // The outer check catches an exception, the inner one a hit that was sent anyway.
    EXPECT_NO_THROW(EXPECT_TRUE(fire(parameters).empty()));
    EXPECT_TRUE(log->contains("error: Unable to send enhanced ecommerce hit: Each element of the array should be of type NSDictionary"));
}

TEST_F(AnalyticsHitTagTest, ConcurrentFiringsEachKeepTheirTracker) {
    const TAGParameters parameters{{"analytics_pass_through", boolean(true)},
                                   {"analytics_fields", object(Value::makeDictionary({{"&t", "event"}}))}};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads firing 50 times each must give 200 hits; a firing that lost its tracker
            // to another would lower the count.
            for (int i = 0; i < 50; ++i) tag.evaluate(parameters);
        });
    // Joined before counting, and before the locals that the threads use by reference go away.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(sender->takeHits().size(), 200u);
}

} // namespace

namespace {

// What the runtime's caller does when a pushed update names an event.
class EventsRunTags : public TAGDataLayerListener {
public:
    explicit EventsRunTags(std::shared_ptr<TAGRuntime> runtime) : runtime_(std::move(runtime)) {}
    // An update that is no dictionary, or whose event is not text, runs no tags. The event is held
    // in a local because asString returns a pointer, which is used after the lookup.
    void changed(const Value& update) override {
        const Value event = update.isDictionary() ? update.get(Value("event")) : Value();
        if (const std::string* name = event.asString()) runtime_->evaluateTags(*name);
    }

private:
    std::shared_ptr<TAGRuntime> runtime_;
};

// A container's analytics tag, fired by data-layer events, reaches the
// collector through the analytics layer's own dispatcher and store.
TEST(AnalyticsHitTagCollectorTest, TaggedEventsReachTheCollector) {
    Collector collector;
    // Both bases are the collector's, so a hit arrives there whichever endpoint is chosen. This
    // and the factory are set before the reset and the first event.
    ANLBatchingDispatcher::setDefaultEndpoints(ANLBatchingDispatcher::Endpoints::withBases(collector.base(), collector.base()));
    ANL::setDispatcherFactory(ANL::defaultDispatcherFactory());
    ANL& analytics = ANL::sharedInstance();
    analytics.reset();
    analytics.setDispatchInterval(0);

    tagp::TAGPSupplementedResource answer;
    ASSERT_TRUE(answer.ParseFromString(
        testsupport::encodeTextProtoFile("TAGPSupplementedResource", TAG_FIXTURE_DIR "/analytics.textproto")));
    auto dataLayer = TAGDataLayer::create();
    auto runtime = TAGRuntime::create(TAGResourceUtil::expandResource(answer.resource()), dataLayer, nullptr, nullptr);
    auto listener = std::make_shared<EventsRunTags>(runtime);
    // Registered before the pushes, because the listener is what turns an event into a tag
    // evaluation.
    dataLayer->registerListener(listener);
    dataLayer->push(Value::makeDictionary({{"event", "opened"}}));
    dataLayer->push(Value::makeDictionary({{"event", "closed"}}));

    std::vector<Collector::Hit> hits;
    // One dispatch need not deliver both hits, so it is repeated until two have arrived, 20 times
    // at most.
    for (int round = 0; round < 20 && hits.size() < 2; ++round) {
        // The outcome comes on the main queue: the main run loop turns while waiting.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        // The flag is shared and captured by value because a round may stop waiting before its
        // answer comes; a late answer then still writes to a live flag.
        analytics.dispatchWithCompletionHandler([answered](ANLDispatchOutcome) { *answered = true; });
        platform::RunLoop::main()->runUntil([&] { return answered->load(); }, 20);
        hits = collector.hits();
    }
    // Cleaned up ahead of the assertion below, which leaves the test at once when it fails and
    // would skip this.
    dataLayer->unregisterListener(listener);
    analytics.reset();
    ANL::setDispatcherFactory(nullptr);
    ASSERT_EQ(hits.size(), 2u);
    // The hits are expected in the order the events were pushed; the size check above makes both
    // indexes valid.
    for (const auto& [hit, action] : {std::pair{hits[0], "opened"}, std::pair{hits[1], "closed"}}) {
        EXPECT_EQ(Collector::value(hit, "t"), "event");
        EXPECT_EQ(Collector::value(hit, "ec"), "tagged");
        EXPECT_EQ(Collector::value(hit, "ea"), action);
        EXPECT_EQ(Collector::value(hit, "tid"), "AN-55-1");
    }
}

} // namespace
