#pragma once
// Tags: functions of a container that act instead of answering a value. The
// pixel tag "_img" sends a GET hit through the tag manager's hit sender (and
// refuses an "unrepeatable" id sent before); the data-layer-write tag "_dlw"
// pushes maps into the data layer and clears persistent keys.

#include "TagManager/Runtime/TAGFunctionCallImplementation.h"

#include "platform/foundation/Value.h"

#include <memory>
#include <string>
#include <vector>

class TAGDataLayer;
class TAGHitSender;

class TAGTrackingTag : public TAGFunctionCallImplementation {
public:
    using TAGFunctionCallImplementation::TAGFunctionCallImplementation;
    // A tag runs every time: its result is never reused.
    bool isCacheable() const override { return false; }
    // Runs the tag; answers the default value.
    TAGPValuePtr evaluate(const TAGParameters& parameters) const override;

protected:
    virtual void evaluateTrackingTag(const TAGParameters& parameters) const = 0;
};

class TAGArbitraryPixel final : public TAGTrackingTag {
public:
    static constexpr const char* kFunctionId = "_img";
    static constexpr const char* kUrlKey = "url";
    static constexpr const char* kAdditionalParamsKey = "additional_params";
    static constexpr const char* kUnrepeatableKey = "unrepeatable";
    static constexpr const char* kUnrepeatableFile = "tm_img_unrepeatable";

    // Sends through the given sender; the tag manager's dispatcher when null.
    explicit TAGArbitraryPixel(std::shared_ptr<TAGHitSender> hitSender = nullptr);

    // Whether the id was sent before, in this process or (per the file) an earlier one.
    static bool idProcessed(const std::string& id);
    // Forgets the ids held in memory (the file keeps its own).
    static void clearCache();

protected:
    void evaluateTrackingTag(const TAGParameters& parameters) const override;

private:
    std::shared_ptr<TAGHitSender> getHitSender() const;
    static void cacheUnrepeatableIdAndWrite(const std::string& id);

    std::shared_ptr<TAGHitSender> hitSender_;
};

class TAGDataLayerWrite final : public TAGTrackingTag {
public:
    static constexpr const char* kFunctionId = "_dlw";
    static constexpr const char* kValueKey = "value";
    static constexpr const char* kClearPrefixKey = "clear_data_layer_prefix";

    explicit TAGDataLayerWrite(std::shared_ptr<TAGDataLayer> dataLayer);

protected:
    void evaluateTrackingTag(const TAGParameters& parameters) const override;

private:
    std::shared_ptr<TAGDataLayer> dataLayer_;
};
