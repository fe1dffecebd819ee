/*
 * Implements the mutable call object whose properties may be read and rewritten by several
 * threads. Each accessor takes lock_ for its whole body and hands out copies or shared pointers,
 * so no caller holds a reference into the guarded map. Calls start from a builder or a
 * constructor, and copy() splits off an independent one.
 */
#include "TagManager/Format/TAGExpandedFunctionCall.h"

#include "platform/foundation/Utf16.h"

#include "typesystem.pb.h"

TAGExpandedFunctionCall::TAGExpandedFunctionCall(TAGPropertiesMap properties, TAGPValuePtr pushAfterEvaluate)
    : properties_(std::move(properties)), pushAfterEvaluate_(std::move(pushAfterEvaluate)) {}

std::unique_ptr<TAGExpandedFunctionCallBuilder> TAGExpandedFunctionCall::builder() {
    return std::make_unique<TAGExpandedFunctionCallBuilder>();
}

TAGPropertiesMap TAGExpandedFunctionCall::properties() const {
    platform::MutexLock guard(lock_);
    return properties_;
}

void TAGExpandedFunctionCall::setPropertiesMap(TAGPropertiesMap properties) {
    platform::MutexLock guard(lock_);
    properties_ = std::move(properties);
}

// The returned pointer shares ownership, so the value stays alive even if another thread replaces
// the entry right after the lock is released.
TAGPValuePtr TAGExpandedFunctionCall::propertyForKey(const std::string& key) const {
    platform::MutexLock guard(lock_);
    auto found = properties_.find(key);
    return found == properties_.end() ? nullptr : found->second;
}

void TAGExpandedFunctionCall::updateCacheablePropertyWithValue(const TAGPValuePtr& value, const std::string& key) {
    platform::MutexLock guard(lock_);
    properties_[key] = value;
}

TAGPValuePtr TAGExpandedFunctionCall::pushAfterEvaluate() const {
    platform::MutexLock guard(lock_);
    return pushAfterEvaluate_;
}

void TAGExpandedFunctionCall::setPushAfterEvaluate(TAGPValuePtr value) {
    platform::MutexLock guard(lock_);
    pushAfterEvaluate_ = std::move(value);
}

// A null value adds only its key: "ab" with a null value counts 2, and with a value of 10 encoded
// bytes 12.
int32_t TAGExpandedFunctionCall::approximateByteSize() const {
    platform::MutexLock guard(lock_);
    size_t size = 0;
    for (const auto& [key, value] : properties_)
        size += platform::utf16Length(key) + (value ? value->ByteSizeLong() : 0);
    return static_cast<int32_t>(size);
}

// Only the map and the pointers are duplicated; both calls go on sharing the values, which works
// because values are const.
std::shared_ptr<TAGExpandedFunctionCall> TAGExpandedFunctionCall::copy() const {
    platform::MutexLock guard(lock_);
    return std::make_shared<TAGExpandedFunctionCall>(properties_, pushAfterEvaluate_);
}

std::string TAGExpandedFunctionCall::description() const {
    platform::MutexLock guard(lock_);
    std::string out = "Properties: {";
    for (const auto& [key, value] : properties_)
        out += " " + key + " = " + (value ? value->ShortDebugString() : "(null)") + ";";
    return out + " } pushAfterEvaluate: " + (pushAfterEvaluate_ ? pushAfterEvaluate_->ShortDebugString() : "(null)");
}

// Passes the members without moving them, which keeps the builder's own map intact for further
// additions.
TAGExpandedFunctionCallPtr TAGExpandedFunctionCallBuilder::build() const {
    return std::make_shared<TAGExpandedFunctionCall>(properties_, pushAfterEvaluate_);
}
