/*
 * Applies one supplemental to the data layer in three passes, each over its own repeated field:
 * prefixes to clear, maps to push, then random draws. The order matters: the clears come first so
 * that they do not hit what is pushed afterwards, and a draw looks up its current value after the
 * pushes. Pushed values that are not maps, and draws without a key or with a reversed range, are
 * logged and skipped without ending the pass.
 */
#include "TagManager/Runtime/TAGExperimentMacroHelper.h"

#include "TagManager/DataLayer/TAGDataLayer.h"
#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Util/TAGLog.h"

#include "serving.pb.h"

#include <cstdlib>

using platform::Value;

void TAGExperimentMacroHelper::handleExperimentSupplemental(TAGDataLayer& dataLayer,
                                                           const tagp::TAGPSupplemental& supplemental) {
    if (!supplemental.has_experiment_supplemental()) {
        TAGLog::warning("supplemental missing experimentSupplemental");
        return;
    }
    const auto& experiment = supplemental.experiment_supplemental();
    clearKeys(dataLayer, experiment);
    pushValues(dataLayer, experiment);
    setRandomValues(dataLayer, experiment);
}

void TAGExperimentMacroHelper::clearKeys(TAGDataLayer& dataLayer,
                                         const tagp::TAGPAnlExperimentSupplemental& experiment) {
    for (const auto& value : experiment.value_to_clear())
        dataLayer.clearPersistentKeysWithPrefix(
            TAGTypes::objectToString(TAGTypes::valueToObject(value)).value_or(""));
}

void TAGExperimentMacroHelper::pushValues(TAGDataLayer& dataLayer,
                                          const tagp::TAGPAnlExperimentSupplemental& experiment) {
    for (const auto& value : experiment.value_to_push()) {
        Value map = valueToMap(value);
        // Anything but a map came back from valueToMap as nil and has already been logged there.
        if (map.isDictionary()) dataLayer.push(map);
    }
}

Value TAGExperimentMacroHelper::valueToMap(const tagp::TAGPValue& value) {
    Value object = TAGTypes::valueToObject(value);
    if (object.isDictionary()) return object;
    TAGLog::warning("value: " + object.description() + " is not a map value, ignored.");
    return {};
}

void TAGExperimentMacroHelper::setRandomValues(TAGDataLayer& dataLayer,
                                               const tagp::TAGPAnlExperimentSupplemental& experiment) {
    for (const auto& random : experiment.experiment_random()) {
        if (!random.has_key()) {
            TAGLog::warning("AnlExperimentRandom: No key");
            continue;
        }
        const std::string& key = random.key();
        Value current = dataLayer.get(key);
        // Keeps the low 32 bits and reads them as signed, so 4294967295 becomes -1. The bounds and
        // the current number are reduced alike before they are compared.
        auto low32 = [](int64_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n)); };
        int32_t min = low32(random.min_random());
        int32_t max = low32(random.max_random());
        Value value;
        if (random.retain_original_value() && (current.isInteger() || current.isReal())) {
            int32_t number = low32(TAGTypes::getInt64(current));
            // The current value itself is kept, not its reduced number, so a real stays a real. A
            // reversed range can never satisfy this test and goes on to the check below.
            if (number >= min && number <= max) value = current;
        }
        if (value.isNil()) {
            // Leaving here, before the clear, means that a reversed range does not touch the key.
            if (max < min) {
                TAGLog::warning("AnlExperimentRandom: random range invalid");
                continue;
            }
            // Subtracting in 64 bits avoids overflow: the widest range gives 4294967295, which
            // still fits. A range from 5 to 8 gives bound 3 and draws 5, 6 or 7; equal ends give
            // bound 0 and the value min.
            uint32_t bound = static_cast<uint32_t>(static_cast<int64_t>(max) - min);
            value = Value(static_cast<int64_t>(min) + (bound == 0 ? 0 : arc4random_uniform(bound)));
        }
        // Has to come after the current value is read and before the push, since a clear by prefix
        // could hit the new value too.
        dataLayer.clearPersistentKeysWithPrefix(key);
        Value update = TAGDataLayer::expandKey(key, value);
        if (random.lifetime_in_milliseconds() > 0) {
            Value lifetime(random.lifetime_in_milliseconds());
            Value tm = update.get(Value("tm"));
            // An entry of another kind under "tm" is left as it is, and the update is still
            // pushed, without a lifetime.
            if (tm.isNil())
                update.set(Value("tm"), Value::makeDictionary({{Value("lifetime"), lifetime}}));
            else if (tm.isDictionary())
                tm.set(Value("lifetime"), lifetime);
            else
                TAGLog::warning("AnlExperimentRandom: tm not a map");
        }
        dataLayer.push(update);
    }
}
