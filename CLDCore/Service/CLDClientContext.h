#pragma once
// Describes the application and the machine to services that accept a
// client context: a persistent installation id (a UUID kept in the keychain
// store, made once per installation), the application's identity and
// version from the main bundle, the machine's make, model, platform and
// locale, free custom attributes and per-service details. Rendered as the
// JSON document {"version": "1.0", "client", "env", "custom", "services"},
// plain or base64 (the "x-cld-Client-Context" header).
//
// Every text field is "Unknown" when its source gives nothing; setting one
// to nothing stores "Unknown". Not synchronised: a context belongs to the
// first thread that reads or changes it (making it binds nothing), and in
// debug builds another thread aborts naming the context and both threads.

#include "platform/runloop/SequenceAffinity.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string>

class CLDClientContext {
public:
    // Reads the installation id (making it on a fresh installation), the
    // bundle's values and the machine's.
    CLDClientContext();

    platform::Value dictionaryRepresentation() const;
    // Nothing when the document cannot be written (logged).
    std::optional<std::string> JSONString() const;
    std::optional<std::string> base64EncodedJSONString() const;
    // Nil details remove the entry; an empty service name is refused (logged).
    void setDetails(const platform::Value& details, const std::string& service);
    std::string description() const { return dictionaryRepresentation().description(); }

    // The hardware machine name ("x86_64").
    static std::string deviceModelVersionCode();

    const std::optional<std::string>& installationId() const { return installationId_; }
#define CLD_CLIENT_CONTEXT_FIELD(name, setter)                                                                               \
    const std::string& name() const { return name##_; }                                                                      \
    void setter(const std::optional<std::string>& value) {                                                                   \
        WT_ASSERT_ON_SEQUENCE(thread_, "CLDClientContext");                                                                   \
        name##_ = value && !value->empty() ? *value : "Unknown";                                                             \
    }
    CLD_CLIENT_CONTEXT_FIELD(appPackageName, setAppPackageName)
    CLD_CLIENT_CONTEXT_FIELD(appBuild, setAppBuild)
    CLD_CLIENT_CONTEXT_FIELD(appVersion, setAppVersion)
    CLD_CLIENT_CONTEXT_FIELD(appName, setAppName)
    CLD_CLIENT_CONTEXT_FIELD(deviceModel, setDeviceModel)
    CLD_CLIENT_CONTEXT_FIELD(deviceModelVersion, setDeviceModelVersion)
    CLD_CLIENT_CONTEXT_FIELD(deviceManufacturer, setDeviceManufacturer)
    CLD_CLIENT_CONTEXT_FIELD(devicePlatform, setDevicePlatform)
    CLD_CLIENT_CONTEXT_FIELD(devicePlatformVersion, setDevicePlatformVersion)
    CLD_CLIENT_CONTEXT_FIELD(deviceLocale, setDeviceLocale)
#undef CLD_CLIENT_CONTEXT_FIELD
    const platform::Value& customAttributes() const { return customAttributes_; }
    // Nil is kept as an empty dictionary (the document needs a value).
    void setCustomAttributes(platform::Value attributes);
    const platform::Value& serviceDetails() const { return serviceDetails_; }

    // Where the installation id is kept.
    static constexpr const char* kKeychainService = "com.walkietalkie.cld.CLDClientContext";
    static constexpr const char* kKeychainInstallationIdKey = "com.walkietalkie.cld.CLDClientContextKeychainInstallationIdKey";

private:
    std::optional<std::string> installationId_;
    std::string appPackageName_, appBuild_, appVersion_, appName_;
    std::string deviceModel_, deviceModelVersion_, deviceManufacturer_, devicePlatform_, devicePlatformVersion_, deviceLocale_;
    platform::Value customAttributes_;
    platform::Value serviceDetails_;
    WT_SEQUENCE_AFFINITY_AT_FIRST_USE(thread_);
};
