/*
 * Holds the key check and the parameter lookups that the concrete functions share.
 */
#include "TagManager/Runtime/TAGFunctionCallImplementation.h"

#include "TagManager/Format/TAGTypes.h"

#include <algorithm>

TAGFunctionCallImplementation::TAGFunctionCallImplementation(std::string functionId,
                                                             std::set<std::string> requiredKeys)
    : instanceFunctionId_(std::move(functionId)), requiredKeys_(std::move(requiredKeys)) {}

bool TAGFunctionCallImplementation::hasRequiredKeys(const std::set<std::string>& presentKeys) const {
    // std::includes needs both ranges sorted alike, which two sets of the same type are. An empty
    // set of required keys passes for every call.
    return std::includes(presentKeys.begin(), presentKeys.end(), requiredKeys_.begin(), requiredKeys_.end());
}

TAGPValuePtr TAGFunctionCallImplementation::parameter(const TAGParameters& parameters, const std::string& key) {
    auto found = parameters.find(key);
    return found == parameters.end() ? nullptr : found->second;
}

std::string TAGFunctionCallImplementation::textParameter(const TAGParameters& parameters, const std::string& key,
                                                         const std::string& fallback) {
    auto value = parameter(parameters, key);
    // A key stored with a null pointer counts as absent and gives the fallback; only a value that
    // exists but has no text gives "".
    return value ? TAGTypes::valueToString(value).value_or("") : fallback;
}
