#pragma once
// The base of every macro, predicate and tag a container can name. The rule
// runtime registers one instance per function key, checks a call's present
// keys against requiredKeys() and then hands evaluate() the call's expanded
// parameters; the answer is always a container value, the shared default
// value (TAGTypes::defaultValue()) when there is no result.

#include "TagManager/Format/TAGPValueFwd.h"

#include <map>
#include <set>
#include <string>

using TAGParameters = std::map<std::string, TAGPValuePtr>;

class TAGFunctionCallImplementation {
public:
    static constexpr const char* kFunctionKey = "function";
    static constexpr const char* kInstanceNameKey = "instance_name";
    static constexpr const char* kNotDefaultMacroKey = "not_default_macro";

    TAGFunctionCallImplementation(std::string functionId, std::set<std::string> requiredKeys);
    virtual ~TAGFunctionCallImplementation() = default;
    TAGFunctionCallImplementation(const TAGFunctionCallImplementation&) = delete;
    TAGFunctionCallImplementation& operator=(const TAGFunctionCallImplementation&) = delete;

    const std::string& instanceFunctionId() const { return instanceFunctionId_; }
    const std::set<std::string>& requiredKeys() const { return requiredKeys_; }
    // Whether a result computed from static parameters may be reused.
    virtual bool isCacheable() const = 0;
    virtual TAGPValuePtr evaluate(const TAGParameters& parameters) const = 0;
    // Every required key is among the present ones.
    bool hasRequiredKeys(const std::set<std::string>& presentKeys) const;

    // The parameter under the key, or null.
    static TAGPValuePtr parameter(const TAGParameters& parameters, const std::string& key);
    // The parameter's text; `fallback` when absent, "" when it has no text.
    static std::string textParameter(const TAGParameters& parameters, const std::string& key,
                                     const std::string& fallback);

private:
    std::string instanceFunctionId_;
    std::set<std::string> requiredKeys_;
};
