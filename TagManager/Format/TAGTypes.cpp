/*
 * Converts between container values and plain values, and reads numbers and booleans out of text.
 * Lists and maps are converted recursively, and one part that fails makes the whole fail. The
 * typed answers are chained: a container value becomes a plain value, a plain value of another
 * type becomes its text, and the text is parsed. The only state kept between calls is the shared
 * default value and a C locale, both created on first use.
 */
#include "TagManager/Format/TAGTypes.h"

#include "TagManager/Format/TAGMessageDescription.h"
#include "TagManager/Util/TAGLog.h"

#include "typesystem.pb.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

using platform::Value;
using tagp::TAGPValue;

namespace {

std::shared_ptr<TAGPValue> makeValue(TAGPValue::Type type) {
    auto value = std::make_shared<TAGPValue>();
    value->set_type(type);
    return value;
}

// Plain text of a value that is known to exist (nil has no text).
std::string describe(const Value& object) {
    // Arrays and dictionaries are written out here, not by description(), so that booleans inside
    // them read "true" or "false" at any depth. Empty ones give "[]" and "{}".
    switch (object.type()) {
    case Value::Type::Array: {
        std::string out = "[";
        bool first = true;
        for (const auto& item : *object.asArray()) {
            if (!first) out += ", ";
            first = false;
            out += describe(item);
        }
        return out + "]";
    }
    case Value::Type::Dictionary: {
        std::string out = "{";
        bool first = true;
        for (const auto& [key, item] : *object.asDictionary()) {
            if (!first) out += ", ";
            first = false;
            out += describe(key) + "=" + describe(item);
        }
        return out + "}";
    }
    case Value::Type::Bool:
        return object.boolValue() ? "true" : "false";
    default:
        return object.description();
    }
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A signed decimal integer that fills the text after leading blanks; saturates.
std::optional<int64_t> scanWholeInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    size_t digitsStart = i;
    // Accumulate as a negative number so that the minimum is reachable.
    int64_t value = 0;
    // Once set it stays set: the loop still walks the remaining digits so that trailing text is
    // found and refused.
    bool saturated = false;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        int digit = text[i] - '0';
        // Asks, before multiplying, whether value * 10 - digit would pass the minimum. With value
        // at -922337203685477580, a digit 8 makes the limit -922337203685477580 and the result is
        // exactly the minimum; a digit 9 makes the limit -922337203685477579, value is below it,
        // and the number saturates.
        if (value < (kMin + digit) / 10) saturated = true;
        if (!saturated) value = value * 10 - digit;
    }
    if (i == digitsStart || i != text.size()) return std::nullopt;
    if (saturated) return negative ? kMin : std::numeric_limits<int64_t>::max();
    // The minimum has no positive counterpart and negating it would overflow, so
    // "9223372036854775808" answers the maximum.
    if (!negative) return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
    return value;
}

// A decimal real (sign, digits, fraction, exponent) that fills the text after leading blanks.
std::optional<double> scanWholeReal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    size_t start = i;
    auto digits = [&] {
        size_t from = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, while "." and "-" do not.
    if (mantissa == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    // The text is machine-written: read it in the C locale whatever the process uses.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    // strtod_l needs a terminated string, which a view does not promise. The scan above has
    // already fixed the grammar, so other forms it would accept, such as hexadecimal or "inf",
    // never get here. An exponent too large for a double, as in "1e999", gives infinity.
    std::string token(text.substr(start));
    return strtod_l(token.c_str(), nullptr, cLocale);
}

int64_t saturatingInt64(double value) {
    // Casting NaN or a double outside the 64-bit range is undefined, so these cases are answered
    // first. The upper constant rounds to 2^63 as a double, one more than the maximum, which is
    // why equality saturates as well.
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

} // namespace

// Failure is told by comparing pointers: a String value with empty text made by objectToValue is a
// different object and counts as a success. To report a failure, return this pointer itself, not a
// copy of the value it holds.
const TAGPValuePtr& TAGTypes::defaultValue() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* value = new TAGPValuePtr([] {
        auto made = makeValue(TAGPValue::String);
        made->set_string("");
        return TAGPValuePtr(std::move(made));
    }());
    return *value;
}

