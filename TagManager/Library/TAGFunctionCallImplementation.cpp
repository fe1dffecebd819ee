/*
 * Stores a function's id and checks that a call supplies its required keys.
 */
#include "TagManager/Library/TAGFunctionCallImplementation.h"

#include <algorithm>

TAGFunctionCallImplementation::TAGFunctionCallImplementation(std::string functionId,
                                                             std::set<std::string> requiredKeys)
    : instanceFunctionId_(std::move(functionId)), requiredKeys_(std::move(requiredKeys)) {}

bool TAGFunctionCallImplementation::hasRequiredKeys(const std::set<std::string>& presentKeys) const {
    // std::includes needs sorted ranges, which std::set provides; no required keys always passes.
    return std::includes(presentKeys.begin(), presentKeys.end(), requiredKeys_.begin(), requiredKeys_.end());
}
