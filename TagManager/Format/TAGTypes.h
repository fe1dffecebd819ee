#pragma once
// Conversions between container values (TAGPValue) and plain values
// (platform::Value: strings, integers, reals, booleans, arrays, dictionaries).
//
// A failed conversion is logged at error level and answered with the typed
// default: defaultValue() (one shared TAGPValue, recognised by identity) for
// container values, nil for plain values, and std::nullopt for the typed
// answers (string, number, integer, real, boolean). An empty text, a zero or
// a false that comes from data is an ordinary answer, never a failure.
//
// Booleans: the Value type has one boolean kind and it stands for the tag
// manager's boolean, so a plain `true` becomes a Boolean container value.

#include "TagManager/Format/TAGPValueFwd.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TAGTypes {
public:
    TAGTypes() = delete;

    // A String value whose text is empty; the answer of every failed conversion to a value.
    static const TAGPValuePtr& defaultValue();
    static bool isDefaultValue(const TAGPValuePtr& value) { return value == defaultValue(); }

    static TAGPValuePtr objectToValue(const platform::Value& object);
    // Nil for a value with no plain form (a macro reference, a function id, a
    // tag reference, an uneven map, a template with such a token).
    static platform::Value valueToObject(const TAGPValuePtr& value);
    static platform::Value valueToObject(const tagp::TAGPValue& value);

    // Lists print as "[a, b]", maps as "{k=v, k2=v2}", booleans as "true"/"false".
    static std::optional<std::string> objectToString(const platform::Value& object);
    // An integer or real Value.
    static std::optional<platform::Value> objectToNumber(const platform::Value& object);
    static std::optional<int64_t> objectToInt64(const platform::Value& object);
    static std::optional<double> objectToDouble(const platform::Value& object);
    // Only the texts "true" and "false" (any case) and booleans convert.
    static std::optional<bool> objectToBoolean(const platform::Value& object);

    static std::optional<std::string> valueToString(const TAGPValuePtr& value);
    static std::optional<platform::Value> valueToNumber(const TAGPValuePtr& value);
    static std::optional<int64_t> valueToInt64(const TAGPValuePtr& value);
    static std::optional<double> valueToDouble(const TAGPValuePtr& value);
    static std::optional<bool> valueToBoolean(const TAGPValuePtr& value);

    static TAGPValuePtr functionIdToValue(std::string_view functionId);
    static TAGPValuePtr macroReferenceToValue(std::string_view macroName, const std::vector<int>& escapings = {});
    static TAGPValuePtr templateToValue(const std::vector<TAGPValuePtr>& tokens);

    static bool isInt64ableNumber(const platform::Value& object) { return object.isInteger(); }
    static bool isDoubleableNumber(const platform::Value& object) { return object.isReal(); }
    // The number's value; 0 (with a log line) for anything but a number.
    static int64_t getInt64(const platform::Value& number);
    static double getDouble(const platform::Value& number);

    // A whole text as a decimal integer (saturating at the 64-bit limits) or,
    // failing that, as a decimal real; nil otherwise. Leading white space is
    // allowed, trailing text is not.
    static platform::Value numberWithString(std::string_view text);
    static std::optional<platform::Value> parseNumber(std::string_view text);
    // A fraction is cut toward zero; reals beyond the 64-bit range saturate.
    static std::optional<int64_t> parseInt64(std::string_view text);
    static std::optional<double> parseDouble(std::string_view text);
    static std::optional<bool> parseBoolean(std::string_view text);
    // "true" or "false" in any letter case; nullopt for any other text (no log).
    static std::optional<bool> booleanWithString(std::string_view text);
};
