/*
 * Answers macros from the bundle, the device, the clock, the data layer, stored click referrers
 * and the running event. Most classes supply only a plain value, which the shared evaluate
 * converts to a container value, with nil standing for no answer. Those that need parameters
 * override evaluate and choose the default value themselves. Platform reads sit mostly in small
 * virtual methods, so a subclass can replace the source and keep the formatting.
 */
#include "TagManager/Runtime/TAGEnvironmentMacros.h"

#include "Analytics/Tracking/ANLHitUtil.h"
#include "TagManager/DataLayer/TAGDataLayer.h"
#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Runtime/TAGAdIdAccess.h"
#include "TagManager/Runtime/TAGClickReferrerUtil.h"
#include "TagManager/Util/TAGLog.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ProcessInfo.h"

#include <algorithm>
#include <cctype>
#include <cmath>

using platform::Value;

namespace {
// Folds a missing entry, one of another type and an empty string into nil, so callers have a
// single case to test.
Value nonEmptyText(const Value& value) { return value.isString() && !value.asString()->empty() ? value : Value(); }
} // namespace

TAGPlainValueMacro::TAGPlainValueMacro(std::string functionId, bool cacheable)
    : TAGFunctionCallImplementation(std::move(functionId), {}), cacheable_(cacheable) {}

TAGPValuePtr TAGPlainValueMacro::evaluate(const TAGParameters&) const {
    return TAGTypes::objectToValue(plainValue());
}

std::string TAGAdvertiserId::rawAdvertiserId() const { return TAGAdIdAccess::retrieveId(); }

Value TAGAdvertiserId::plainValue() const {
    auto identifier = rawAdvertiserId();
    return identifier.empty() ? Value() : Value(identifier);
}

bool TAGAdvertisingTrackingEnabledMacro::advertisingTrackingEnabled() const {
    return TAGAdIdAccess::retrieveTrackingFlag();
}

TAGPValuePtr TAGAdwordsClickReferrer::evaluate(const TAGParameters& parameters) const {
    auto conversionId = parameter(parameters, kConversionIdKey);
    if (!conversionId) return TAGTypes::defaultValue();
    std::optional<std::string> component;
    // An absent component asks for the whole referrer. One that is present but has no text becomes
    // "", which is looked up as a component name instead.
    if (auto given = parameter(parameters, kComponentKey)) component = TAGTypes::valueToString(given).value_or("");
    auto referrer = TAGClickReferrerUtil::clickReferrerForConversionId(
        TAGTypes::valueToString(conversionId).value_or(""), component);
    return referrer ? TAGTypes::objectToValue(Value(*referrer)) : TAGTypes::defaultValue();
}

Value TAGAppId::infoDictionary() const { return platform::Bundle::main().infoDictionary(); }

Value TAGAppId::plainValue() const { return nonEmptyText(infoDictionary()[platform::kBundleIdentifierKey]); }

Value TAGAppName::plainValue() const {
    Value info = infoDictionary();
    Value name = nonEmptyText(info[platform::kBundleNameKey]);
    // The identifier stands in when the name is missing, empty or not a string; the error is
    // logged only if both fail.
    if (name.isNil()) name = nonEmptyText(info[platform::kBundleIdentifierKey]);
    if (name.isNil()) TAGLog::error("Application name cannot be retrieved.");
    return name;
}

Value TAGAppVersion::plainValue() const { return nonEmptyText(infoDictionary()[platform::kBundleShortVersionKey]); }

TAGPValuePtr TAGConstantMacro::evaluate(const TAGParameters& parameters) const {
    auto value = parameter(parameters, kValueKey);
    // The parameter is handed on as it is, without conversion to a plain value and back.
    return value ? value : TAGTypes::defaultValue();
}

TAGDataLayerMacro::TAGDataLayerMacro(std::shared_ptr<TAGDataLayer> dataLayer)
    : TAGFunctionCallImplementation(kFunctionId, {kNameKey}), dataLayer_(std::move(dataLayer)) {}

TAGPValuePtr TAGDataLayerMacro::evaluate(const TAGParameters& parameters) const {
    auto name = TAGTypes::valueToString(parameter(parameters, kNameKey)).value_or("");
    Value found = dataLayer_ ? dataLayer_->get(name) : Value();
    // Null and nil differ here: a stored null is an answer and gives the default value at once,
    // while nil, also used when there is no data layer, lets "default_value" apply.
    if (found.isNull()) return TAGTypes::defaultValue();
    if (!found.isNil()) return TAGTypes::objectToValue(found);
    auto fallback = parameter(parameters, kDefaultValueKey);
    return fallback ? fallback : TAGTypes::defaultValue();
}

std::string TAGDeviceName::deviceModel() const { return platform::ProcessInfo::machineModel(); }

Value TAGEventMacro::plainValue() const {
    // The locked pointer keeps the runtime alive while its event name is read; a runtime already
    // destroyed gives nil, as does the lack of a current event.
    auto runtime = runtime_.lock();
    auto name = runtime ? runtime->currentEventName() : std::nullopt;
    return name ? Value(*name) : Value();
}

std::vector<std::string> TAGLanguage::preferredLanguages() const { return platform::Bundle::preferredLanguages(); }

Value TAGLanguage::plainValue() const {
    auto languages = preferredLanguages();
    if (languages.empty()) return {};
    std::string first = languages.front();
    // Taking unsigned char matters, as std::tolower is undefined for negative values other than
    // EOF. "en-US" becomes "en-us".
    std::transform(first.begin(), first.end(), first.begin(), [](unsigned char c) { return std::tolower(c); });
    return Value(first);
}

std::string TAGOsVersion::systemVersion() const { return platform::ProcessInfo::operatingSystemVersion(); }

TAGScreenSize TAGResolution::mainScreen() const {
    auto screen = ANLHitUtil::mainScreen();
    TAGScreenSize size{screen.boundsWidth, screen.boundsHeight, 1};
    // The scale comes from the widths alone and also serves the height. It stays 1 when the native
    // width is unknown or the bounds have no width, which also avoids dividing by zero.
    if (screen.nativeWidth && screen.boundsWidth > 0) size.scale = *screen.nativeWidth / screen.boundsWidth;
    return size;
}

Value TAGResolution::plainValue() const {
    auto screen = mainScreen();
    // With bounds 320 by 569 and a native width of 400, the scale is 1.25; the height of 711.25
    // rounds up and the result is "400x712".
    auto pixels = [&](double points) { return static_cast<int>(std::ceil(points * screen.scale)); };
    return Value(std::to_string(pixels(screen.width)) + "x" + std::to_string(pixels(screen.height)));
}

Value TAGTime::plainValue() const {
    // Multiplying before the cast keeps the milliseconds: 12.3456 seconds gives 12345, the rest
    // being cut off.
    return Value(static_cast<int64_t>(platform::Clock::unixNow() * 1000.0));
}
