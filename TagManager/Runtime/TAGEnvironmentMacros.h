#pragma once
// The macros that answer a question about the device, the application, the
// container, the data layer or the event being processed. Each reads the
// platform through one virtual method of its own, so a test (or another
// platform) can answer differently. A missing answer is the default value.

#include "TagManager/Runtime/TAGFunctionCallImplementation.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TAGDataLayer;

// Macros whose answer is one plain value, converted to a container value.
class TAGPlainValueMacro : public TAGFunctionCallImplementation {
public:
    TAGPlainValueMacro(std::string functionId, bool cacheable);
    bool isCacheable() const override { return cacheable_; }
    TAGPValuePtr evaluate(const TAGParameters& parameters) const override;

protected:
    // Nil for no answer.
    virtual platform::Value plainValue() const = 0;

private:
    bool cacheable_;
};

// "_adi" (and "_aid", "_awid"): the advertising identifier; empty is no answer.
class TAGAdvertiserId : public TAGPlainValueMacro {
public:
    static constexpr const char* kFunctionId = "_adi";
    TAGAdvertiserId() : TAGAdvertiserId(kFunctionId) {}

protected:
    explicit TAGAdvertiserId(const char* functionId) : TAGPlainValueMacro(functionId, true) {}
    virtual std::string rawAdvertiserId() const;
    platform::Value plainValue() const override;
};

class TAGAdvertiserIdFixed : public TAGAdvertiserId {
public:
    static constexpr const char* kFunctionId = "_aid";
    TAGAdvertiserIdFixed() : TAGAdvertiserId(kFunctionId) {}
};

class TAGMobileAdwordsUniqueIdMacro : public TAGAdvertiserId {
public:
    static constexpr const char* kFunctionId = "_awid";
    TAGMobileAdwordsUniqueIdMacro() : TAGAdvertiserId(kFunctionId) {}
};

// "_ate": whether advertising tracking is enabled.
class TAGAdvertisingTrackingEnabledMacro : public TAGPlainValueMacro {
public:
    static constexpr const char* kFunctionId = "_ate";
    TAGAdvertisingTrackingEnabledMacro() : TAGPlainValueMacro(kFunctionId, true) {}

protected:
    virtual bool advertisingTrackingEnabled() const;
    platform::Value plainValue() const override { return platform::Value(advertisingTrackingEnabled()); }
};

// "_awcr": the click referrer stored for "conversion_id", or its "component".
class TAGAdwordsClickReferrer : public TAGFunctionCallImplementation {
public:
    static constexpr const char* kFunctionId = "_awcr";
    static constexpr const char* kConversionIdKey = "conversion_id";
    static constexpr const char* kComponentKey = "component";
    TAGAdwordsClickReferrer() : TAGFunctionCallImplementation(kFunctionId, {kConversionIdKey}) {}
    bool isCacheable() const override { return true; }
    TAGPValuePtr evaluate(const TAGParameters& parameters) const override;
};

// "_ai": the bundle identifier.
class TAGAppId : public TAGPlainValueMacro {
public:
    static constexpr const char* kFunctionId = "_ai";
    TAGAppId() : TAGAppId(kFunctionId) {}

protected:
    explicit TAGAppId(const char* functionId) : TAGPlainValueMacro(functionId, true) {}
    // The main bundle's Info dictionary.
    virtual platform::Value infoDictionary() const;
    platform::Value plainValue() const override;
};

// "_an": the bundle name, else the bundle identifier.
class TAGAppName : public TAGAppId {
public:
    static constexpr const char* kFunctionId = "_an";
    TAGAppName() : TAGAppId(kFunctionId) {}

protected:
    platform::Value plainValue() const override;
};

// "_av": the bundle's short version string.
class TAGAppVersion : public TAGAppId {
public:
    static constexpr const char* kFunctionId = "_av";
    TAGAppVersion() : TAGAppId(kFunctionId) {}

protected:
    platform::Value plainValue() const override;
};

// "_c": the "value" parameter itself.
class TAGConstantMacro : public TAGFunctionCallImplementation {
public:
    static constexpr const char* kFunctionId = "_c";
    static constexpr const char* kValueKey = "value";
    TAGConstantMacro() : TAGFunctionCallImplementation(kFunctionId, {kValueKey}) {}
    bool isCacheable() const override { return true; }
    TAGPValuePtr evaluate(const TAGParameters& parameters) const override;
};

// "_ctv": the container's version.
class TAGContainerVersionMacro : public TAGPlainValueMacro {
public:
    static constexpr const char* kFunctionId = "_ctv";
    explicit TAGContainerVersionMacro(std::string version)
        : TAGPlainValueMacro(kFunctionId, true), version_(std::move(version)) {}
    const std::string& version() const { return version_; }

protected:
    platform::Value plainValue() const override { return platform::Value(version_); }

private:
    const std::string version_;
};