TAGPValuePtr TAGTypes::objectToValue(const Value& object) {
    switch (object.type()) {
    case Value::Type::String: {
        auto value = makeValue(TAGPValue::String);
        value->set_string(*object.asString());
        return value;
    }
    case Value::Type::Array: {
        auto value = makeValue(TAGPValue::List);
        for (const auto& item : *object.asArray()) {
            auto converted = objectToValue(item);
            if (isDefaultValue(converted)) return defaultValue();
            if (converted->contains_references()) value->set_contains_references(true);
            *value->add_list_item() = *converted;
        }
        return value;
    }
    case Value::Type::Dictionary: {
        auto value = makeValue(TAGPValue::Map);
        for (const auto& [key, item] : *object.asDictionary()) {
            auto convertedKey = objectToValue(key);
            auto convertedItem = objectToValue(item);
            // A bad key or item fails the whole dictionary. Keys and items are added in pairs, so
            // position i of one list belongs to position i of the other.
            if (isDefaultValue(convertedKey) || isDefaultValue(convertedItem)) return defaultValue();
            if (convertedKey->contains_references() || convertedItem->contains_references())
                value->set_contains_references(true);
            *value->add_map_key() = *convertedKey;
            *value->add_map_value() = *convertedItem;
        }
        return value;
    }
    case Value::Type::Real: {
        // The format has no floating-point type: a fraction travels as its text.
        auto value = makeValue(TAGPValue::String);
        // The type is lost on the way: valueToObject gives a string back, and valueToDouble has to
        // parse it.
        value->set_string(platform::realDescription(object.doubleValue()));
        return value;
    }
    case Value::Type::Integer: {
        auto value = makeValue(TAGPValue::Integer);
        value->set_integer(object.integerValue());
        return value;
    }
    case Value::Type::Bool: {
        auto value = makeValue(TAGPValue::Boolean);
        value->set_boolean(object.boolValue());
        return value;
    }
    default:
        TAGLog::errorFormat("Converting to Value from unknown object type: %s",
                            object.isNil() ? "nil" : Value::typeName(object.type()));
        return defaultValue();
    }
}

Value TAGTypes::valueToObject(const TAGPValuePtr& value) {
    return value ? valueToObject(*value) : Value();
}

// Escapings are not read here. A nil from a nested part becomes the answer for the whole, so a
// caller never gets a list or map with holes.
Value TAGTypes::valueToObject(const TAGPValue& value) {
    switch (value.type()) {
    case TAGPValue::String:
        return Value(value.string());
    case TAGPValue::List: {
        auto list = Value::makeArray();
        for (const auto& item : value.list_item()) {
            auto converted = valueToObject(item);
            if (converted.isNil()) return {};
            list.append(converted);
        }
        return list;
    }
    case TAGPValue::Map: {
        // Keys and items are paired by position below, so uneven counts are refused before either
        // is read.
        if (value.map_key_size() != value.map_value_size()) {
            TAGLog::errorFormat("Converting an invalid value to object: %s", TAGMessageDescription::of(value).c_str());
            return {};
        }
        auto map = Value::makeDictionary();
        for (int i = 0; i < value.map_key_size(); ++i) {
            auto key = valueToObject(value.map_key(i));
            auto item = valueToObject(value.map_value(i));
            if (key.isNil() || item.isNil()) return {};
            map.set(key, item);
        }
        return map;
    }
    case TAGPValue::MacroReference:
        TAGLog::error("Trying to convert a macro reference to object");
        return {};
    case TAGPValue::FunctionId:
        TAGLog::error("Trying to convert a function ID to object");
        return {};
    case TAGPValue::Integer:
        return Value(value.integer());
    case TAGPValue::Template: {
        // A template becomes one string, the printed texts of its tokens joined in order with
        // nothing between: a Boolean token adds "true" or "false", a List token its bracketed
        // form. No tokens give an empty text, which is not a failure.
        std::string text;
        for (const auto& token : value.template_token()) {
            auto part = objectToString(valueToObject(token));
            if (!part) return {};
            text += *part;
        }
        return Value(std::move(text));
    }
    case TAGPValue::Boolean:
        return Value(value.boolean());
    default:
        TAGLog::errorFormat("Failed to convert a value of type: %d", static_cast<int>(value.type()));
        return {};
    }
}

std::optional<std::string> TAGTypes::objectToString(const Value& object) {
    if (object.isNil()) return std::nullopt;
    return describe(object);
}

std::optional<Value> TAGTypes::objectToNumber(const Value& object) {
    if (object.isInteger() || object.isReal()) return object;
    return parseNumber(objectToString(object).value_or(""));
}

// Only an Integer is answered directly. A Real goes through its text and parseInt64, which cuts or
// saturates it; nil becomes the empty text, which parseNumber logs and refuses.
std::optional<int64_t> TAGTypes::objectToInt64(const Value& object) {
    if (object.isInteger()) return object.integerValue();
    return parseInt64(objectToString(object).value_or(""));
}

std::optional<double> TAGTypes::objectToDouble(const Value& object) {
    if (object.isReal()) return object.doubleValue();
    return parseDouble(objectToString(object).value_or(""));
}

std::optional<bool> TAGTypes::objectToBoolean(const Value& object) {
    if (object.isBool()) return object.boolValue();
    return parseBoolean(objectToString(object).value_or(""));
}

