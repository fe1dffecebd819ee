/*
 * Holds the macro calls in one of two forms: a finished map, or an encoded table that expands them
 * on demand. The constructor chosen decides which, and macroNames() and macrosByName() test
 * encodedMacros_ to pick the source, so the rest of the code need not know. The builder collects
 * rules and macros and produces the map form.
 */
#include "TagManager/Format/TAGExpandedResource.h"

#include "TagManager/Format/TAGEncodedCalls.h"
#include "TagManager/Format/TAGTypes.h"

// Leaves encodedMacros_ null, which is what sends the lookups to macros_.
TAGExpandedResource::TAGExpandedResource(std::vector<TAGExpandedRulePtr> rules, TAGMacroMap macros,
                                         std::string version, int32_t resourceFormatVersion)
    : rules_(std::move(rules)), macros_(std::move(macros)), version_(std::move(version)),
      resourceFormatVersion_(resourceFormatVersion) {}

TAGExpandedResource::TAGExpandedResource(std::vector<TAGExpandedRulePtr> rules,
                                         std::unique_ptr<const TAGEncodedCalls> macros, std::string version,
                                         int32_t resourceFormatVersion)
    : rules_(std::move(rules)), encodedMacros_(std::move(macros)), version_(std::move(version)),
      resourceFormatVersion_(resourceFormatVersion) {}

// Defined here because the header only declares TAGEncodedCalls, and destroying the unique_ptr
// needs the complete type.
TAGExpandedResource::~TAGExpandedResource() = default;

std::unique_ptr<TAGExpandedResourceBuilder> TAGExpandedResource::builder() {
    return std::make_unique<TAGExpandedResourceBuilder>();
}

std::vector<std::string> TAGExpandedResource::macroNames() const {
    if (encodedMacros_) return encodedMacros_->macroNames();
    std::vector<std::string> names;
    for (const auto& entry : macros_) names.push_back(entry.first);
    return names;
}

// The list belongs to this resource, so the pointer must not outlive it.
const TAGFunctionCallList* TAGExpandedResource::macrosByName(const std::string& name) const {
    if (encodedMacros_) return encodedMacros_->macrosByName(name);
    auto found = macros_.find(name);
    return found == macros_.end() ? nullptr : &found->second;
}

std::string TAGExpandedResource::description() const {
    std::string out = "Rules: (";
    for (size_t i = 0; i < rules_.size(); ++i) out += (i ? ", " : "") + rules_[i]->description();
    out += ")  Macros: {";
    for (const std::string& name : macroNames()) {
        // The name comes from macroNames(), so a list exists and the result needs no null check.
        // With an encoded table this lookup expands calls, so describing a resource expands its
        // macros.
        const TAGFunctionCallList& calls = *macrosByName(name);
        out += " " + name + " = (";
        for (size_t i = 0; i < calls.size(); ++i) out += (i ? ", " : "") + calls[i]->description();
        out += ");";
    }
    return out + " }  Version: " + version_ + " Format: " + std::to_string(resourceFormatVersion_);
}

void TAGExpandedResourceBuilder::addMacro(const TAGExpandedFunctionCallPtr& call) {
    auto name = TAGTypes::valueToString(call->propertyForKey(TAGExpandedFunctionCall::kInstanceNameKey));
    macros_[name.value_or("")].push_back(call);
}

TAGExpandedResourcePtr TAGExpandedResourceBuilder::build() {
    // The version is copied rather than moved, so version() still answers on the builder
    // afterwards.
    return std::make_shared<const TAGExpandedResource>(std::move(rules_), std::move(macros_), version_,
                                                       resourceFormatVersion_);
}
