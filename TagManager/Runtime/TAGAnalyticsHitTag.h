#pragma once
// "_ua": one firing sends analytics hits through the analytics SDK's tracker
// "__TM_DEFAULT_TRACKER__": a pass-through hit of analytics wire fields, a
// classic transaction with one hit per item read from the data layer, or one
// enhanced-ecommerce hit (impressions, promotions, a product action) read from
// the data layer or a macro.

#include "platform/foundation/Mutex.h"
#include "TagManager/Runtime/TAGTrackingTags.h"

#include "Analytics/Tracking/ANLParameters.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ANLDictionaryBuilder;
class ANLEcommerceProduct;
class ANLEcommerceProductAction;
class ANLEcommercePromotion;
class ANLLoggerImpl;
class ANLTracker;

class TAGAnalyticsHitTag final : public TAGTrackingTag {
public:
    static constexpr const char* kFunctionId = "_ua";
    static constexpr const char* kTrackerName = "__TM_DEFAULT_TRACKER__";

    explicit TAGAnalyticsHitTag(std::shared_ptr<TAGDataLayer> dataLayer);

    // Numbers written as text are read in the C locale: the data is machine-written.
    static std::optional<platform::Value> numberFromObject(const platform::Value& object);

protected:
    void evaluateTrackingTag(const TAGParameters& parameters) const WT_EXCLUDES(loggerLock_) override;

private:
    using TextMap = std::map<std::string, std::string>;

    void setLoggerIfNecessary() const WT_EXCLUDES(loggerLock_);
    ANLParameters analyticsFields(const TAGParameters& parameters) const;
    std::optional<std::string> dataLayerString(const std::string& key) const;
    void sendTransaction(const TAGParameters& parameters, ANLTracker& tracker) const;
    void sendEnhancedEcommerce(const TAGParameters& parameters, ANLTracker& tracker) const;
    static TextMap textMap(const TAGParameters& parameters, const char* key, const TextMap& fallback);
    static std::shared_ptr<ANLEcommerceProduct> productFrom(const platform::Value& map);
    static std::shared_ptr<ANLEcommercePromotion> promotionFrom(const platform::Value& map);
    static std::shared_ptr<ANLEcommerceProductAction> actionFrom(const platform::Value& map);

    std::shared_ptr<TAGDataLayer> dataLayer_;
    mutable platform::Mutex loggerLock_;
    mutable std::shared_ptr<ANLLoggerImpl> logger_ WT_GUARDED_BY(loggerLock_);
};