std::optional<std::string> TAGTypes::valueToString(const TAGPValuePtr& value) {
    return objectToString(valueToObject(value));
}
// A value with no plain form is logged twice, first by valueToObject and then by parseNumber,
// which gets an empty text in place of nil.
std::optional<Value> TAGTypes::valueToNumber(const TAGPValuePtr& value) {
    return objectToNumber(valueToObject(value));
}
std::optional<int64_t> TAGTypes::valueToInt64(const TAGPValuePtr& value) {
    return objectToInt64(valueToObject(value));
}
std::optional<double> TAGTypes::valueToDouble(const TAGPValuePtr& value) {
    return objectToDouble(valueToObject(value));
}
std::optional<bool> TAGTypes::valueToBoolean(const TAGPValuePtr& value) {
    return objectToBoolean(valueToObject(value));
}

TAGPValuePtr TAGTypes::functionIdToValue(std::string_view functionId) {
    auto value = makeValue(TAGPValue::FunctionId);
    value->set_function_id(std::string(functionId));
    return value;
}

TAGPValuePtr TAGTypes::macroReferenceToValue(std::string_view macroName, const std::vector<int>& escapings) {
    auto value = makeValue(TAGPValue::MacroReference);
    value->set_macro_reference(std::string(macroName));
    // Marks the value as holding a reference; templateToValue passes the mark on to a template
    // built around it.
    value->set_contains_references(true);
    for (int escaping : escapings) {
        // Numbers outside the enumeration have no meaning here; the wire keeps them apart.
        if (TAGPValue::Escaping_IsValid(escaping)) value->add_escaping(static_cast<TAGPValue::Escaping>(escaping));
    }
    return value;
}

// The tokens are copied, and null ones are left out without a log line.
TAGPValuePtr TAGTypes::templateToValue(const std::vector<TAGPValuePtr>& tokens) {
    auto value = makeValue(TAGPValue::Template);
    for (const auto& token : tokens) {
        if (!token) continue;
        if (token->contains_references()) value->set_contains_references(true);
        *value->add_template_token() = *token;
    }
    return value;
}

int64_t TAGTypes::getInt64(const Value& number) {
    if (number.isInteger() || number.isReal()) return number.isReal() ? saturatingInt64(number.doubleValue())
                                                                       : number.integerValue();
    TAGLog::error("getInt64 did not receive NSNumber");
    return 0;
}

double TAGTypes::getDouble(const Value& number) {
    if (number.isInteger() || number.isReal()) return number.doubleValue();
    TAGLog::error("getDouble did not receive NSNumber");
    return 0;
}

// Integers come first so that they keep all 64 bits: "12" is an Integer, "12.0" and "1e3" are
// Reals. A run of digits past the limits saturates in the integer scan and so never reaches the
// real one.
Value TAGTypes::numberWithString(std::string_view text) {
    if (text.empty()) return {};
    if (auto integer = scanWholeInteger(text)) return Value(*integer);
    if (auto real = scanWholeReal(text)) return Value(*real);
    return {};
}

std::optional<Value> TAGTypes::parseNumber(std::string_view text) {
    auto number = numberWithString(text);
    if (number.isNil()) {
        TAGLog::errorFormat("Failed to convert %.*s to a number.", static_cast<int>(text.size()), text.data());
        return std::nullopt;
    }
    return number;
}

std::optional<int64_t> TAGTypes::parseInt64(std::string_view text) {
    auto number = parseNumber(text);
    if (!number) return std::nullopt;
    // For example, "-2.9" gives -2 and "1e30" gives the 64-bit maximum.
    return number->isInteger() ? number->integerValue() : saturatingInt64(number->doubleValue());
}

std::optional<double> TAGTypes::parseDouble(std::string_view text) {
    auto number = parseNumber(text);
    if (!number) return std::nullopt;
    return number->doubleValue();
}

std::optional<bool> TAGTypes::booleanWithString(std::string_view text) {
    // Only the text is lowered, so word must be given in lower case. Sizes must match, so a
    // leading blank, allowed before numbers, is refused here.
    auto equalsIgnoringCase = [&](std::string_view word) {
        if (text.size() != word.size()) return false;
        for (size_t i = 0; i < text.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
        return true;
    };
    if (equalsIgnoringCase("true")) return true;
    if (equalsIgnoringCase("false")) return false;
    return std::nullopt;
}

std::optional<bool> TAGTypes::parseBoolean(std::string_view text) {
    auto answer = booleanWithString(text);
    if (!answer)
        TAGLog::errorFormat("Failed to parse an invalid boolean: %.*s", static_cast<int>(text.size()), text.data());
    return answer;
}
