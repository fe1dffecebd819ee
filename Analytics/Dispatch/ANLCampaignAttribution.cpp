// The dispatcher's campaign attribution: during the first day after the SDK's
// first start, each queued hit asks the platform's ad client whether the
// installation came from an ad campaign; when it did, one "data" hit per
// tracking id (campaign source "iAd", dated at the first start) goes out
// through that tracking id's tracker, which the dispatcher's maker gave it the
// means to find.

#include "Analytics/Dispatch/ANLBatchingDispatcher.h"

#include "Analytics/Dispatch/ANLAdClient.h"
#include "Analytics/Storage/ANLAnalyticsPropertiesStore.h"
#include "Analytics/Tracking/ANLFields.h"
#include "Analytics/Tracking/ANLLog.h"
#include "Analytics/Tracking/ANLShared.h"
#include "Analytics/Tracking/ANLTracker.h"

#include "platform/foundation/UserDefaults.h"

#include <atomic>
#include <cmath>

using platform::Value;

namespace {

constexpr const char* kCampaignInfoKey = "ANLCampaignInfoIAd";
constexpr const char* kCampaignSource = "iAd";
constexpr double kCampaignWindow = 86400.0;

std::atomic<bool> gNotLinkedLogged{false};
std::atomic<bool> gPastWindowLogged{false};

bool isString(const ANLParameters& parameters, const char* key, const char* expected) {
    auto found = parameters.find(key);
    const std::string* text = found == parameters.end() ? nullptr : found->second.asString();
    return text && *text == expected;
}

} // namespace

std::optional<ANLParameters> ANLBatchingDispatcher::buildIAdCampaignHitWithHitParameters(const ANLParameters& parameters) {
    auto present = [&](const char* key) {
        auto found = parameters.find(key);
        return found != parameters.end() && found->second.hasValue();
    };
    if (!present(ANLFieldClientId) || !present(ANLFieldTrackingId)) return std::nullopt;
    ANLParameters hit;
    hit[ANLFieldClientId] = parameters.at(ANLFieldClientId);
    hit[ANLFieldTrackingId] = parameters.at(ANLFieldTrackingId);
    for (const char* key : {ANLFieldAdTargetingEnabled, ANLFieldAppId, ANLFieldAppInstallerId, ANLFieldAppName,
                            ANLFieldAppVersion, ANLFieldIdfa, ANLFieldUserId}) {
        if (present(key)) hit[key] = parameters.at(key);
    }
    hit[ANLFieldHitType] = Value("data");
    hit[ANLFieldCampaignSource] = Value(kCampaignSource);
    hit[ANLFieldNonInteraction] = Value("1");
    return hit;
}

bool ANLBatchingDispatcher::checkIAdCampaignAttributionWithHitParameters(const ANLParameters& parameters) {
    if (!trackers_ || isString(parameters, ANLFieldCampaignSource, kCampaignSource)) return false;
    std::shared_ptr<ANLAdClient> client = ANLAdClient::sharedClient();
    if (!client) {
        if (!gNotLinkedLogged.exchange(true) && anl::wants(ANLLogLevel::Verbose)) {
            ANL_LOG_VERBOSE("iAd campaign tracking disabled because the iAd framework is not linked. See "
                            "the application's analytics set-up notes for instructions.");
        }
        return false;
    }
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    const Value first = defaults.object(anl::kFirstInitTimeStampKey);
    const platform::Date* firstStart = first.asDate();
    if (!firstStart) {
        ANL_LOG_ERROR("iAd campaign tracking disabled because the ANL init time was not found.");
        return false;
    }
    if (std::fabs(platform::Date::now().timeIntervalSince(*firstStart)) > kCampaignWindow) {
        if (!gPastWindowLogged.exchange(true)) {
            ANL_LOG_VERBOSE("iAd campaign tracking disabled because the current date is past the campaign window.");
        }
        return false;
    }
    std::optional<ANLParameters> hit = buildIAdCampaignHitWithHitParameters(parameters);
    if (!hit) return false;
    (*hit)["timestamp"] = Value(*firstStart);
    const Value cached = defaults.object(kCampaignInfoKey);
    if (cached.isNumber()) {
        if (cached.boolValue()) sendIAdCampaignHit(*hit);
        return false;
    }
    std::weak_ptr<ANLBatchingDispatcher> weak = self();
    const ANLParameters campaignHit = *hit;
    if (client->lookupAdConversionDetails([weak, campaignHit](std::optional<platform::Date>,
                                                                std::optional<platform::Date> impression) {
            if (auto dispatcher = weak.lock()) dispatcher->handleCampaignResult(impression.has_value(), campaignHit);
        })) {
        return true;
    }
    return client->determineAppInstallationAttribution([weak, campaignHit](bool attributed) {
        if (auto dispatcher = weak.lock()) dispatcher->handleCampaignResult(attributed, campaignHit);
    });
}

void ANLBatchingDispatcher::handleCampaignResult(bool attributed, const ANLParameters& campaignHit) {
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // The first answer stays for good.
    if (!defaults.object(kCampaignInfoKey).isNumber()) {
        defaults.set(kCampaignInfoKey, Value(attributed));
        defaults.synchronize();
    }
    if (attributed) sendIAdCampaignHit(campaignHit);
}

void ANLBatchingDispatcher::sendIAdCampaignHit(const ANLParameters& campaignHit) {
    std::weak_ptr<ANLBatchingDispatcher> weak = self();
    onThread([weak, campaignHit] {
        auto dispatcher = weak.lock();
        if (!dispatcher) return;
        const std::string tid = campaignHit.at(ANLFieldTrackingId).stringOr();
        if (!dispatcher->iAdCampaignTrackerIdCache_.insert(tid).second) return;
        if (!dispatcher->properties_ || !dispatcher->properties_->setCheckedIAdCampaignForTrackingId(tid)) return;
        ANL_LOG_VERBOSE("Sending iAd campaign attribution.");
        if (std::shared_ptr<ANLTracker> tracker = dispatcher->trackers_(tid)) {
            tracker->send(campaignHit);
        }
    });
}
