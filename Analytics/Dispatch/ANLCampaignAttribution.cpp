/*
 * Each stored hit passes through checkHit, whose tests can end the work before the ad client is
 * asked. An answer arrives through a callback in handleResult, which stores it in user defaults; a
 * later checkHit finds that stored value and skips the client. Both routes meet in send, which
 * moves to the analytics thread, filters repeats by tracking id and hands the hit to that id's
 * tracker. Until an answer is stored, further hits can start further lookups, so handleResult and
 * send both have to cope with being called more than once.
 */
#include "Analytics/Dispatch/ANLCampaignAttribution.h"

#include "Analytics/Dispatch/ANLAdClient.h"
#include "Analytics/Storage/ANLAnalyticsPropertiesStore.h"
#include "Analytics/Tracking/ANLFields.h"
#include "Analytics/Tracking/ANLLog.h"
#include "Analytics/Tracking/ANLShared.h"
#include "Analytics/Tracking/ANLTracker.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

#include <atomic>
#include <cmath>

using platform::Value;

namespace {

constexpr const char* kCampaignInfoKey = "ANLCampaignInfoIAd";
constexpr const char* kCampaignSource = "iAd";
constexpr double kCampaignWindow = 86400.0;

// checkHit runs for each stored hit, so these process-wide flags limit each message to one
// appearance; exchange lets just one caller see the old false.
std::atomic<bool> gNotLinkedLogged{false};
std::atomic<bool> gPastWindowLogged{false};

// A missing key and a value that is not a string both count as no match.
bool isString(const ANLParameters& parameters, const char* key, const char* expected) {
    auto found = parameters.find(key);
    const std::string* text = found == parameters.end() ? nullptr : found->second.asString();
    return text && *text == expected;
}

} // namespace

std::shared_ptr<ANLCampaignAttribution> ANLCampaignAttribution::make(ANLTrackerSource trackers,
                                                                     std::shared_ptr<ANLAnalyticsPropertiesStore> properties) {
    return std::shared_ptr<ANLCampaignAttribution>(new ANLCampaignAttribution(std::move(trackers), std::move(properties)));
}

// The hit is built from a fixed list of fields rather than by copying and trimming the source hit,
// so other fields of the source do not leak into it. A field that exists without a value counts as
// absent.
std::optional<ANLParameters> ANLCampaignAttribution::campaignHitFor(const ANLParameters& parameters) {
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

bool ANLCampaignAttribution::checkHit(const ANLParameters& parameters) {
    // campaignHitFor puts this source on the hits it builds. Turning them away here keeps one
    // campaign hit from giving rise to another.
    if (isString(parameters, ANLFieldCampaignSource, kCampaignSource)) return false;
    std::shared_ptr<ANLAdClient> client = ANLAdClient::sharedClient();
    if (!client) {
        if (!gNotLinkedLogged.exchange(true) && anl::wants(ANLLogLevel::Verbose)) {
            ANL_LOG_VERBOSE("iAd campaign tracking disabled because the iAd framework is not linked. See "
                            "the application's analytics set-up notes for instructions.");
        }
        return false;
    }
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // Held in a local because firstStart is a pointer obtained from it and is read again below for
    // the timestamp.
    const Value first = defaults.object(anl::kFirstInitTimeStampKey);
    const platform::Date* firstStart = first.asDate();
    if (!firstStart) {
        ANL_LOG_ERROR("iAd campaign tracking disabled because the ANL init time was not found.");
        return false;
    }
    // The absolute difference also closes the window when the clock was set back: a first start
    // two days ahead of now gives 172800, over 86400. A difference of exactly 86400 is still
    // inside.
    if (std::fabs(platform::Date::now().timeIntervalSince(*firstStart)) > kCampaignWindow) {
        if (!gPastWindowLogged.exchange(true)) {
            ANL_LOG_VERBOSE("iAd campaign tracking disabled because the current date is past the campaign window.");
        }
        return false;
    }
    std::optional<ANLParameters> hit = campaignHitFor(parameters);
    if (!hit) return false;
    (*hit)["timestamp"] = Value(*firstStart);
    const Value cached = defaults.object(kCampaignInfoKey);
    // handleResult stores the answer as a boolean Value, which this test recognises as a number;
    // without an entry the code goes on to ask. A stored false ends here with nothing sent, and
    // the result is false either way because the client was not asked.
    if (cached.isNumber()) {
        if (cached.boolValue()) send(*hit);
        return false;
    }
    // The answer may come after this object is gone, so the callbacks hold it weakly and the
    // answer is then dropped unstored. The hit is captured by value because the local one ends
    // with this call.
    std::weak_ptr<ANLCampaignAttribution> weak = weak_from_this();
    const ANLParameters campaignHit = *hit;
    // An impression date counts as attributed, whatever the other date says. If this call returns
    // false, the plain yes-or-no question below is tried, and its return value becomes the result
    // of checkHit.
    if (client->lookupAdConversionDetails([weak, campaignHit](std::optional<platform::Date>,
                                                                std::optional<platform::Date> impression) {
            if (auto self = weak.lock()) self->handleResult(impression.has_value(), campaignHit);
        })) {
        return true;
    }
    return client->determineAppInstallationAttribution([weak, campaignHit](bool attributed) {
        if (auto self = weak.lock()) self->handleResult(attributed, campaignHit);
    });
}

void ANLCampaignAttribution::handleResult(bool attributed, const ANLParameters& campaignHit) {
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // The first answer stays for good.
    if (!defaults.object(kCampaignInfoKey).isNumber()) {
        defaults.set(kCampaignInfoKey, Value(attributed));
        defaults.synchronize();
    }
    if (attributed) send(campaignHit);
}

// The block runs at once when already on the analytics thread and is queued there otherwise. That
// confinement is what lets sentTrackingIds_ go without a lock.
void ANLCampaignAttribution::send(const ANLParameters& campaignHit) {
    std::weak_ptr<ANLCampaignAttribution> weak = weak_from_this();
    auto block = [weak, campaignHit] {
        auto self = weak.lock();
        if (!self) return;
        const std::string tid = campaignHit.at(ANLFieldTrackingId).stringOr();
        // The id is recorded before the store is consulted, so a second block for the same id
        // stops here even if the first was turned down by the store or found no tracker.
        if (!self->sentTrackingIds_.insert(tid).second) return;
        // Without a properties store nothing is sent, since the per-installation flag could not be
        // kept.
        if (!self->properties_ || !self->properties_->setCheckedIAdCampaignForTrackingId(tid)) return;
        ANL_LOG_VERBOSE("Sending iAd campaign attribution.");
        if (std::shared_ptr<ANLTracker> tracker = self->trackers_(tid)) tracker->send(campaignHit);
    };
    std::shared_ptr<platform::RunLoop> loop = anl::sharedThread()->runLoop();
    if (loop->isCurrent()) block();
    else loop->perform(std::move(block));
}
