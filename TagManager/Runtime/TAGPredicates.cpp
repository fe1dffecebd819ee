/*
 * Evaluates two-argument comparisons in layers: evaluate turns away failed or missing parameters,
 * the text and number layers convert both arguments, and the leaf classes decide. A layer that
 * cannot go on answers false, and evaluate alone wraps the outcome as a container value.
 */
#include "TagManager/Runtime/TAGPredicates.h"

#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Util/TAGRegularExpression.h"

using platform::Value;

TAGPredicate::TAGPredicate(std::string functionId)
    : TAGFunctionCallImplementation(std::move(functionId), {kArg0Key, kArg1Key}) {}

TAGPValuePtr TAGPredicate::evaluate(const TAGParameters& parameters) const {
    bool answer = false;
    bool anyFailed = false;
    // Looks at every parameter, not just the two arguments, so a default value under "ignore_case"
    // also makes the answer false.
    for (const auto& [key, value] : parameters) anyFailed = anyFailed || TAGTypes::isDefaultValue(value);
    auto arg0 = parameters.find(kArg0Key);
    auto arg1 = parameters.find(kArg1Key);
    if (!anyFailed && arg0 != parameters.end() && arg1 != parameters.end() && arg0->second && arg1->second)
        answer = evaluateNoDefaultValues(arg0->second, arg1->second, parameters);
    return TAGTypes::objectToValue(Value(answer));
}

bool TAGStringPredicate::evaluateNoDefaultValues(const TAGPValuePtr& arg0, const TAGPValuePtr& arg1,
                                                 const TAGParameters& parameters) const {
    auto text0 = TAGTypes::valueToString(arg0);
    auto text1 = TAGTypes::valueToString(arg1);
    // This tests whether a text form exists, not whether it is empty, so "" is still compared.
    return text0 && text1 && evaluateWithArg0(*text0, *text1, parameters);
}

bool TAGNumberPredicate::evaluateNoDefaultValues(const TAGPValuePtr& arg0, const TAGPValuePtr& arg1,
                                                 const TAGParameters&) const {
    auto number0 = TAGTypes::valueToNumber(arg0);
    auto number1 = TAGTypes::valueToNumber(arg1);
    if (!number0 || !number1) return false;
    // Value orders numbers of every kind together by numeric value.
    return acceptsOrder(number0->compare(*number1));
}

bool TAGRegex::evaluateWithArg0(const std::string& arg0, const std::string& arg1,
                                const TAGParameters& parameters) const {
    // Matching stays case-sensitive when the key is absent or its value has no Boolean form.
    bool ignoreCase = false;
    if (auto found = parameters.find(kIgnoreCaseKey); found != parameters.end())
        ignoreCase = TAGTypes::valueToBoolean(found->second).value_or(false);
    // An empty pattern matches any text, the empty one included, and is never compiled.
    if (arg1.empty()) return true;
    auto pattern = TAGRegularExpression::compile(arg1, ignoreCase);
    return pattern && pattern->firstMatch(arg0).has_value();
}
