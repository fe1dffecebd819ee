/*
 * Turns a missing or unsuitable input into an explicit nothing, the null placeholder for values
 * and an empty optional for errors, so callers need no check of their own first.
 */
#include "Analytics/Tracking/ANLUtil.h"

platform::Value ANLUtil::valueForNumber(const platform::Value& number) {
    if (!number.isNumber()) return platform::Value::null();
    return platform::Value(number.description());
}

platform::Value ANLUtil::valueForString(const std::optional<std::string>& text) {
    if (!text) return platform::Value::null();
    return platform::Value(*text);
}

std::optional<std::string> ANLUtil::descriptionFromError(const platform::ErrorPtr& error) {
    if (!error) return std::nullopt;
    return error->domain() + " " + std::to_string(error->code()) + ": " + error->localizedDescription();
}
