#pragma once
// The application's settings by key: the "AppConfiguration.plist" dictionary
// in the main bundle, each key overridable by the environment variable
// "WT_CONFIG_<key>" (for a test, a demonstration or a developer's machine).
// Keys with no value in either place take the caller's fallback.

#include "platform/foundation/Value.h"

#include <optional>
#include <string>

class AppConfiguration {
public:
    static constexpr const char* kResourceName = "AppConfiguration";
    static constexpr const char* kEnvironmentPrefix = "WT_CONFIG_";

    // Keys.
    static constexpr const char* kAnalyticsTrackingIdKey = "AnalyticsTrackingId";
    // Base URL of the analytics collector ("https://host[:port]"); empty keeps the SDK's own.
    static constexpr const char* kAnalyticsCollectorURLKey = "AnalyticsCollectorURL";
    // The voice-message road: the cloud account's key pair, the cloud service
    // domain every endpoint host ends in, the storage bucket of the messages,
    // and the base address ("https://host[:port]") of the maker's web API.
    static constexpr const char* kCloudAccessKeyKey = "CloudAccessKey";
    static constexpr const char* kCloudSecretKeyKey = "CloudSecretKey";
    static constexpr const char* kCloudServiceDomainKey = "CloudServiceDomain";
    static constexpr const char* kVoiceMailBucketKey = "VoiceMailBucket";
    static constexpr const char* kWebAPIBaseURLKey = "WebAPIBaseURL";
    // Pointing the cloud and the web API at services of one's own (see ServiceRouting).
    static constexpr const char* kCloudConnectToKey = "CloudConnectTo";
    static constexpr const char* kCloudTrustedCAFileKey = "CloudTrustedCAFile";
    static constexpr const char* kWebAPIConnectToKey = "WebAPIConnectTo";
    static constexpr const char* kWebAPITrustedCAFileKey = "WebAPITrustedCAFile";

    // Read once from the main bundle.
    static const AppConfiguration& shared();
    // A configuration over a dictionary (nil or anything else: no file values).
    explicit AppConfiguration(platform::Value values = {});
    // The dictionary of a property-list file; empty when it is missing or unreadable.
    static AppConfiguration fromFile(const std::string& path);

    // The environment's text, else the file's text (numbers as their text); nothing when neither has one.
    std::optional<std::string> string(const std::string& key) const;
    std::string string(const std::string& key, const std::string& fallback) const {
        return string(key).value_or(fallback);
    }
    // The environment's text (as a string value), else the file's value of whatever kind.
    std::optional<platform::Value> value(const std::string& key) const;

private:
    platform::Value values_;
};
