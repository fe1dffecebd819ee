// Experiment supplementals, click referrers and automatic screen events:
// what lands in the data layer (and its store) from outside the rules.

#include "RecordingLogger.h"
#include "TagManager/Container/TAGAutoEventTracking.h"
#include "TagManager/DataLayer/TAGDataLayer.h"
#include "TagManager/Runtime/TAGClickReferrerUtil.h"
#include "TagManager/Runtime/TAGExperimentMacroHelper.h"
#include "TagManager/Util/TAGAsyncUtil.h"
#include "TagManager/Util/TAGPropertyListUtil.h"
#include "platform/foundation/JSON.h"
#include "support/ProtoFixture.h"

#include "serving.pb.h"
#include "tagmanager/ValueBuilders.h"

#include <gtest/gtest.h>


namespace {

using platform::Value;

// Records what the data layer asks to have saved and cleared, in call order, and keeps nothing
// between tests.
class RecordingStore : public TAGDataLayerPersistentStore {
public:
    void saveKeyValues(const std::vector<TAGKeyValue>& pairs, uint64_t lifetime) override {
        saved.push_back({pairs, lifetime});
    }
    // Calls back at once, inside the call, with no pairs, so the data layer starts without stored
    // values.
    void loadSaved(std::function<void(std::vector<TAGKeyValue>)> onLoaded) override { onLoaded({}); }
    void clearKeysWithPrefix(const std::string& prefix) override { cleared.push_back(prefix); }

    // Each entry is one save call: its key-value pairs and the lifetime passed with them.
    std::vector<std::pair<std::vector<TAGKeyValue>, uint64_t>> saved;
    std::vector<std::string> cleared;
};

class ListenerRecorder : public TAGDataLayerListener {
public:
    void changed(const Value& update) override { updates.push_back(update); }
    std::vector<Value> updates;
};

// Turns readable text into protobuf wire bytes and parses those, so the code under test gets a
// real message. A parse failure is reported but does not stop the test.
tagp::TAGPSupplemental supplemental(const std::string& text) {
    tagp::TAGPSupplemental parsed;
    EXPECT_TRUE(parsed.ParseFromString(testsupport::encodeTextProto("TAGPSupplemental", text)));
    return parsed;
}

// The test framework builds a new fixture for each test, so the store, data layer and log start
// empty. The store is declared first because members are initialised in that order and the data
// layer needs it.
struct ExperimentFixture : ::testing::Test {
    std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
    std::shared_ptr<TAGDataLayer> dataLayer = TAGDataLayer::create(store);
    LogRecording log;

    void apply(const std::string& text) { TAGExperimentMacroHelper::handleExperimentSupplemental(*dataLayer, supplemental(text)); }
};

// With retain_original_value a current value inside the range survives, as 4 does in 0 to 9, while
// 12 lies outside and is replaced by a random draw. The draw leaves out the upper bound, so 8 is
// the highest result.
TEST_F(ExperimentFixture, RetainedValueInRangeIsPushedAgain) {
    dataLayer->pushValue(Value(4), "exp");
    apply(R"(experiment_supplemental { experiment_random { key: "exp" min_random: 0 max_random: 9 retain_original_value: true } })");
    EXPECT_EQ(dataLayer->get("exp"), Value(4));
    // The stored key is cleared even though the value itself is kept.
    EXPECT_EQ(store->cleared, std::vector<std::string>{"exp"});

    // One draw could miss a wrong bound. If 9 were possible, fifty even draws would all miss it
    // only about once in 200 runs.
    for (int i = 0; i < 50; ++i) {
        // The value must be put out of range again each round, otherwise the previous draw would
        // be retained and nothing new drawn.
        dataLayer->pushValue(Value(12), "exp");
        apply(R"(experiment_supplemental { experiment_random { key: "exp" min_random: 0 max_random: 9 retain_original_value: true } })");
        auto drawn = dataLayer->get("exp").integerValue();
        EXPECT_TRUE(drawn >= 0 && drawn <= 8) << drawn;
    }
}

TEST_F(ExperimentFixture, RangesAndKeys) {
    // Equal bounds are valid and give that very number, although the upper bound is otherwise left
    // out.
    apply(R"(experiment_supplemental { experiment_random { key: "five" min_random: 5 max_random: 5 } })");
    EXPECT_EQ(dataLayer->get("five"), Value(5));

    dataLayer->pushValue(Value("kept"), "bad");
    // The first entry has its minimum above its maximum and the second has no key. Each is skipped
    // with a warning, and the skipped key keeps its old value.
    apply(R"(experiment_supplemental {
               experiment_random { key: "bad" min_random: 6 max_random: 5 }
               experiment_random { min_random: 1 }
               experiment_random { key: "after" min_random: 2 max_random: 2 } })");
    EXPECT_TRUE(log->contains("warning: AnlExperimentRandom: random range invalid"));
    EXPECT_TRUE(log->contains("warning: AnlExperimentRandom: No key"));
    EXPECT_EQ(dataLayer->get("bad"), Value("kept"));
    EXPECT_EQ(dataLayer->get("after"), Value(2)); // the other entries still apply

