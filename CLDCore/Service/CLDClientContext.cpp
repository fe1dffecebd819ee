/*
 * Gathers an installation id, bundle values and machine facts once, in the constructor, and
 * renders them on demand as nested dictionaries, JSON text or base64. The renderings form a chain:
 * base64EncodedJSONString calls JSONString, which calls dictionaryRepresentation, so the sequence
 * assertion there covers all three. Nothing rendered is cached, so a rendering made after a setter
 * call shows the new value.
 */
#include "CLDCore/Service/CLDClientContext.h"
#include "platform/foundation/Mutex.h"

#include "CLDCore/Keychain/CLDUICKeyChainStore.h"
#include "CLDCore/Networking/CLDUserAgent.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UUID.h"
#include "platform/security/Base64.h"

#include <cctype>
#include <fstream>
#include <mutex>

using platform::Value;

namespace {

std::optional<std::string> infoString(const char* key) {
    // A missing key and a value that is not a string both give nullopt, which the field setters
    // turn into "Unknown".
    const Value value = platform::Bundle::main().objectForInfoDictionaryKey(key);
    return value.isString() ? std::optional<std::string>(*value.asString()) : std::nullopt;
}

// The machine's maker as its firmware names it, else "unknown" (virtual
// machines and containers often have none).
std::string machineVendor() {
    std::ifstream file("/sys/class/dmi/id/sys_vendor");
    std::string vendor;
    if (file)
        std::getline(file, vendor);
    // Cutting comes before trimming, so a space exposed by the cut goes too: 63 letters, a space
    // and more text end as the 63 letters. A file that could not be opened leaves an empty string,
    // which ends as "unknown".
    vendor = vendor.substr(0, 64);
    // std::isspace is undefined for negative values, which a plain char holding a non-ASCII byte
    // can be, hence the cast.
    while (!vendor.empty() && std::isspace(static_cast<unsigned char>(vendor.back())))
        vendor.pop_back();
    return vendor.empty() ? "unknown" : vendor;
}

} // namespace

CLDClientContext::CLDClientContext() {
    auto keychain = CLDUICKeyChainStore::keyChainStoreWithService(std::string(kKeychainService));
    installationId_ = keychain->stringForKey(kKeychainInstallationIdKey);
    if (!installationId_) {
        // One id per installation, even for contexts made at the same moment.
        static platform::Mutex making;
        platform::MutexLock lock(making);
        // Another context may have stored an id between the unlocked read and taking the lock;
        // without this second look its id would be overwritten.
        installationId_ = keychain->stringForKey(kKeychainInstallationIdKey);
        if (!installationId_) {
            keychain->setString(platform::UUID().string(), kKeychainInstallationIdKey);
            // Reading back takes the id from the store itself, so a write that did not stick
            // leaves installationId_ empty; the error is logged and the document shows
            // UNKNOWN_INSTALLATION_ID.
            installationId_ = keychain->stringForKey(kKeychainInstallationIdKey);
        }
        if (!installationId_)
            CLDLog(CLDLogLevelError, "Failed to generate installation_id");
    }
    // Each setter asserts the sequence and so ties the context to the constructing thread; the
    // detach must stay after the last of them.
    setAppPackageName(infoString("CFBundleIdentifier"));
    setAppBuild(infoString("CFBundleVersion"));
    setAppVersion(infoString("CFBundleShortVersionString"));
    setAppName(infoString("CFBundleDisplayName"));
    setDevicePlatform(cld_user_agent::systemName());
    setDeviceModel(cld_user_agent::systemName() + " computer");
    setDeviceModelVersion(deviceModelVersionCode());
    setDevicePlatformVersion(platform::ProcessInfo::operatingSystemVersion());
    setDeviceManufacturer(machineVendor());
    setDeviceLocale(cld_user_agent::localeIdentifier());
    customAttributes_ = Value::makeDictionary();
    serviceDetails_ = Value::makeDictionary();
    // Its own set-up binds nothing: the context belongs to its first user.
    WT_DETACH_SEQUENCE(thread_);
}

std::string CLDClientContext::deviceModelVersionCode() {
    return platform::ProcessInfo::machineModel();
}

void CLDClientContext::setCustomAttributes(Value attributes) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDClientContext");
    // Replaces the whole set rather than merging, and anything that is not a dictionary, not just
    // null, becomes an empty one.
    customAttributes_ = attributes.isDictionary() ? std::move(attributes) : Value::makeDictionary();
}

void CLDClientContext::setDetails(const Value& details, const std::string& service) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDClientContext");
    if (service.empty()) {
        CLDLog(CLDLogLevelError, "'service' cannot be nil.");
        return;
    }
    serviceDetails_.set(service, details.isNull() ? Value() : details);
}

Value CLDClientContext::dictionaryRepresentation() const {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDClientContext");
    return Value::makeDictionary({
        {"version", "1.0"},
        {"client",
         Value::makeDictionary({{"installation_id", installationId_.value_or("UNKNOWN_INSTALLATION_ID")},
                                {"app_package_name", appPackageName_},
                                {"app_version_name", appBuild_},
                                {"app_version_code", appVersion_},
                                {"app_title", appName_}})},
        {"env", Value::makeDictionary({{"model", deviceModel_},
                                       {"model_version", deviceModelVersion_},
                                       {"make", deviceManufacturer_},
                                       {"platform", devicePlatform_},
                                       {"platform_version", devicePlatformVersion_},
                                       {"locale", deviceLocale_}})},
        {"custom", customAttributes_},
        {"services", serviceDetails_},
    });
}

std::optional<std::string> CLDClientContext::JSONString() const {
    platform::ErrorPtr error;
    auto text = platform::JSON::writeString(dictionaryRepresentation(), 0, &error);
    if (!text)
        CLDLog(CLDLogLevelError, "Failed to serialize JSON Data. [%s]",
               error ? error->description().c_str() : "");
    return text;
}

std::optional<std::string> CLDClientContext::base64EncodedJSONString() const {
    const auto text = JSONString();
    // JSONString has already logged the failure.
    if (!text)
        return std::nullopt;
    return platform::Base64::encode(platform::dataFromString(*text));
}
