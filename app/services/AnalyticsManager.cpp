/*
 * Turns the application's usage events into analytics hits. The first call of shared() points the
 * SDK's dispatcher at the configured collector and only then asks the SDK for a tracker, so the
 * endpoints are in place before this class takes its tracker. Each reporting method builds one hit
 * with ANLDictionaryBuilder and sends it through tracker_, or does nothing while that pointer is
 * null. The screen name is the one thing a report leaves behind on the tracker.
 */
#include "app/services/AnalyticsManager.h"

#include "app/services/AppConfiguration.h"

#include "Analytics/Dispatch/ANLBatchingDispatcher.h"
#include "Analytics/Entry/ANL.h"
#include "Analytics/Tracking/ANLDictionaryBuilder.h"
#include "Analytics/Tracking/ANLFields.h"
#include "Analytics/Tracking/ANLTracker.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

using platform::Value;

namespace {

constexpr const char* kCategorySingle = "walkie talkie single";
constexpr const char* kCategoryVoiceMail = "walkie talkie voice mail";
constexpr const char* kCategoryMulti = "walkie talkie multi";

} // namespace

std::string AnalyticsManager::trackingId() {
    return AppConfiguration::shared().string(AppConfiguration::kAnalyticsTrackingIdKey, kTrackingId);
}

void AnalyticsManager::configureAnalytics() {
    std::string base = AppConfiguration::shared().string(AppConfiguration::kAnalyticsCollectorURLKey, "");
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) return;
    // One collector serves both schemes: hits marked for plain HTTP and the others.
    ANLBatchingDispatcher::setDefaultEndpoints(ANLBatchingDispatcher::Endpoints::withBases(base, base));
}

AnalyticsManager& AnalyticsManager::shared() {
    // Allocated and never deleted, so no static destructor can take the manager away from code
    // that still reports during process exit.
    static AnalyticsManager* manager = [] {
        configureAnalytics();
        return new AnalyticsManager();
    }();
    return *manager;
}

AnalyticsManager::AnalyticsManager() : tracker_(ANL::sharedInstance().trackerWithTrackingId(trackingId())) {}

void AnalyticsManager::trackScreenNamed(const std::string& screenName) {
    if (!tracker_) return;
    tracker_->set(ANLFieldScreenName, screenName);
    tracker_->send(ANLDictionaryBuilder::createAppView().build());
}

void AnalyticsManager::buttonPressed(const std::string& label) {
    if (!tracker_) return;
    tracker_->send(ANLDictionaryBuilder::createEvent("action", "buttonPress", label, Value()).build());
}

void AnalyticsManager::characterWalkieTalkiePlayed(unsigned character) {
    if (!tracker_) return;
    std::optional<std::string> label;
    if (character == 0) label = "Boy";
    else if (character == 1) label = "Girl";
    tracker_->send(ANLDictionaryBuilder::createEvent(kCategorySingle, "character", label, Value()).build());
}

void AnalyticsManager::voiceEmailSent() {
    if (!tracker_) return;
    tracker_->send(ANLDictionaryBuilder::createEvent(kCategoryVoiceMail, "voice email sent", std::nullopt, Value()).build());
}

void AnalyticsManager::multiWalkieTalkieTalk() {
    if (!tracker_) return;
    tracker_->send(ANLDictionaryBuilder::createEvent(kCategoryMulti, "talk", std::nullopt, Value()).build());
}

void AnalyticsManager::multiWalkieTalkieTalkDurationInSeconds(double seconds) {
    if (!tracker_) return;
    tracker_->send(ANLDictionaryBuilder::createTiming(kCategoryMulti, talkDurationInterval(seconds),
                                                      "talk duration in seconds", std::nullopt)
                       .build());
}

Value AnalyticsManager::talkDurationInterval(double seconds) {
    // Tenths truncated toward zero, then a single-precision division; the
    // number's text is the single-precision value's shortest form ("2.9").
    // A duration no clock can produce (not finite, or beyond centuries) counts as 0.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e10) seconds = 0;
    // For 2.97 the product is 29.7, truncated to 29, and 29 / 10.0f is the float nearest to 2.9.
    float interval = static_cast<float>(std::trunc(seconds * 10.0)) / 10.0f;
    char text[32];
    // Without a format argument to_chars writes the shortest text that reads back as the same
    // float. Parsing "2.9" as a double avoids the 2.9000000953674316 that widening the float would
    // give. The byte held back from the buffer is for the terminator strtod needs.
    auto result = std::to_chars(text, text + sizeof text - 1, interval);
    *result.ptr = '\0';
    return Value(std::strtod(text, nullptr));
}
