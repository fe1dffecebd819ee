#pragma once
// The one place through which the application reports usage: screen views, a
// handful of events and the talk-duration timing, each as exactly one hit
// sent through the application's tracker.

#include "platform/foundation/Value.h"

#include <memory>
#include <string>

class ANLTracker;

class AnalyticsManager {
public:
    // The analytics account's measurement property when the configuration names none.
    static constexpr const char* kTrackingId = "UA-58314072-1";
    // The configured tracking id (AppConfiguration::kAnalyticsTrackingIdKey), else kTrackingId.
    static std::string trackingId();
    // Points the analytics SDK at the configured collector, if one is
    // configured; effective for the SDK's dispatcher when called before the
    // SDK's first use.
    static void configureAnalytics();

    // The one manager, made on first use (safely under concurrent first calls).
    static AnalyticsManager& shared();

    // Takes the tracker for trackingId() from the analytics SDK; the SDK's other settings are left alone.
    AnalyticsManager();

    std::shared_ptr<ANLTracker> tracker() const { return tracker_; }
    void setTracker(std::shared_ptr<ANLTracker> tracker) { tracker_ = std::move(tracker); }

    // Sets the screen name on the tracker (it stays for every later hit), then sends a screen view.
    void trackScreenNamed(const std::string& screenName);
    void buttonPressed(const std::string& label);
    // 0 is the boy, 1 the girl; other values send no label.
    void characterWalkieTalkiePlayed(unsigned character);
    void voiceEmailSent();
    void multiWalkieTalkieTalk();
    // Reported in seconds with one decimal, truncated: 2.97 s goes out as 2.9.
    void multiWalkieTalkieTalkDurationInSeconds(double seconds);

    // The interval number sent for a talk duration.
    static platform::Value talkDurationInterval(double seconds);

private:
    std::shared_ptr<ANLTracker> tracker_;
};
