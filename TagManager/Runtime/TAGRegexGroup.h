#pragma once
// "_reg": the text of group "group" (default 1; 0 is the whole match) of the
// first match of the pattern "arg1" in "arg0", case-insensitively when
// "ignore_case" is true. No match, no such group, or a group that took no
// part in the match gives the default value.

#include "TagManager/Runtime/TAGFunctionCallImplementation.h"

class TAGRegexGroup final : public TAGFunctionCallImplementation {
public:
    static constexpr const char* kFunctionId = "_reg";
    static constexpr const char* kToMatchKey = "arg0";
    static constexpr const char* kRegexKey = "arg1";
    static constexpr const char* kIgnoreCaseKey = "ignore_case";
    static constexpr const char* kGroupKey = "group";

    TAGRegexGroup();
    bool isCacheable() const override { return true; }
    TAGPValuePtr evaluate(const TAGParameters& parameters) const override;
};
