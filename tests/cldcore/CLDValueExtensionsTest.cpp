/*
 * Exercises the free functions that work on platform::Value: dropping null entries, finding a key
 * without regard to case, writing JSON and reading numbers out of text. Inputs and expected
 * results are built by hand and compared with Value equality or as text, and a refused input shows
 * up as a nil Value or a result that tests false. The tests share no state, so their order does
 * not matter.
 */
#include "CLDCore/Utility/CLDValueExtensions.h"

#include <gtest/gtest.h>

#include <cmath>

using platform::Value;

namespace {

TEST(CLDValueExtensions, RemoveNullValuesRecursesIntoDictionariesOnly) {
    const Value list = Value::makeArray({Value::null(), Value(1)});
    const Value input = Value::makeDictionary({
        {"gone", Value::null()},
        {"nested", Value::makeDictionary({{"gone too", Value::null()}, {"number", Value(5)}})},
        {"list", list},
        {"text", "kept"},
    });
    const Value cleaned = cld_removeNullValues(input);
    EXPECT_EQ(cleaned, Value::makeDictionary({
                           {"nested", Value::makeDictionary({{"number", Value(5)}})},
                           {"list", list},
                           {"text", "kept"},
                       }));
    EXPECT_EQ(cleaned.get("list").asArray(), list.asArray()); // lists are shared, not cleaned
    EXPECT_EQ(input.count(), 4u);                             // the input is untouched
    // A plain string comes back as nil, not unchanged.
    EXPECT_TRUE(cld_removeNullValues(Value("not a dictionary")).isNil());
}

TEST(CLDValueExtensions, CaseInsensitiveLookup) {
    const Value headers = Value::makeDictionary({{"Content-Type", "text/xml"}, {Value(3), "number key"}});
    EXPECT_EQ(cld_objectForCaseInsensitiveKey(headers, "content-type"), Value("text/xml"));
    EXPECT_EQ(cld_objectForCaseInsensitiveKey(headers, "CONTENT-TYPE"), Value("text/xml"));
    EXPECT_TRUE(cld_objectForCaseInsensitiveKey(headers, "Content-Length").isNil());
    // The stored key is the number 3, so the text "3" finds nothing: number keys are not turned
    // into text for the comparison.
    EXPECT_TRUE(cld_objectForCaseInsensitiveKey(headers, "3").isNil());
}

TEST(CLDValueExtensions, JSONOfScalarsAndContainers) {
    const std::pair<Value, const char*> cases[] = {
        {Value("a"), "\"a\""},
        {Value(12), "12"},
        {Value(true), "true"},
        {Value::null(), "null"},
        {Value::makeArray({Value(1), Value(2)}), "[1,2]"},
        {Value::makeDictionary({{"k", "v"}}), "{\"k\":\"v\"}"},
    };
    for (const auto& [value, json] : cases) {
        auto data = cld_dataWithJSONObject(value);
        // Stops the test here, because the next line dereferences the result.
        ASSERT_TRUE(data) << json;
        EXPECT_EQ(platform::stringFromData(*data), json);
    }
    // Nil has no JSON form, unlike the explicit null above, which is written as "null". NaN and
    // raw bytes are refused too.
    EXPECT_FALSE(cld_dataWithJSONObject(Value()));
    platform::ErrorPtr error;
    EXPECT_FALSE(cld_dataWithJSONObject(Value(std::nan("")), 0, &error));
    EXPECT_FALSE(cld_dataWithJSONObject(Value(platform::Data{1, 2}), 0, &error));
}

TEST(CLDValueExtensions, NumbersFromText) {
    // The whole text has to be a number: "12abc" gives nil, not 12, and neither a leading space
    // nor an unfinished exponent is tolerated.
    const std::pair<const char*, Value> cases[] = {
        {"42", Value(42)},
        {"-7", Value(-7)},
        {"+3", Value(3)},
        {"1.5", Value(1.5)},
        {".5", Value(0.5)},
        {"2e3", Value(2000.0)},
        {"9223372036854775808", Value(9223372036854775808.0)}, // past 64 bits: a real
        {"", Value()},
        {"abc", Value()},
        {"12abc", Value()},
        {"1e", Value()},
        {" 1", Value()},
        {"-", Value()},
    };
    for (const auto& [text, expected] : cases) {
        const Value parsed = cld_numberFromString(text);
        // The type is compared on its own so that "2e3" has to come out as the type of 2000.0,
        // even if an integer 2000 would compare equal.
        EXPECT_EQ(parsed.type(), expected.type()) << text;
        EXPECT_EQ(parsed, expected) << text;
    }
}

} // namespace
