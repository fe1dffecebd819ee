/*
 * Matches a pattern against a text and returns one captured group as a value, giving the default
 * value when no such group results.
 */
#include "TagManager/Runtime/TAGRegexGroup.h"

#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Util/TAGLog.h"
#include "TagManager/Util/TAGRegularExpression.h"

// Only the text and the pattern are required; the case flag and the group number may be left out
// and have their own fallbacks.
TAGRegexGroup::TAGRegexGroup() : TAGFunctionCallImplementation(kFunctionId, {kToMatchKey, kRegexKey}) {}

TAGPValuePtr TAGRegexGroup::evaluate(const TAGParameters& parameters) const {
    auto toMatch = parameter(parameters, kToMatchKey);
    auto regex = parameter(parameters, kRegexKey);
    if (!toMatch || !regex || TAGTypes::isDefaultValue(toMatch) || TAGTypes::isDefaultValue(regex))
        return TAGTypes::defaultValue();
    bool ignoreCase = false;
    if (auto flag = parameter(parameters, kIgnoreCaseKey)) ignoreCase = TAGTypes::valueToBoolean(flag).value_or(false);
    int64_t group = 1;
    if (auto groupValue = parameter(parameters, kGroupKey)) {
        auto number = TAGTypes::valueToNumber(groupValue);
        if (!number) {
            TAGLog::error("Invalid group number: " + TAGTypes::valueToString(groupValue).value_or(""));
            return TAGTypes::defaultValue();
        }
        group = TAGTypes::getInt64(*number);
        if (group < 0) return TAGTypes::defaultValue();
    }
    auto pattern = TAGRegularExpression::compile(TAGTypes::valueToString(regex).value_or(""), ignoreCase);
    if (!pattern) {
        TAGLog::error("Invalid regex pattern: " + TAGTypes::valueToString(regex).value_or(""));
        return TAGTypes::defaultValue();
    }
    auto groups = pattern->firstMatch(TAGTypes::valueToString(toMatch).value_or(""));
    // The list counts group 0, and the size is checked before the index is used. "(a)(b)?" on "a"
    // gives three entries: group 2 is empty and group 3 is out of range, so both end in the
    // default value.
    if (!groups || group >= static_cast<int64_t>(groups->size()) || !(*groups)[static_cast<size_t>(group)])
        return TAGTypes::defaultValue();
    return TAGTypes::objectToValue(platform::Value(*(*groups)[static_cast<size_t>(group)]));
}