// "_v": the data-layer value under "name"; "default_value" when there is none.
class TAGDataLayerMacro : public TAGFunctionCallImplementation {
public:
    static constexpr const char* kFunctionId = "_v";
    static constexpr const char* kNameKey = "name";
    static constexpr const char* kDefaultValueKey = "default_value";
    explicit TAGDataLayerMacro(std::shared_ptr<TAGDataLayer> dataLayer);
    bool isCacheable() const override { return false; }
    TAGPValuePtr evaluate(const TAGParameters& parameters) const override;
    const std::shared_ptr<TAGDataLayer>& dataLayer() const { return dataLayer_; }

private:
    std::shared_ptr<TAGDataLayer> dataLayer_;
};

// "_dn": the device model.
class TAGDeviceName : public TAGPlainValueMacro {
public:
    static constexpr const char* kFunctionId = "_dn";
    TAGDeviceName() : TAGPlainValueMacro(kFunctionId, true) {}

protected:
    virtual std::string deviceModel() const;
    platform::Value plainValue() const override { return platform::Value(deviceModel()); }
};

// What "_e" asks: the name of the event being processed, if any.
class TAGEventNameSource {
public:
    virtual ~TAGEventNameSource() = default;
    virtual std::optional<std::string> currentEventName() const = 0;
};

// "_e": the current event's name. The runtime owns its macros, so it is held weakly.
class TAGEventMacro : public TAGPlainValueMacro {
public:
    static constexpr const char* kFunctionId = "_e";
    explicit TAGEventMacro(std::weak_ptr<const TAGEventNameSource> runtime)
        : TAGPlainValueMacro(kFunctionId, false), runtime_(std::move(runtime)) {}

protected:
    platform::Value plainValue() const override;

private:
    std::weak_ptr<const TAGEventNameSource> runtime_;
};

// "_l": the first preferred language, in lower case.
class TAGLanguage : public TAGPlainValueMacro {
public:
    static constexpr const char* kFunctionId = "_l";
    TAGLanguage() : TAGPlainValueMacro(kFunctionId, false) {}

protected:
    virtual std::vector<std::string> preferredLanguages() const;
    platform::Value plainValue() const override;
};

// "_ov" and "_sv": the operating system's version.
class TAGOsVersion : public TAGPlainValueMacro {
public:
    static constexpr const char* kFunctionId = "_ov";
    TAGOsVersion() : TAGOsVersion(kFunctionId) {}

protected:
    explicit TAGOsVersion(const char* functionId) : TAGPlainValueMacro(functionId, true) {}
    virtual std::string systemVersion() const;
    platform::Value plainValue() const override { return platform::Value(systemVersion()); }
};

class TAGSdkVersion : public TAGOsVersion {
public:
    static constexpr const char* kFunctionId = "_sv";
    TAGSdkVersion() : TAGOsVersion(kFunctionId) {}
};

// The main screen as "_rs" reads it: size in points and pixels per point.
struct TAGScreenSize {
    double width = 0;
    double height = 0;
    double scale = 1;
};

// "_rs": the screen size in pixels, "WxH", each side rounded up.
class TAGResolution : public TAGPlainValueMacro {
public:
    static constexpr const char* kFunctionId = "_rs";
    TAGResolution() : TAGPlainValueMacro(kFunctionId, true) {}

protected:
    virtual TAGScreenSize mainScreen() const;
    platform::Value plainValue() const override;
};

// Fixed answers: "_tmv" the SDK version, "_p" the platform, "_rv" the runtime version.
class TAGTmVersionMacro : public TAGPlainValueMacro {
public:
    static constexpr const char* kFunctionId = "_tmv";
    TAGTmVersionMacro() : TAGPlainValueMacro(kFunctionId, true) {}

protected:
    platform::Value plainValue() const override { return platform::Value("3.12"); }
};

class TAGPlatform : public TAGPlainValueMacro {
public:
    static constexpr const char* kFunctionId = "_p";
    TAGPlatform() : TAGPlainValueMacro(kFunctionId, true) {}

protected:
    platform::Value plainValue() const override { return platform::Value("iOS"); }
};

class TAGRuntimeVersion : public TAGPlainValueMacro {
public:
    static constexpr const char* kFunctionId = "_rv";
    static constexpr uint32_t kVersionNumber = 92886563;
    TAGRuntimeVersion() : TAGPlainValueMacro(kFunctionId, true) {}

protected:
    platform::Value plainValue() const override { return platform::Value(kVersionNumber); }
};

// "_t": the current time in milliseconds since 1970 (the platform clock).
class TAGTime : public TAGPlainValueMacro {
public:
    static constexpr const char* kFunctionId = "_t";
    TAGTime() : TAGPlainValueMacro(kFunctionId, false) {}

protected:
    platform::Value plainValue() const override;
};
