/*
 * Packs an error code and its optional details into a platform error; the public functions all go
 * through make(), which alone decides what the user information holds.
 */
#include "Analytics/Tracking/ANLError.h"

using platform::Value;

namespace {

platform::ErrorPtr make(int64_t code, const std::optional<std::string>& description, const char* key,
                        const Value& extra) {
    Value userInfo = Value::makeDictionary();
    if (description) {
        userInfo.set(platform::kLocalizedDescriptionKey, *description);
        // The extra entry is tied to the description: without one, even an underlying error stays
        // out.
        if (key && extra.hasValue()) userInfo.set(key, extra);
    }
    return platform::Error::make(ANLError::kDomain, code, userInfo);
}

} // namespace

platform::ErrorPtr ANLError::errorWithCode(int64_t code) { return make(code, std::nullopt, nullptr, Value()); }

platform::ErrorPtr ANLError::errorWithCode(int64_t code, const std::optional<std::string>& description) {
    return make(code, description, nullptr, Value());
}

platform::ErrorPtr ANLError::errorWithUnderlyingError(int64_t code, const platform::ErrorPtr& underlying,
                                                      const std::optional<std::string>& description) {
    // A null error is replaced by an empty Value, which make() tests before adding the key.
    return make(code, description, platform::kUnderlyingErrorKey, underlying ? Value(underlying) : Value());
}
