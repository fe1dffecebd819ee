#pragma once
// A container with every reference resolved: its rules, its macro calls
// grouped by macro name, its version and its resource format version. The
// macro calls of a resource expanded from its encoding are expanded when
// first asked for (TAGEncodedCalls); those of a built one are all at hand.

#include "TagManager/Format/TAGExpandedRule.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using TAGMacroMap = std::map<std::string, TAGFunctionCallList>;

class TAGEncodedCalls;
class TAGExpandedResourceBuilder;

class TAGExpandedResource {
public:
    TAGExpandedResource(std::vector<TAGExpandedRulePtr> rules, TAGMacroMap macros, std::string version,
                        int32_t resourceFormatVersion);
    TAGExpandedResource(std::vector<TAGExpandedRulePtr> rules, std::unique_ptr<const TAGEncodedCalls> macros,
                        std::string version, int32_t resourceFormatVersion);
    ~TAGExpandedResource();
    static std::unique_ptr<TAGExpandedResourceBuilder> builder();

    const std::vector<TAGExpandedRulePtr>& rules() const { return rules_; }
    // Every name a macro call is filed under, in order.
    std::vector<std::string> macroNames() const;
    // Null when no macro call carries the name.
    const TAGFunctionCallList* macrosByName(const std::string& name) const;
    const std::string& version() const { return version_; }
    int32_t resourceFormatVersion() const { return resourceFormatVersion_; }
    // "Rules: (...)  Macros: {...}  Version: v Format: n"
    std::string description() const;

private:
    std::vector<TAGExpandedRulePtr> rules_;
    TAGMacroMap macros_;
    std::unique_ptr<const TAGEncodedCalls> encodedMacros_;
    std::string version_;
    int32_t resourceFormatVersion_;
};

using TAGExpandedResourcePtr = std::shared_ptr<const TAGExpandedResource>;

class TAGExpandedResourceBuilder {
public:
    void addRule(TAGExpandedRulePtr rule) { rules_.push_back(std::move(rule)); }
    // Files the call under the text of its "instance_name" property (the
    // empty text when it has none).
    void addMacro(const TAGExpandedFunctionCallPtr& call);
    void setVersion(std::string version) { version_ = std::move(version); }
    void setResourceFormatVersion(int32_t version) { resourceFormatVersion_ = version; }
    const std::string& version() const { return version_; }
    int32_t resourceFormatVersion() const { return resourceFormatVersion_; }
    // Hands the rules and macros over.
    TAGExpandedResourcePtr build();

private:
    std::vector<TAGExpandedRulePtr> rules_;
    TAGMacroMap macros_;
    std::string version_;
    int32_t resourceFormatVersion_ = 0;
};
