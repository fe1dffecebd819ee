#pragma once
// One call of a macro, predicate or tag with every reference resolved: a map
// from property key to container value, and the value to push into the data
// layer after the call is evaluated as a macro. Calls are compared by
// identity. The runtime writes expanded static properties back while other
// threads read, so the map is guarded and read as a copy.

#include "platform/foundation/Mutex.h"
#include "TagManager/Format/TAGPValueFwd.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

using TAGPropertiesMap = std::map<std::string, TAGPValuePtr>;

class TAGExpandedFunctionCallBuilder;

class TAGExpandedFunctionCall {
public:
    static constexpr const char* kFunctionKey = "function";
    static constexpr const char* kInstanceNameKey = "instance_name";
    static constexpr const char* kNotDefaultMacroKey = "not_default_macro";

    TAGExpandedFunctionCall(TAGPropertiesMap properties, TAGPValuePtr pushAfterEvaluate);
    static std::unique_ptr<TAGExpandedFunctionCallBuilder> builder();

    // A copy of the properties.
    TAGPropertiesMap properties() const;
    void setPropertiesMap(TAGPropertiesMap properties);
    // Null when absent.
    TAGPValuePtr propertyForKey(const std::string& key) const;
    void updateCacheablePropertyWithValue(const TAGPValuePtr& value, const std::string& key);
    TAGPValuePtr pushAfterEvaluate() const;
    void setPushAfterEvaluate(TAGPValuePtr value);
    // Keys' UTF-16 lengths plus the values' encoded sizes.
    int32_t approximateByteSize() const;
    // A new call with the same properties and push value; later updates of one do not reach the other.
    std::shared_ptr<TAGExpandedFunctionCall> copy() const;
    std::string description() const;

private:
    mutable platform::Mutex lock_;
    TAGPropertiesMap properties_ WT_GUARDED_BY(lock_);
    TAGPValuePtr pushAfterEvaluate_ WT_GUARDED_BY(lock_);
};

using TAGExpandedFunctionCallPtr = std::shared_ptr<TAGExpandedFunctionCall>;

class TAGExpandedFunctionCallBuilder {
public:
    // A later value for the same key replaces the earlier one.
    void addPropertyWithValue(TAGPValuePtr value, const std::string& key) { properties_[key] = std::move(value); }
    void setPushAfterEvaluate(TAGPValuePtr value) { pushAfterEvaluate_ = std::move(value); }
    const TAGPropertiesMap& propertiesMap() const { return properties_; }
    const TAGPValuePtr& pushAfterEvaluate() const { return pushAfterEvaluate_; }
    // The builder stays usable; later additions do not reach the built call.
    TAGExpandedFunctionCallPtr build() const;

private:
    TAGPropertiesMap properties_;
    TAGPValuePtr pushAfterEvaluate_;
};
