/*
 * Turns a macro or tag call into a name and a dictionary of plain arguments, passes them to the
 * current evaluator and converts its answer back. Arguments of the wrong kind, a missing evaluator
 * and a caught exception each end in the default value. The lock guards just the evaluator
 * pointer, which may be replaced between calls.
 */
#include "TagManager/Runtime/TAGCustomFunctionCall.h"

#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Util/TAGLog.h"
#include "platform/foundation/Exception.h"

using platform::Value;

TAGCustomFunctionCall::TAGCustomFunctionCall(std::shared_ptr<TAGCustomEvaluator> evaluator)
    : TAGFunctionCallImplementation(kFunctionId, {kFunctionCallNameKey}), evaluator_(std::move(evaluator)) {}

std::shared_ptr<TAGCustomEvaluator> TAGCustomFunctionCall::functionCallEvaluator() const {
    platform::MutexLock guard(lock_);
    return evaluator_;
}

void TAGCustomFunctionCall::setFunctionCallEvaluator(std::shared_ptr<TAGCustomEvaluator> evaluator) {
    platform::MutexLock guard(lock_);
    evaluator_ = std::move(evaluator);
}

TAGPValuePtr TAGCustomFunctionCall::evaluate(const TAGParameters& parameters) const {
    auto name = TAGTypes::valueToString(parameter(parameters, kFunctionCallNameKey)).value_or("");
    Value arguments = Value::makeDictionary();
    // Without this parameter the evaluator still runs, with an empty dictionary.
    if (auto additional = parameter(parameters, kAdditionalParametersKey)) {
        Value map = TAGTypes::valueToObject(additional);
        if (!map.isDictionary()) {
            TAGLog::warning("FunctionCallMacro: expected additional_params to be a map.");
            return TAGTypes::defaultValue();
        }
        // Keys that aren't strings are replaced by their description, since the evaluator is
        // promised string keys.
        for (const auto& [key, item] : *map.asDictionary())
            arguments.set(Value(key.isString() ? *key.asString() : key.description()), item);
    }
    // The copy keeps the evaluator alive through the call even if it is replaced meanwhile. The
    // lock is already released when application code runs, so that code may call
    // setFunctionCallEvaluator itself.
    auto evaluator = functionCallEvaluator();
    if (!evaluator) return TAGTypes::defaultValue();
    try {
        return TAGTypes::objectToValue(evaluator->evaluate(name, arguments));
    } catch (const platform::Exception& exception) {
        TAGLog::warning("Custom macro/tag " + name + " threw exception " + exception.description());
    } catch (const std::exception& exception) {
        TAGLog::warning("Custom macro/tag " + name + " threw exception " + exception.what());
    }
    return TAGTypes::defaultValue();
}
