/*
 * Draws a whole number between two bounds taken from the call's parameters, falling back to fixed
 * bounds when the given ones cannot be used.
 */
#include "TagManager/Runtime/TAGRandom.h"

#include "TagManager/Format/TAGTypes.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {
int64_t truncated(double value) {
    if (std::isnan(value)) return 0;
    // Casting a double outside the int64_t range is undefined, so such values are clamped first.
    // The literal here rounds to 2^63, one past the largest int64_t.
    if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}
} // namespace

TAGRandom::TAGRandom() : TAGFunctionCallImplementation(kFunctionId, {}) {}

TAGPValuePtr TAGRandom::evaluate(const TAGParameters& parameters) const {
    double min = 0;
    double max = 2147483647.0;
    auto minValue = parameter(parameters, kMinKey);
    auto maxValue = parameter(parameters, kMaxKey);
    if (minValue && maxValue && !TAGTypes::isDefaultValue(minValue) && !TAGTypes::isDefaultValue(maxValue)) {
        auto givenMin = TAGTypes::valueToNumber(minValue);
        auto givenMax = TAGTypes::valueToNumber(maxValue);
        if (givenMin && givenMax && givenMin->doubleValue() <= givenMax->doubleValue()) {
            min = givenMin->doubleValue();
            max = givenMax->doubleValue();
        }
    }
    double range = std::round(max - min);
    double drawn;
    if (range < 4294967296.0) {
        // The range is an exclusive bound: 5 to 8 gives range 3, draws of 0 to 2 and results of 5
        // to 7. Equal bounds give min.
        drawn = range <= 0 ? 0 : arc4random_uniform(static_cast<uint32_t>(range));
    } else {
        uint64_t a = arc4random_uniform(0xFFFFFFFFu);
        uint64_t b = arc4random_uniform(0xFFFFFFFFu);
        drawn = std::round(static_cast<double>((a << 32) + b) * 0x1p-64 * range);
    }
    return TAGTypes::objectToValue(platform::Value(truncated(min + drawn)));
}
