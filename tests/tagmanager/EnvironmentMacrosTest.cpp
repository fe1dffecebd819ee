// The environment and data-layer macros, with the platform reads answered
// by the test where the real machine would decide.

#include "Analytics/Tracking/ANLAdIdAccess.h"
#include "RecordingLogger.h"
#include "TagManager/DataLayer/TAGDataLayer.h"
#include "TagManager/Runtime/TAGClickReferrerUtil.h"
#include "TagManager/Runtime/TAGEnvironmentMacros.h"
#include "TagManager/Util/TAGPropertyListUtil.h"
#include "ValueBuilders.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

namespace {

using platform::Value;

// Reduces a macro's result to one string the tests can compare. The default value is checked
// before the text conversion, so a macro with no answer reads "<default>", while a value that has
// no text form reads "<no text>".
std::string answer(const TAGFunctionCallImplementation& macro, const TAGParameters& parameters = {}) {
    auto value = macro.evaluate(parameters);
    if (TAGTypes::isDefaultValue(value)) return "<default>";
    return TAGTypes::valueToString(value).value_or("<no text>");
}

// Stands in for the platform's identifier source. An empty optional and an empty string are
// different inputs here, and the macros have to cope with both.
class FakeAdIdAccess : public ANLAdIdAccess {
public:
    FakeAdIdAccess(std::optional<std::string> id, bool tracking) : id_(std::move(id)), tracking_(tracking) {}
    std::optional<std::string> retrieveId() override { return id_; }
    bool retrieveTrackingFlag() override { return tracking_; }

private:
    std::optional<std::string> id_;
    bool tracking_;
};

// Ties a registration to a scope. The registry is static and outlives a test, so the destructor
// must clear it or a later test would see this access object. It clears rather than restores, so
// an outer registration would not come back after a nested one.
struct AdIdRegistration {
    explicit AdIdRegistration(std::shared_ptr<ANLAdIdAccess> access) { ANLAdIdAccess::registerAccess(std::move(access)); }
    ~AdIdRegistration() { ANLAdIdAccess::registerAccess(nullptr); }
};

TEST(EnvironmentMacrosTest, AdvertisingIdentifierComesFromTheRegistry) {
    LogRecording log;
    TAGAdvertiserId adi;
    TAGAdvertiserIdFixed aid;
    TAGMobileAdwordsUniqueIdMacro awid;
    TAGAdvertisingTrackingEnabledMacro ate;
    // Nothing registered: no identifier, tracking off.
    EXPECT_EQ(answer(adi), "<default>");
    // The tracking macro differs from the identifier macros: with nothing registered it still
    // answers a real "false", not the default value.
    EXPECT_EQ(answer(ate), "false");
    {
        // Leaving the inner block empties the registry before the next access object is
        // registered.
        AdIdRegistration registration(std::make_shared<FakeAdIdAccess>("ID-1", true));
        EXPECT_EQ(answer(adi), "ID-1");
        EXPECT_EQ(answer(aid), "ID-1");
        EXPECT_EQ(answer(awid), "ID-1");
        EXPECT_EQ(answer(ate), "true");
    }
    // An identifier that is present but empty counts as none, so the macro falls back to the
    // default value.
    AdIdRegistration empty(std::make_shared<FakeAdIdAccess>("", false));
    EXPECT_EQ(answer(adi), "<default>");
    EXPECT_EQ(adi.instanceFunctionId(), "_adi");
    EXPECT_EQ(aid.instanceFunctionId(), "_aid");
    EXPECT_EQ(awid.instanceFunctionId(), "_awid");
}

// An application macro reading the given Info dictionary.
template <class Macro> class WithInfo : public Macro {
public:
    // Only the dictionary is replaced. The lookup and fallback logic that runs is the wrapped
    // macro's own, reached through the overridden hook below.
    explicit WithInfo(Value info) : info_(std::move(info)) {}

protected:
    Value infoDictionary() const override { return info_; }

private:
    Value info_;
};

TEST(EnvironmentMacrosTest, ApplicationAnswersFromTheInfoDictionary) {
    LogRecording log;
    // A null argument leaves its key out, while "" stores an empty string, so absent and empty
    // entries can be tried separately. The version key is present in both cases.
    auto info = [](const char* name, const char* identifier) {
        auto dictionary = Value::makeDictionary({{Value(platform::kBundleShortVersionKey), Value("2.1")}});
        if (name) dictionary.set(Value(platform::kBundleNameKey), Value(name));
        if (identifier) dictionary.set(Value(platform::kBundleIdentifierKey), Value(identifier));
        return dictionary;
    };
    using AppName = WithInfo<TAGAppName>;
    EXPECT_EQ(answer(AppName(info("Walkie", "org.example.walkie"))), "Walkie");
    // An empty name is passed over in favour of the bundle identifier.
    EXPECT_EQ(answer(AppName(info("", "org.example.walkie"))), "org.example.walkie");
    // This has to come before the next evaluation, because the recording keeps its lines and that
    // call logs the error.
    EXPECT_FALSE(log->contains("error: Application name cannot be retrieved."));
    EXPECT_EQ(answer(AppName(info(nullptr, nullptr))), "<default>");
    EXPECT_TRUE(log->contains("error: Application name cannot be retrieved."));

    EXPECT_EQ(answer(WithInfo<TAGAppId>(info("Walkie", "org.example.walkie"))), "org.example.walkie");
    // There is no fallback in this direction: a name does not replace a missing identifier.
    EXPECT_EQ(answer(WithInfo<TAGAppId>(info("Walkie", nullptr))), "<default>");
    EXPECT_EQ(answer(WithInfo<TAGAppVersion>(info(nullptr, nullptr))), "2.1");
    EXPECT_EQ(answer(WithInfo<TAGAppVersion>(Value::makeDictionary())), "<default>");
}

TEST(EnvironmentMacrosTest, ConstantAndContainerVersion) {
    auto value = stringValue("kept");
    EXPECT_EQ(TAGConstantMacro().evaluate({{"value", value}}), value);
    EXPECT_EQ(answer(TAGContainerVersionMacro("12")), "12");
}

TEST(EnvironmentMacrosTest, DataLayerMacro) {
    LogRecording log;
    auto dataLayer = TAGDataLayer::create();
    // "page.gone" is present but null, and "page.missing" is never pushed. The checks below depend
    // on that difference.
    dataLayer->push(platform::Value::makeDictionary(
        {{Value("page"), Value::makeDictionary({{Value("name"), Value("home")}, {Value("gone"), Value::null()}})}}));
    TAGDataLayerMacro macro(dataLayer);
    EXPECT_FALSE(macro.isCacheable());
    auto fallback = stringValue("fallback");
    EXPECT_EQ(answer(macro, {{"name", stringValue("page.name")}}), "home");
    dataLayer->pushValue(Value::makeArray({Value(1), Value("x")}), "list");
    EXPECT_EQ(answer(macro, {{"name", stringValue("list")}}), "[1, x]");
    // A key that exists with a null value does not take the supplied fallback; only a missing key
    // does, as the next check shows.
    EXPECT_EQ(answer(macro, {{"name", stringValue("page.gone")}, {"default_value", fallback}}), "<default>");
    EXPECT_EQ(macro.evaluate({{"name", stringValue("page.missing")}, {"default_value", fallback}}), fallback);
    EXPECT_EQ(answer(macro, {{"name", stringValue("page.missing")}}), "<default>");
}

class FixedEvent : public TAGEventNameSource {
public:
    // The test changes the public field between evaluations, so the macro has to ask again each
    // time.
    std::optional<std::string> currentEventName() const override { return name; }
    std::optional<std::string> name;
};

TEST(EnvironmentMacrosTest, EventMacroHoldsItsRuntimeWeakly) {
    LogRecording log;
    auto runtime = std::make_shared<FixedEvent>();
    TAGEventMacro macro(runtime);
    EXPECT_EQ(answer(macro), "<default>");
    runtime->name = "tm.activity_started";
    EXPECT_EQ(answer(macro), "tm.activity_started");
    // This drops the last strong reference. If the macro kept one of its own, it would still
    // answer "tm.activity_started".
    runtime.reset();
    EXPECT_EQ(answer(macro), "<default>");
}

class FakeScreen : public TAGResolution {
public:
    explicit FakeScreen(TAGScreenSize size) : size_(size) {}

protected:
    TAGScreenSize mainScreen() const override { return size_; }

private:
    TAGScreenSize size_;
};

class FakeLanguages : public TAGLanguage {
public:
    explicit FakeLanguages(std::vector<std::string> languages) : languages_(std::move(languages)) {}

protected:
    std::vector<std::string> preferredLanguages() const override { return languages_; }

private:
    std::vector<std::string> languages_;
};

TEST(EnvironmentMacrosTest, DeviceAnswers) {
    LogRecording log;
    // Each side is multiplied by the scale: 320 x 2.0 = 640 and 480 x 2.0 = 960.
    EXPECT_EQ(answer(FakeScreen({320, 480, 2.0})), "640x960");
    // 1.5 x 3.0 = 4.5 comes out as 5, so a fractional pixel is not simply cut off.
    EXPECT_EQ(answer(FakeScreen({1.5, 1.5, 3.0})), "5x5");
    EXPECT_EQ(answer(FakeScreen({0, 0, 1})), "0x0");
    // The first preferred language wins and is put into lower case.
    EXPECT_EQ(answer(FakeLanguages({"fr-FR", "en"})), "fr-fr");
    EXPECT_EQ(answer(FakeLanguages({})), "<default>");
    // The real values depend on the machine, so these checks only compare the macros or rule out
    // the default.
    EXPECT_EQ(answer(TAGOsVersion()), answer(TAGSdkVersion()));
    EXPECT_NE(answer(TAGOsVersion()), "<default>");
    EXPECT_NE(answer(TAGDeviceName()), "<default>");
}

TEST(EnvironmentMacrosTest, FixedAnswersAndTime) {
    EXPECT_EQ(answer(TAGTmVersionMacro()), "3.12");
    EXPECT_EQ(answer(TAGPlatform()), "iOS");
    EXPECT_EQ(TAGRuntimeVersion().evaluate({})->integer(), 92886563);
    // The clock counts seconds and the macro answers whole milliseconds: 1700000000.1234 becomes
    // 1700000000123, and the remaining 0.4 ms is dropped.
    platform::Clock::useVirtual(1700000000.1234);
    EXPECT_EQ(TAGTime().evaluate({})->integer(), 1700000000123);
    // The virtual clock would otherwise stay in force for the tests that follow.
    platform::Clock::useReal();
    EXPECT_FALSE(TAGTime().isCacheable());
    EXPECT_FALSE(TAGLanguage().isCacheable());
    EXPECT_TRUE(TAGResolution().isCacheable());
}

TEST(EnvironmentMacrosTest, ClickReferrerMacro) {
    LogRecording log;
    // Both the stored file and the cache are emptied, so a referrer kept by an earlier run cannot
    // answer the first lookup.
    TAGPropertyListUtil::removePropertyList(TAGClickReferrerUtil::kFileName);
    TAGClickReferrerUtil::clearCache();
    TAGAdwordsClickReferrer macro;
    EXPECT_EQ(macro.requiredKeys(), (std::set<std::string>{"conversion_id"}));
    EXPECT_EQ(answer(macro, {{"conversion_id", stringValue("42")}}), "<default>");
    TAGClickReferrerUtil::addClickReferrer("conv=42&gclid=xyz");
    // The integer 42 finds the referrer stored with the text "conv=42". Without a component, the
    // whole string is returned.
    EXPECT_EQ(answer(macro, {{"conversion_id", integerValue(42)}}), "conv=42&gclid=xyz");
    // A component selects one parameter of the stored referrer; a name it does not contain gives
    // the default value.
    EXPECT_EQ(answer(macro, {{"conversion_id", stringValue("42")}, {"component", stringValue("gclid")}}), "xyz");
    EXPECT_EQ(answer(macro, {{"conversion_id", stringValue("42")}, {"component", stringValue("none")}}), "<default>");
}

} // namespace