    // Without bounds the draw runs from 0 up to, but not including, the largest signed 32-bit
    // integer.
    apply(R"(experiment_supplemental { experiment_random { key: "default_range" } })");
    auto drawn = dataLayer->get("default_range").integerValue();
    EXPECT_TRUE(drawn >= 0 && drawn < 2147483647);
}

TEST_F(ExperimentFixture, LifetimesAreSavedInMilliseconds) {
    apply(R"(experiment_supplemental { experiment_random { key: "a.b" min_random: 3 max_random: 3 lifetime_in_milliseconds: 60000 } })");
    ASSERT_EQ(store->saved.size(), 1u);
    EXPECT_EQ(store->saved[0].second, 60000u);
    // The pair is saved under the flat dotted key "a.b", not as a nested map.
    EXPECT_EQ(store->saved[0].first, (std::vector<TAGKeyValue>{{"a.b", Value(3)}}));

    // This lifetime does not fit in 32 bits; cut down to them it would become 705032704.
    apply(R"(experiment_supplemental { experiment_random { key: "long" min_random: 1 max_random: 1 lifetime_in_milliseconds: 5000000000 } })");
    ASSERT_EQ(store->saved.size(), 2u);
    EXPECT_EQ(store->saved[1].second, 5000000000u);

    // Pushing 1 under "tm" puts a number where a map is needed for the lifetime. The value stays
    // in the data layer, but nothing is saved, so the count remains 2.
    apply(R"(experiment_supplemental { experiment_random { key: "tm" min_random: 1 max_random: 1 lifetime_in_milliseconds: 10 } })");
    EXPECT_TRUE(log->contains("warning: AnlExperimentRandom: tm not a map"));
    EXPECT_EQ(store->saved.size(), 2u);
    EXPECT_EQ(dataLayer->get("tm"), Value(1));
}

// Clearing a key also removes what is nested below it: "x" takes "x.y" with it. A value to push
// must be a map; anything else is skipped with a warning.
TEST_F(ExperimentFixture, ClearAndPushInOrder) {
    dataLayer->pushValue(Value("old"), "x.y");
    apply(R"(experiment_supplemental {
               value_to_clear { type: String string: "x" }
               value_to_push { type: Map map_key { type: String string: "pushed" } map_value { type: Integer integer: 1 } }
               value_to_push { type: String string: "not a map" } })");
    EXPECT_TRUE(dataLayer->get("x").isNull());
    EXPECT_EQ(store->cleared, std::vector<std::string>{"x"});
    EXPECT_EQ(dataLayer->get("pushed"), Value(1));
    EXPECT_TRUE(log->contains("warning: value: not a map is not a map value, ignored."));

    apply(R"(name: "anlExperiment:none")");
    EXPECT_TRUE(log->contains("warning: supplemental missing experimentSupplemental"));
}

TEST(ClickReferrerTest, QueryComponents) {
    LogRecording log;
    EXPECT_EQ(TAGClickReferrerUtil::parseComponentsFromQueryParameters("conv=123&x=a%20b"),
              jsonValue(R"({"conv":"123","x":"a b"})"));
    // The empty piece between the two ampersands and the "y" without an equals sign are each
    // warned about and dropped, while "conv" is kept.
    EXPECT_EQ(TAGClickReferrerUtil::parseComponentsFromQueryParameters("conv=1&&y"), jsonValue(R"({"conv":"1"})"));
    EXPECT_EQ(log->lines(), (std::vector<std::string>{"warning: Invalid component: ", "warning: Invalid component: y"}));
    // Without a component name the whole query is returned. An empty or absent query gives no
    // value.
    EXPECT_EQ(TAGClickReferrerUtil::extractComponent(std::nullopt, std::string("a=1")), "a=1");
    EXPECT_EQ(TAGClickReferrerUtil::extractComponent(std::nullopt, std::string("")), std::nullopt);
    EXPECT_EQ(TAGClickReferrerUtil::extractComponent(std::string("a"), std::nullopt), std::nullopt);
}

