#pragma once
// Campaign attribution of the installation, for the dispatcher: during the
// first day after the SDK's first start, each stored hit asks the platform's
// ad client whether the installation came from an ad campaign; when it did,
// one "data" hit per tracking id (campaign source "iAd", dated at the first
// start) goes out through that tracking id's tracker.
//
// Invariants: the ad client's first answer is kept for good (user defaults)
// and asked no more; at most one campaign hit per tracking id in a process,
// and per installation while the properties store keeps its flag; the ad
// client may answer on any thread, the hit is sent from the analytics thread.
// The dispatcher makes one only when it was given trackers.

#include "Analytics/Tracking/ANLDispatchSender.h"
#include "Analytics/Tracking/ANLParameters.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

class ANLAnalyticsPropertiesStore;

class ANLCampaignAttribution : public std::enable_shared_from_this<ANLCampaignAttribution> {
public:
    static std::shared_ptr<ANLCampaignAttribution> make(ANLTrackerSource trackers,
                                                        std::shared_ptr<ANLAnalyticsPropertiesStore> properties);

    // On the analytics thread, for a hit just stored: true when the ad client was asked.
    bool checkHit(const ANLParameters& parameters);
    // The campaign hit made from a hit's identity fields; nothing without a client and tracking id.
    static std::optional<ANLParameters> campaignHitFor(const ANLParameters& parameters);

private:
    ANLCampaignAttribution(ANLTrackerSource trackers, std::shared_ptr<ANLAnalyticsPropertiesStore> properties)
        : trackers_(std::move(trackers)), properties_(std::move(properties)) {}
    void handleResult(bool attributed, const ANLParameters& campaignHit);
    void send(const ANLParameters& campaignHit);

    const ANLTrackerSource trackers_;
    const std::shared_ptr<ANLAnalyticsPropertiesStore> properties_;
    // On the analytics thread: the tracking ids whose campaign hit went out in this process.
    std::set<std::string> sentTrackingIds_;
};
