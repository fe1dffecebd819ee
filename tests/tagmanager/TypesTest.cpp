// Conversions between container values and plain values, the typed
// defaults, the escapings and the value hash.

#include "RecordingLogger.h"
#include "TagManager/Format/TAGValueEscapeUtil.h"
#include "TagManager/Format/TAGValueHash.h"
#include "ValueBuilders.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using platform::Value;

// The typed conversions of one container value, as the summary table of the
// conversion rules gives them (nullopt: the typed default).
struct Conversions {
    const char* name;
    TAGPValuePtr value;
    std::optional<std::string> text;
    // Kept as a Value and not a double, so that a row can also say whether the number is whole or
    // real.
    std::optional<Value> number;
    std::optional<int64_t> integer;
    std::optional<double> real;
    std::optional<bool> boolean;
};

// Conversions go by the text of a value: "TRUE" is a boolean in any case, and a template joins its
// parts first, so "1" and 2 give "12" and then the number 12. Numbers and booleans do not cross
// over: integer 3 is no boolean and true is no number. Reals become integers by cutting toward
// zero, so -12.9 gives -12. References and function ids have no plain form, so every column is
// empty for them.
TEST(TypesTest, TypedConversionsOfEveryValueType) {
    auto macro = TAGTypes::macroReferenceToValue("m");
    auto function = TAGTypes::functionIdToValue("_c");
    Conversions table[] = {
        {"integer text", stringValue("42"), "42", Value(42), 42, 42.0, std::nullopt},
        {"fraction text", stringValue("4.5"), "4.5", Value(4.5), 4, 4.5, std::nullopt},
        {"fraction cut toward zero", stringValue("-12.9"), "-12.9", Value(-12.9), -12, -12.9, std::nullopt},
        {"boolean text", stringValue("TRUE"), "TRUE", std::nullopt, std::nullopt, std::nullopt, true},
        {"other text", stringValue("abc"), "abc", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"empty text", stringValue(""), "", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"integer", integerValue(3), "3", Value(3), 3, 3.0, std::nullopt},
        {"boolean", booleanValue(true), "true", std::nullopt, std::nullopt, std::nullopt, true},
        {"list", listValue({stringValue("a"), stringValue("b")}), "[a, b]", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"map", mapValue({{stringValue("k"), integerValue(1)}}), "{k=1}", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"template", TAGTypes::templateToValue({stringValue("1"), integerValue(2)}), "12", Value(12), 12, 12.0,
         std::nullopt},
        {"macro reference", macro, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"function id", function, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"tag reference", tagReferenceValue("t"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
    };
    LogRecording log;
    for (const auto& row : table) {
        EXPECT_EQ(TAGTypes::valueToString(row.value), row.text) << row.name;
        auto number = TAGTypes::valueToNumber(row.value);
        EXPECT_EQ(number.has_value(), row.number.has_value()) << row.name;
        // If only one side has a number the check above has already failed, and reading the
        // missing one would be undefined.
        if (number && row.number) {
            EXPECT_EQ(*number, *row.number) << row.name;
            // Checks the kind apart from the value: "42" has to give a whole number and "4.5" a
            // real one.
            EXPECT_EQ(number->isInteger(), row.number->isInteger()) << row.name;
        }
        EXPECT_EQ(TAGTypes::valueToInt64(row.value), row.integer) << row.name;
        EXPECT_EQ(TAGTypes::valueToDouble(row.value), row.real) << row.name;
        EXPECT_EQ(TAGTypes::valueToBoolean(row.value), row.boolean) << row.name;
    }
}

TEST(TypesTest, FailuresAreLoggedWithTheirTexts) {
    LogRecording log;
    EXPECT_FALSE(TAGTypes::valueToInt64(stringValue("abc")));
    EXPECT_TRUE(log->contains("error: Failed to convert abc to a number."));
    // An integer is not taken as a truth value, even when it is 1; the message shows its text
    // form.
    EXPECT_FALSE(TAGTypes::valueToBoolean(integerValue(1)));
    EXPECT_TRUE(log->contains("error: Failed to parse an invalid boolean: 1"));
    EXPECT_FALSE(TAGTypes::valueToString(TAGTypes::functionIdToValue("_c")));
    EXPECT_TRUE(log->contains("error: Trying to convert a function ID to object"));
    // One part that cannot be converted makes the whole template nil, and the text of the other
    // parts is not returned in its place.
    EXPECT_TRUE(TAGTypes::valueToObject(TAGTypes::templateToValue({TAGTypes::macroReferenceToValue("m")})).isNil());
    EXPECT_TRUE(log->contains("error: Trying to convert a macro reference to object"));
    EXPECT_TRUE(TAGTypes::valueToObject(tagReferenceValue("t")).isNil());
    // A tag reference has no message of its own and falls through to the general one, which gives
    // the type as a number.
    EXPECT_TRUE(log->contains("error: Failed to convert a value of type: 9"));
}

TEST(TypesTest, UnevenMapHasNoPlainForm) {
    // The builder's value is copied into an object the test may change. It starts with one pair
    // and then gets a second key alone, which leaves two keys against one value.
    auto value = std::make_shared<tagp::TAGPValue>(*mapValue({{stringValue("a"), stringValue("b")}}));
    *value->add_map_key() = *stringValue("c");
    LogRecording log;
    EXPECT_TRUE(TAGTypes::valueToObject(TAGPValuePtr(value)).isNil());
    ASSERT_FALSE(log->lines().empty());
    // Compares the beginning only, since rfind with position 0 can match nowhere but at the start;
    // what follows the prefix is the printed value and is left open. The assertion above
    // guarantees that there is a first line.
    EXPECT_EQ(log->lines()[0].rfind("error: Converting an invalid value to object: ", 0), 0u);
}

TEST(TypesTest, ObjectToValue) {
    // The container format gets a fraction as text, so 2.5 becomes the string "2.5", while 7 stays
    // an integer.
    auto fraction = TAGTypes::objectToValue(Value(2.5));
    EXPECT_EQ(fraction->type(), tagp::TAGPValue::String);
    EXPECT_EQ(fraction->string(), "2.5");
    auto integer = TAGTypes::objectToValue(Value(7));
    EXPECT_EQ(integer->type(), tagp::TAGPValue::Integer);
    EXPECT_EQ(integer->integer(), 7);
    EXPECT_EQ(TAGTypes::objectToValue(Value(true))->type(), tagp::TAGPValue::Boolean);

    auto nested = TAGTypes::objectToValue(
        Value::makeDictionary({{Value("k"), Value::makeArray({Value(1), Value("x")})}}));
    // The conversion descends through the dictionary into the array, and the text form shows both
    // levels with their own brackets.
    EXPECT_EQ(TAGTypes::valueToString(nested), "{k=[1, x]}");

    auto passThrough = integerValue(1);
    EXPECT_EQ(passThrough->integer(), 1);

    LogRecording log;
    // One element that cannot be converted turns the whole list into the shared default; no list
    // with a gap comes back.
    EXPECT_TRUE(TAGTypes::isDefaultValue(TAGTypes::objectToValue(Value::makeArray({Value(platform::Date())}))));
    EXPECT_TRUE(log->contains("error: Converting to Value from unknown object type: date"));
    EXPECT_TRUE(TAGTypes::isDefaultValue(TAGTypes::objectToValue(Value())));
    EXPECT_TRUE(log->contains("error: Converting to Value from unknown object type: nil"));
}

TEST(TypesTest, DataFromValuesIsNeverTakenForAFailure) {
    // An empty text or a zero from data is an answer; only the shared default is a failure.
    auto empty = stringValue("");
    EXPECT_FALSE(TAGTypes::isDefaultValue(empty));
    EXPECT_EQ(TAGTypes::valueToString(empty), "");
    // The result is optional, so 0 here is a value that is present. A failed conversion would be
    // nullopt, which does not compare equal to 0.
    EXPECT_EQ(TAGTypes::valueToInt64(integerValue(0)), 0);
    EXPECT_EQ(TAGTypes::defaultValue()->string(), "");
}

TEST(TypesTest, ContainsReferencesIsCarriedUpwards) {
    auto reference = TAGTypes::macroReferenceToValue("m", {12, 1});
    // The second argument lists the escapings to apply to the reference; they are stored with it,
    // and the size check confirms that both arrived.
    EXPECT_TRUE(reference->contains_references());
    EXPECT_EQ(reference->escaping_size(), 2);
    // The template has no reference of its own but takes the flag from its second part, so a
    // reader can tell from the outermost value whether anything inside still needs resolving.
    EXPECT_TRUE(TAGTypes::templateToValue({stringValue("a"), reference})->contains_references());
    EXPECT_FALSE(TAGTypes::templateToValue({stringValue("a")})->contains_references());
    EXPECT_FALSE(TAGTypes::functionIdToValue("_c")->contains_references());
}

// The whole text has to be a decimal number. Leading space is allowed and trailing space is not;
// hexadecimal, grouping commas, "nan" and an exponent without digits are refused. Digits alone
// give an integer, and a point or an exponent gives a real, so "1e3" is 1000.0. Integers beyond 64
// bits stop at the limit: 9223372036854775808 is one above the largest and becomes INT64_MAX, and
// one below the smallest becomes INT64_MIN.
TEST(TypesTest, NumberWithString) {
    struct Case {
        const char* text;
        Value expected;
    } cases[] = {
        {"42", Value(42)},
        {" 42", Value(42)},
        {"-7", Value(-7)},
        {"4.2", Value(4.2)},
        {"1e3", Value(1000.0)},
        {".5", Value(0.5)},
        {"9223372036854775808", Value(INT64_MAX)},
        {"-9223372036854775809", Value(INT64_MIN)},
        {"-9223372036854775808", Value(INT64_MIN)},
        {"42 ", Value()},
        {"0x2A", Value()},
        {"1,000", Value()},
        {"abc", Value()},
        {"-", Value()},
        {"", Value()},
        {"1e", Value()},
        {"nan", Value()},
    };
    for (const auto& c : cases) {
        Value number = TAGTypes::numberWithString(c.text);
        EXPECT_EQ(number, c.expected) << c.text;
        // Compares the kind separately, so that a whole 1000 for "1e3" would not pass as 1000.0,
        // and a refused text has to give nil and not a zero.
        EXPECT_EQ(number.type(), c.expected.type()) << c.text;
    }
}

TEST(TypesTest, UrlEncodingKeepsOnlyUnreservedCharacters) {
    // Encoding goes byte by byte: the accented letter is two bytes in UTF-8 and becomes %C3%A9.
    // Letters, digits and "-._~" stay as they are, and a space becomes %20 and not "+".
    EXPECT_EQ(TAGValueEscapeUtil::urlEncode("a b&c/d\xC3\xA9-._~Z9"), "a%20b%26c%2Fd%C3%A9-._~Z9");
    EXPECT_EQ(TAGValueEscapeUtil::urlDecode("a%20b%26c%2Fd%C3%A9"), "a b&c/d\xC3\xA9");
    EXPECT_EQ(TAGValueEscapeUtil::urlDecode("%zz"), std::nullopt);
    // The escape itself is well formed, but the byte 0xFF cannot occur in UTF-8, so the decoded
    // text is refused as a whole.
    EXPECT_EQ(TAGValueEscapeUtil::urlDecode("%FF"), std::nullopt);
}

TEST(TypesTest, Escapings) {
    LogRecording log;
    TAGPValueAndStatic text{stringValue("a b"), true};
    // Escapings are applied one after the other: "a b" becomes "a%20b", and the second pass
    // encodes the percent sign as %25, giving "a%2520b". The static flag is carried along
    // unchanged.
    auto escaped = TAGValueEscapeUtil::applyEscapings({12, 12}, text);
    EXPECT_EQ(escaped.object->string(), "a%2520b");
    EXPECT_TRUE(escaped.isStatic);

    auto unsupported = TAGValueEscapeUtil::applyEscaping(1, text);
    // Compares pointers: an escaping that cannot be applied returns the very value it was given,
    // and the log is the only sign of it. The integer below is handled the same way, and an empty
    // list of escapings changes nothing either.
    EXPECT_EQ(unsupported.object, text.object);
    EXPECT_TRUE(log->contains("error: Unsupported Value Escaping: 1"));

    TAGPValueAndStatic integer{integerValue(5), false};
    EXPECT_EQ(TAGValueEscapeUtil::applyEscaping(12, integer).object, integer.object);
    EXPECT_TRUE(log->contains("error: Escaping can only be applied to strings."));
    EXPECT_EQ(TAGValueEscapeUtil::applyEscapings({}, text).object, text.object);
}

// Equal values must hash alike, but equal hashes do not mean equal values. A list of "a" and "b"
// and a map from "a" to "b" hold the same contents and share a hash although they differ, so
// whoever looks values up by hash has to compare them too.
TEST(TypesTest, HashLeavesOutTheTypeAndFollowsEquality) {
    auto list = listValue({stringValue("a"), stringValue("b")});
    auto map = mapValue({{stringValue("a"), stringValue("b")}});
    EXPECT_EQ(TAGValueHash(*list), TAGValueHash(*map));
    EXPECT_FALSE(TAGValueEquals(*list, *map));
    // A tag reference adds nothing to the hash, not even its name, so "x" and "y" both stay at 31.
    EXPECT_EQ(TAGValueHash(*tagReferenceValue("x")), 31u);
    EXPECT_EQ(TAGValueHash(*tagReferenceValue("y")), 31u);
    // True and the integer 1 both come to 992, another pair that only the comparison can tell
    // apart.
    EXPECT_EQ(TAGValueHash(*booleanValue(true)), 31u * 32u);
    EXPECT_EQ(TAGValueHash(*integerValue(1)), 31u * 32u);
    EXPECT_EQ(TAGValueHash(*TAGTypes::macroReferenceToValue("m")), TAGValueHash(*TAGTypes::functionIdToValue("m")) + 1);
    EXPECT_TRUE(TAGValueEquals(*stringValue("s"), *stringValue("s")));
    // The two strings are separate objects, so the hash has to come from the contents and not from
    // the address.
    EXPECT_EQ(TAGValueHash(*stringValue("s")), TAGValueHash(*stringValue("s")));
}

TEST(TypesTest, GetNumbers) {
    LogRecording log;
    EXPECT_EQ(TAGTypes::getInt64(Value(5)), 5);
    EXPECT_EQ(TAGTypes::getDouble(Value(2.5)), 2.5);
    // Text is not parsed here, unlike in valueToInt64, which reads a text of "42" as 42. The
    // answer is 0, so only the log line tells this failure from a genuine zero.
    EXPECT_EQ(TAGTypes::getInt64(Value("5")), 0);
    EXPECT_TRUE(log->contains("error: getInt64 did not receive NSNumber"));
    EXPECT_EQ(TAGTypes::getDouble(Value("5")), 0);
    EXPECT_TRUE(log->contains("error: getDouble did not receive NSNumber"));
}

// Which numbers read as whole numbers and which as reals: booleans and text
// are neither, and a whole-valued real stays a real.
TEST(TypesTest, NumberKinds) {
    const struct {
        const char* name;
        Value value;
        bool int64able;
        bool doubleable;
    } rows[] = {
        {"integer", Value(int64_t(7)), true, false},
        {"largest integer", Value(std::numeric_limits<int64_t>::max()), true, false},
        {"real", Value(2.5), false, true},
        {"whole real", Value(3.0), false, true},
        {"boolean", Value(true), false, false},
        {"numeric text", Value("5"), false, false},
        {"null", Value(), false, false},
    };
    // No row is true in both columns, so a caller can use the two questions to choose between the
    // integer and the real form. Size plays no part, as the row with the largest integer shows.
    for (const auto& row : rows) {
        EXPECT_EQ(TAGTypes::isInt64ableNumber(row.value), row.int64able) << row.name;
        EXPECT_EQ(TAGTypes::isDoubleableNumber(row.value), row.doubleable) << row.name;
    }
}

} // namespace
