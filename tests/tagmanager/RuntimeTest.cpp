// The rule runtime: tags fired by data-layer events, macros selected by rules
// and cached only when static, failures never cached, a tag run for a pushed
// event giving the first run its event back, a function-call handler that
// waits for another thread using the runtime, and tags pushing back into the
// data layer from several threads without a deadlock.

#include "RecordingLogger.h"
#include "ResourceBuilder.h"
#include "TagManagerTestSupport.h"
#include "support/ProtoFixture.h"

#include "TagManager/DataLayer/TAGDataLayer.h"
#include "TagManager/Delivery/TAGDispatcher.h"
#include "TagManager/Format/TAGResourceUtil.h"
#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Runtime/TAGCustomFunctionCall.h"
#include "TagManager/Runtime/TAGRuntime.h"
#include "TagManager/Runtime/TAGTrackingTags.h"
#include "TagManager/Util/TAGPropertyListUtil.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/JSON.h"

#include "resourcewithmetadata.pb.h"
#include "serving.pb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace {

using platform::Value;

Value json(const char* text) { return platform::JSON::read(std::string_view(text)); }

class RecordingHitSender : public TAGHitSender {
public:
    void sendHitToUrl(const std::string& url) override {
        std::lock_guard guard(lock_);
        urls_.push_back(url);
    }
    std::shared_ptr<TAGLogger> logger() const override { return nullptr; }
    void setLogger(const std::shared_ptr<TAGLogger>&) override {}
    std::vector<std::string> urls() const {
        std::lock_guard guard(lock_);
        return urls_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> urls_;
};

// What the tag manager's event listener does: an update holding "event" runs the tags.
class EventListener : public TAGDataLayerListener {
public:
    explicit EventListener(std::weak_ptr<TAGRuntime> runtime) : runtime_(std::move(runtime)) {}
    void changed(const Value& update) override {
        const Value event = update.isDictionary() ? update.get(Value("event")) : Value();
        if (const std::string* name = event.asString())
            if (auto runtime = runtime_.lock()) runtime->evaluateTags(*name);
    }

private:
    std::weak_ptr<TAGRuntime> runtime_;
};

TAGExpandedResourcePtr fixture(const char* name) {
    tagp::TAGPSupplementedResource answer;
    EXPECT_TRUE(answer.ParseFromString(
        testsupport::encodeTextProtoFile("TAGPSupplementedResource", std::string(TAG_FIXTURE_DIR "/") + name)));
    return TAGResourceUtil::expandResource(answer.resource());
}

std::string text(const TAGPValueAndStatic& result) { return TAGTypes::valueToString(result.object).value_or("<none>"); }

struct Harness {
    explicit Harness(const char* container) {
        dataLayer = TAGDataLayer::create();
        runtime = TAGRuntime::create(fixture(container), dataLayer, nullptr, nullptr, sender);
        dataLayer->registerListener(std::make_shared<EventListener>(runtime));
    }
    std::shared_ptr<RecordingHitSender> sender = std::make_shared<RecordingHitSender>();
    std::shared_ptr<TAGDataLayer> dataLayer;
    std::shared_ptr<TAGRuntime> runtime;
};

TEST(RuntimeTest, APushedEventFiresTheTagsWhoseRulesMatch) {
    Harness harness("container.textproto");
    harness.dataLayer->push(json(R"({"page":"about us","event":"open"})"));
    EXPECT_TRUE(harness.sender->urls().empty());
    harness.dataLayer->push(json(R"({"page":"home","event":"open"})"));
    EXPECT_EQ(harness.sender->urls(), std::vector<std::string>{"http://127.0.0.1/p?s=home"});
    // The screen macro pushed its marker after it was evaluated.
    EXPECT_EQ(harness.dataLayer->get("title"), Value("Hello"));
    // Rule two ("home" starts the screen, and it is not "home") does not pass: the tag is not removed.
    harness.dataLayer->push(json(R"({"event":"again"})"));
    EXPECT_EQ(harness.sender->urls().size(), 2u);
}

TEST(RuntimeTest, MacrosAreSelectedByRulesAndOnlyStaticSuccessesAreCached) {
    LogRecording log;
    Harness harness("runtime.textproto");
    EXPECT_TRUE(TAGRuntime::isFailure(harness.runtime->evaluateMacroReference("nothing")));
    EXPECT_TRUE(log->contains("error: Invalid macro: nothing"));

    // m2 = {{m1}}; m1 is selected only while x == "yes". Its failure depends on
    // the data layer, so it must not stay cached under m2.
    EXPECT_TRUE(TAGRuntime::isFailure(harness.runtime->evaluateMacroReference("m2")));
    harness.dataLayer->push(json(R"({"x":"yes"})"));
    EXPECT_EQ(text(harness.runtime->evaluateMacroReference("m2")), "yes");
    EXPECT_EQ(text(harness.runtime->evaluateMacroReference("xm")), "yes");
    harness.dataLayer->push(json(R"({"x":"no"})"));
    EXPECT_EQ(text(harness.runtime->evaluateMacroReference("xm")), "no"); // a data-layer read is never cached
    EXPECT_TRUE(TAGRuntime::isFailure(harness.runtime->evaluateMacroReference("m1")));
}

TEST(RuntimeTest, ATagRunForAnEventATagPushedGivesTheFirstRunItsEventBack) {
    Harness harness("runtime.textproto");
    EXPECT_EQ(harness.runtime->currentEventName(), std::nullopt);
    // The data-layer write of "outer" pushes the event "inner", which runs the
    // tags again on this thread once the run of "outer" is done; the pixel of
    // "outer" sees "outer".
    harness.runtime->evaluateTags("outer");
    EXPECT_EQ(harness.sender->urls(), std::vector<std::string>{"http://h.test/p?e=outer"});
    EXPECT_EQ(harness.dataLayer->get("event"), Value("inner"));
    EXPECT_EQ(harness.runtime->currentEventName(), std::nullopt);
}

TEST(RuntimeTest, RegistrationRefusesDuplicatesAndEmptyIds) {
    TAGImplementationMap map;
    TAGRuntime::addFunctionImplToDict(map, std::make_shared<TAGDataLayerWrite>(nullptr));
    EXPECT_THROW(TAGRuntime::addFunctionImplToDict(map, std::make_shared<TAGDataLayerWrite>(nullptr)),
                 platform::Exception);
    EXPECT_EQ(TAGRuntime::create(nullptr, nullptr, nullptr, nullptr), nullptr);
    Harness harness("runtime.textproto");
    EXPECT_TRUE(harness.runtime->trackingTagMap().count("_func") && harness.runtime->macroMap().count("_func"));
    EXPECT_EQ(harness.runtime->macroMap().size(), 27u);
    EXPECT_EQ(harness.runtime->predicateMap().size(), 9u);
}

// The application's function-call tag handler runs with no lock of the
// runtime or the data layer held: it may start work on another thread that
// runs the tags and reads a macro, and wait for it. The run asked for there
// is handed to the run in progress and follows it, before the first returns.
TEST(RuntimeTest, AFunctionCallTagHandlerMayWaitForAnotherThreadThatUsesTheRuntime) {
    struct Handler : TAGCustomEvaluator {
        Value evaluate(const std::string& name, const Value&) override {
            events.push_back(*runtime.lock()->currentEventName());
            if (events.size() > 1) return Value();
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> helped = done->get_future();
            // The other thread runs tags, evaluates a macro and reads the event
            // of the run in progress. Detached and bounded only so that a lock
            // held around the handler fails the test instead of hanging it.
            auto seenElsewhere = std::make_shared<std::optional<std::string>>();
            std::thread([target = runtime.lock(), done, name, seenElsewhere] {
                target->evaluateTags("from another thread");
                (void)target->evaluateMacroReference(name);
                *seenElsewhere = target->currentEventName();
                done->set_value();
            }).detach();
            finished = helped.wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
                       *seenElsewhere == std::optional<std::string>("first");
            return Value();
        }
        std::weak_ptr<TAGRuntime> runtime;
        std::vector<std::string> events;
        bool finished = false;
    };
    ResourceBuilder builder;
    builder.rule({}, {}, builder.tag("_func", {{"function_call_macro_name", builder.string("handler")}}));
    auto handler = std::make_shared<Handler>();
    auto runtime = TAGRuntime::create(TAGResourceUtil::expandResource(builder.resource()), TAGDataLayer::create(),
                                      nullptr, handler);
    handler->runtime = runtime;
    runtime->evaluateTags("first");
    EXPECT_TRUE(handler->finished);
    EXPECT_EQ(handler->events, (std::vector<std::string>{"first", "from another thread"}));
    EXPECT_EQ(runtime->currentEventName(), std::nullopt);
}

// Two threads push events whose tags push back into the data layer, while a
// third runs the tags directly as a container does: one lock order, no deadlock.
TEST(RuntimeTest, EventsFromSeveralThreadsWhileTagsPushBack) {
    Harness harness("runtime.textproto");
    constexpr int kRounds = 200;
    std::atomic<int> done = 0;
    auto pusher = [&](const char* key) {
        for (int i = 0; i < kRounds; ++i) {
            Value update = Value::makeDictionary({{"event", "outer"}, {key, int64_t(i)}});
            harness.dataLayer->push(update);
        }
        ++done;
    };
    std::thread first(pusher, "a"), second(pusher, "b");
    std::thread direct([&] {
        for (int i = 0; i < kRounds; ++i) harness.runtime->evaluateTags("outer");
        ++done;
    });
    first.join();
    second.join();
    direct.join();
    EXPECT_EQ(done, 3);
    EXPECT_EQ(harness.sender->urls().size(), size_t(3 * kRounds));
    EXPECT_EQ(harness.dataLayer->get("a"), Value(int64_t(kRounds - 1)));
}

TEST(TrackingTagsTest, PixelUrlsAndUnrepeatableIds) {
    LogRecording log;
    auto sender = std::make_shared<RecordingHitSender>();
    TAGArbitraryPixel pixel(sender);
    auto value = [](const char* jsonText) { return TAGTypes::objectToValue(json(jsonText)); };
    struct Case {
        const char* url;
        const char* params; // JSON, or null
        const char* sent;   // null: nothing sent
    };
    const Case cases[] = {
        {"http://x.test/p?y=1", R"([{"a":1}])", "http://x.test/p?y=1&a=1"},
        {"http://x.test/p", R"([{"a b":"c d"}])", "http://x.test/p?a%20b=c%20d"},
        {"http://x.test/p", "[]", "http://x.test/p?"},
        {"http://x.test/p", R"([{"a":1},5])", nullptr},
        {"http://x.test/p", R"({"a":1})", nullptr},
        {"", nullptr, nullptr},
        {"file:///etc/passwd", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        TAGParameters parameters{{"url", TAGTypes::objectToValue(Value(c.url))}};
        if (c.params) parameters["additional_params"] = value(c.params);
        const size_t before = sender->urls().size();
        pixel.evaluate(parameters);
        if (!c.sent) {
            EXPECT_EQ(sender->urls().size(), before);
            continue;
        }
        ASSERT_EQ(sender->urls().size(), before + 1);
        EXPECT_EQ(sender->urls().back(), c.sent);
    }
    EXPECT_TRUE(log->contains("warning: ArbitraryPixel: additional params contains non-map: not sending partial hit: "
                              "http://x.test/p"));

    // An unrepeatable id goes once, also after a restart (memory cleared) and
    // after another id was written in between (the file keeps both). The
    // file starts empty, so the test also holds when it is run again.
    TAGPropertyListUtil::removePropertyList(TAGArbitraryPixel::kUnrepeatableFile);
    TAGArbitraryPixel::clearCache();
    const size_t before = sender->urls().size();
    for (const char* id : {"id-1", "id-1", "id-2"})
        pixel.evaluate({{"url", TAGTypes::objectToValue(Value("http://x.test/u"))},
                        {"unrepeatable", TAGTypes::objectToValue(Value(id))}});
    EXPECT_EQ(sender->urls().size(), before + 2);
    TAGArbitraryPixel::clearCache();
    // The file is written in the background.
    ASSERT_TRUE(tagtest::waitUntil([] {
        const Value stored = TAGPropertyListUtil::readPropertyList(TAGArbitraryPixel::kUnrepeatableFile);
        return stored.isDictionary() && stored.contains(Value("id-1")) && stored.contains(Value("id-2"));
    }));
    EXPECT_TRUE(TAGArbitraryPixel::idProcessed("id-1"));
    EXPECT_TRUE(TAGArbitraryPixel::idProcessed("id-2"));
    EXPECT_FALSE(TAGArbitraryPixel::idProcessed("id-3"));
}

TEST(TrackingTagsTest, DataLayerWritePushesMapsAndClearsPrefixes) {
    auto dataLayer = TAGDataLayer::create();
    TAGDataLayerWrite write(dataLayer);
    write.evaluate({{"value", TAGTypes::objectToValue(json(R"([{"a":1},7,{"b":{"c":2}}])"))},
                    {"clear_data_layer_prefix", TAGTypes::objectToValue(Value("b"))}});
    EXPECT_EQ(dataLayer->get("a"), Value(int64_t(1)));
    EXPECT_TRUE(dataLayer->get("b").isNull());
}

} // namespace
