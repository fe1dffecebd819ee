/*
 * Holds an expanded container, its rules and macros, as an immutable object. A builder collects
 * the parts and build() hands them over.
 */
#include "TagManager/Library/TAGExpandedResource.h"

#include "TagManager/Library/TAGTypes.h"

TAGExpandedResource::TAGExpandedResource(std::vector<TAGExpandedRulePtr> rules, TAGMacroMap macros,
                                         std::string version, int32_t resourceFormatVersion)
    : rules_(std::move(rules)), macros_(std::move(macros)), version_(std::move(version)),
      resourceFormatVersion_(resourceFormatVersion) {}

std::unique_ptr<TAGExpandedResourceBuilder> TAGExpandedResource::builder() {
    return std::make_unique<TAGExpandedResourceBuilder>();
}

// Null for an unknown name; otherwise the pointer is valid as long as this resource lives.
const TAGFunctionCallList* TAGExpandedResource::macrosByName(const std::string& name) const {
    auto found = macros_.find(name);
    return found == macros_.end() ? nullptr : &found->second;
}

// Calls sharing an instance name form one list in the order added; those without a usable name go
// under "".
void TAGExpandedResourceBuilder::addMacro(const TAGExpandedFunctionCallPtr& call) {
    auto name = TAGTypes::valueToString(call->propertyForKey(TAGExpandedFunctionCall::kInstanceNameKey));
    macros_[name.value_or("")].push_back(call);
}

// Moves the rules and macros out, so a builder serves for one build.
TAGExpandedResourcePtr TAGExpandedResourceBuilder::build() {
    return std::make_shared<const TAGExpandedResource>(std::move(rules_), std::move(macros_), version_,
                                                       resourceFormatVersion_);
}
