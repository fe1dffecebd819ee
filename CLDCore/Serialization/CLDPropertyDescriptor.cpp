#include "CLDCore/Serialization/CLDPropertyDescriptor.h"

#include <cctype>
#include <cmath>

using platform::Value;

namespace {

// A whole number as sign and magnitude, wide enough for every integer
// property, signed or unsigned.
struct WholeNumber {
    bool negative = false;
    uint64_t magnitude = 0;
};

constexpr double kTwoTo64 = 18446744073709551616.0;

[[noreturn]] void raiseOutOfRange(const std::string& key, const Value& value) {
    cldmap_raiseCannotSet(key, value, "the number is outside the property's range");
}

// Leading white space, an optional sign and the digits that follow; the rest
// is ignored, as for any number read from text.
WholeNumber wholeNumberOfText(const std::string& key, const Value& value) {
    const std::string& text = *value.asString();
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    WholeNumber number;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        number.negative = text[i++] == '-';
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const auto digit = static_cast<uint64_t>(text[i] - '0');
        if (number.magnitude > (UINT64_MAX - digit) / 10)
            raiseOutOfRange(key, value);
        number.magnitude = number.magnitude * 10 + digit;
    }
    return number;
}

WholeNumber wholeNumberOf(const std::string& key, const Value& value) {
    if (value.isInteger()) {
        const int64_t integer = value.integerValue();
        // The magnitude of INT64_MIN does not fit in int64_t: negate after widening.
        return {integer < 0, integer < 0 ? 0 - static_cast<uint64_t>(integer) : static_cast<uint64_t>(integer)};
    }
    if (value.isReal()) {
        const double real = value.doubleValue();
        if (!std::isfinite(real) || std::trunc(real) != real)
            cldmap_raiseCannotSet(key, value, "an integer property needs a whole number");
        if (std::fabs(real) >= kTwoTo64)
            raiseOutOfRange(key, value);
        return {real < 0, static_cast<uint64_t>(std::fabs(real))};
    }
    if (value.isString())
        return wholeNumberOfText(key, value);
    return {false, value.boolValue() ? 1u : 0u};
}

} // namespace

int64_t cldmap_signedIntegerInRange(const std::string& key, const Value& value, int64_t maximum) {
    const WholeNumber number = wholeNumberOf(key, value);
    // The type's minimum is -maximum - 1.
    const uint64_t bound = static_cast<uint64_t>(maximum) + (number.negative ? 1 : 0);
    if (number.magnitude > bound)
        raiseOutOfRange(key, value);
    return number.negative ? static_cast<int64_t>(0 - number.magnitude) : static_cast<int64_t>(number.magnitude);
}

uint64_t cldmap_unsignedIntegerInRange(const std::string& key, const Value& value, uint64_t maximum) {
    const WholeNumber number = wholeNumberOf(key, value);
    if ((number.negative && number.magnitude > 0) || number.magnitude > maximum)
        raiseOutOfRange(key, value);
    return number.magnitude;
}