// A referrer is stored as its whole query string under the value of its "conv" parameter.
TEST(ClickReferrerTest, StoredByConversionIdAndKeptInTheirFile) {
    LogRecording log;
    // The file and the static cache both outlive a test, so both are emptied first.
    TAGPropertyListUtil::removePropertyList(TAGClickReferrerUtil::kFileName);
    TAGClickReferrerUtil::clearCache();
    // Without "conv" there is no id to file this under, so it is not stored.
    TAGClickReferrerUtil::addClickReferrer("x=1");
    EXPECT_EQ(TAGClickReferrerUtil::clickReferrerForConversionId("1", std::nullopt), std::nullopt);

    TAGClickReferrerUtil::addClickReferrer("conv=77&src=ad");
    EXPECT_EQ(TAGClickReferrerUtil::clickReferrerForConversionId("77", std::string("src")), "ad");
    // The file receives the cache; a fresh process (an empty cache) reads it back.
    TAGAsyncUtil::waitUntilIdle();
    EXPECT_EQ(TAGPropertyListUtil::readPropertyList(TAGClickReferrerUtil::kFileName), jsonValue(R"({"77":"conv=77&src=ad"})"));
    // With the cache emptied, the next lookup can be answered only from the file.
    TAGClickReferrerUtil::clearCache();
    EXPECT_EQ(TAGClickReferrerUtil::clickReferrerForConversionId("77", std::nullopt), "conv=77&src=ad");

    // Drops earlier lines so that the warning checked below comes from the lookup of the unknown
    // id.
    log->clear();
    EXPECT_EQ(TAGClickReferrerUtil::clickReferrerForConversionId("78", std::string("src")), std::nullopt);
    EXPECT_TRUE(log->contains("warning: Invalid component: "));
}

// The tracker's mask and data layer are static, so the destructor resets both; otherwise they
// would carry over into later tests.
struct AutoEventFixture : ::testing::Test {
    std::shared_ptr<TAGDataLayer> dataLayer = TAGDataLayer::create();
    std::shared_ptr<ListenerRecorder> heard = std::make_shared<ListenerRecorder>();
    AutoEventFixture() { dataLayer->registerListener(heard); }
    ~AutoEventFixture() override {
        TAGAutoEventTracking::setEventMask(0);
        TAGAutoEventTracking::setDataLayer(nullptr);
    }
};

TEST_F(AutoEventFixture, AppearancesPushScreenEvents) {
    TAGScreenInfo home{"Home", "HomeViewController"};
    TAGAutoEventTracking::setEventMask(3);
    // This appearance is dropped, not queued: only two updates are heard in the end.
    TAGAutoEventTracking::screenDidAppear(home); // no data layer yet: nothing
    TAGAutoEventTracking::setDataLayer(dataLayer);
    TAGAutoEventTracking::screenDidAppear(home);
    // An empty title is still pushed, as an empty string.
    TAGAutoEventTracking::screenDidDisappear({"", "SettingsViewController"});
    ASSERT_EQ(heard->updates.size(), 2u);
    EXPECT_EQ(heard->updates[0],
              jsonValue(R"({"event":"tm.activity_started","tm":{"activity_screen_name":"Home","activity_class_name":"HomeViewController"}})"));
    EXPECT_EQ(heard->updates[1],
              jsonValue(R"({"event":"tm.activity_ended","tm":{"activity_screen_name":"","activity_class_name":"SettingsViewController"}})"));
    // The dotted path reads into the nested "tm" map, where the later event has overwritten the
    // earlier class name.
    EXPECT_EQ(dataLayer->get("tm.activity_class_name"), Value("SettingsViewController"));
}

// Mask 1 lets appearances through but not disappearances, 3 lets both through and 0 neither.
TEST_F(AutoEventFixture, MaskSelectsTheEvents) {
    TAGAutoEventTracking::setDataLayer(dataLayer);
    TAGAutoEventTracking::setEventMask(1);
    TAGAutoEventTracking::screenDidDisappear({"t", "C"});
    EXPECT_TRUE(heard->updates.empty());
    TAGAutoEventTracking::screenDidAppear({"t", "C"});
    EXPECT_EQ(heard->updates.size(), 1u);
    // A new mask takes effect with the next event, even though the data layer is still set.
    TAGAutoEventTracking::setEventMask(0);
    TAGAutoEventTracking::screenDidAppear({"t", "C"});
    EXPECT_EQ(heard->updates.size(), 1u);
    EXPECT_EQ(TAGAutoEventTracking::eventMask(), 0u);
}

} // namespace
