/*
 * Checks the JSON reader and writer against each other and against fixed texts. Values are written
 * with JSON::writeString or JSON::write and parsed back with JSON::read, and the result must match
 * in value and in kind. Failures are expected to show twice, as an empty result and as an ErrorPtr
 * whose code tells reading from writing. Limits on nesting and on the number of values are probed
 * just below, at and just above the bound. Each test builds its own data, so the tests can run in
 * any order.
 */
#include "platform/foundation/JSON.h"

#include <gtest/gtest.h>

#include <limits>

using namespace platform;

namespace {

// An Object with no content, used as an array member that JSON has no form for.
struct Marker : Object {};

} // namespace

TEST(JSON, RoundTripsEveryKindItCanHold) {
    // The integer is -(2^53 + 1), which a double cannot hold exactly, so it survives only if
    // integers are never passed through floating point. The real 2.0 is here because it must not
    // come back as the integer 2.
    const Value document = Value::makeDictionary({
        {"null", Value::null()},
        {"true", true},
        {"false", false},
        {"integer", int64_t(-9007199254740993)},
        {"real", 0.1},
        {"wholeReal", 2.0},
        {"string", "h\xC3\xA9llo \"quoted\" \\ \n \xF0\x9F\x98\x80"},
        {"empty", ""},
        {"array", Value::makeArray({1, "two", Value::makeArray(), Value::makeDictionary()})},
        {"nested", Value::makeDictionary({{"k", Value::makeArray({Value::null()})}})},
    });
    for (unsigned options : {0u, unsigned(JSON::kWritingPrettyPrinted)}) {
        ErrorPtr error;
        auto text = JSON::writeString(document, options, &error);
        ASSERT_TRUE(text) << error->description();
        Value back = JSON::read(*text, JSON::kReadingMutableContainers, &error);
        ASSERT_FALSE(error);
        EXPECT_EQ(back, document) << *text;
        // Kinds survive, not only numeric values.
        EXPECT_TRUE(back["true"].isBool());
        EXPECT_TRUE(back["integer"].isInteger());
        // The written text has to keep 2.0 apart from 2, since the reader picks the kind from the
        // form of the number.
        EXPECT_TRUE(back["wholeReal"].isReal());
    }
}

TEST(JSON, WritesCompactAndPrettyForms) {
    const Value value =
        Value::makeDictionary({{"b", Value::makeArray({true, 1, 1.5})}, {"a", Value::null()}});
    // Key "b" is given first but "a" is written first, so the expected text depends on the output
    // being in key order.
    EXPECT_EQ(JSON::writeString(value).value(), R"({"a":null,"b":[true,1,1.5]})");
    EXPECT_EQ(JSON::writeString(value, JSON::kWritingPrettyPrinted).value(),
              "{\n  \"a\": null,\n  \"b\": [\n    true,\n    1,\n    1.5\n  ]\n}");
    EXPECT_EQ(JSON::writeString("x", JSON::kWritingFragmentsAllowed).value(), "\"x\"");
}

TEST(JSON, ReadsNumbersByTheirForm) {
    // The form decides the kind: a fraction or an exponent makes a real, even for whole numbers
    // such as 1e2. The last two values sit on either side of the int64_t range: 2^64 - 1 does not
    // fit and becomes a real, while 2^63 - 1 is the largest that stays an integer.
    const Value value = JSON::read("[1, -0, 1.0, 1e2, 18446744073709551615, 9223372036854775807]");
    ASSERT_EQ(value.count(), 6u);
    EXPECT_TRUE(value.at(0).isInteger());
    EXPECT_TRUE(value.at(1).isInteger());
    EXPECT_TRUE(value.at(2).isReal());
    EXPECT_TRUE(value.at(3).isReal());
    EXPECT_TRUE(value.at(4).isReal()); // beyond 64-bit signed
    EXPECT_EQ(value.at(5).integerValue(), std::numeric_limits<int64_t>::max());
}

TEST(JSON, FragmentsNeedTheOption) {
    struct Case {
        const char* text;
        Value expected;
    };
    const Case cases[] = {
        {"3", Value(3)}, {"\"x\"", Value("x")}, {"null", Value::null()}, {"true", Value(true)}};
    for (const auto& c : cases) {
        ErrorPtr error;
        EXPECT_TRUE(JSON::read(c.text, 0, &error).isNil()) << c.text;
        ASSERT_TRUE(error) << c.text;
        EXPECT_EQ(error->code(), kPropertyListReadCorruptError);
        // Without the reset, the error from the refused read would still be set and the
        // EXPECT_FALSE below could not speak for the second read.
        error.reset();
        EXPECT_EQ(JSON::read(c.text, JSON::kReadingFragmentsAllowed, &error), c.expected) << c.text;
        EXPECT_FALSE(error);
    }
}

TEST(JSON, InvalidInputGivesAnError) {
    // One bracket more than the limit. The case below closes every bracket, so that depth is the
    // only thing wrong with it.
    const std::string deep(JSON::kMaximumDepth + 1, '[');
    // The text with a NUL byte is built with an explicit length of 4, because construction from a
    // plain literal would stop at the NUL and leave "[1".
    const std::string cases[] = {
        "",
        "{",
        "[1,]",
        "{\"a\" 1}",
        "{1: 2}",
        "[1] trailing",
        "'single'",
        "[\"\xC3\"]", // invalid UTF-8
        "[1e999]",
        "[NaN]",
        "[\"\\uD800\"]", // lone surrogate escape
        std::string("[1\0]", 4),
        deep + std::string(JSON::kMaximumDepth + 1, ']'),
    };
    for (const auto& text : cases) {
        ErrorPtr error;
        // Fragments are allowed here so that a text such as 'single' is refused for its syntax and
        // not merely for lacking an array or object at the top.
        EXPECT_TRUE(JSON::read(text, JSON::kReadingFragmentsAllowed, &error).isNil()) << text;
        ASSERT_TRUE(error) << text;
        EXPECT_EQ(error->domain(), kFoundationErrorDomain);
        EXPECT_EQ(error->code(), kPropertyListReadCorruptError);
        EXPECT_FALSE(error->localizedDescription().empty());
    }
    // Nesting up to the limit is fine.
    const std::string limit(JSON::kMaximumDepth, '[');
    // The count is 1 because the outermost array holds just the next array, however deep the rest
    // goes.
    EXPECT_EQ(JSON::read(limit + std::string(JSON::kMaximumDepth, ']')).count(), 1u);
}

// Both bounds of what a text may build, one under, at and one over: the
// depth of nesting and the count of values (every scalar, array and object
// once), counted while parsing.
TEST(JSON, ReadingBoundsHoldOneUnderAtAndOneOver) {
    // n values: an array of n - 1 numbers, or objects of one member each.
    const auto flatArray = [](size_t values) {
        // The array counts as a value itself, so the loop starts at 1: flatArray(4) gives
        // "[0,0,0]", three numbers and the array.
        std::string text = "[";
        for (size_t i = 1; i < values; ++i) text += i > 1 ? ",0" : "0";
        return text + "]";
    };
    const auto objects = [](size_t values) { // values is odd: the array, then two per object
        std::string text = "[";
        // Each object adds two values, itself and its member's number: objects(5) gives two
        // objects, 1 + 2 * 2 = 5.
        for (size_t i = 0; i < (values - 1) / 2; ++i) text += i ? ",{\"a\":1}" : "{\"a\":1}";
        return text + "]";
    };
    const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
        const char* reason;
    };
    const size_t most = JSON::kMaximumElements;
    // objects() can only produce odd totals. With an even limit of 524288 the largest total that
    // fits is 524287, and adding 2 gives 524289, one over.
    const size_t oddAt = most % 2 ? most : most - 1;
    const Case cases[] = {
        {"values one under", flatArray(most - 1), true, ""},
        {"values at", flatArray(most), true, ""},
        {"values one over", flatArray(most + 1), false, "more than 524288 values"},
        {"object values at", objects(oddAt), true, ""},
        {"object values over", objects(oddAt + 2), false, "more than 524288 values"},
        {"depth one under", nested(JSON::kMaximumDepth - 1), true, ""},
        {"depth at", nested(JSON::kMaximumDepth), true, ""},
        {"depth one over", nested(JSON::kMaximumDepth + 1), false, "nesting deeper than 512 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorPtr error;
        const Value value = JSON::read(c.text, 0, &error);
        // A value and an error must exclude each other, so both are compared with the same flag.
        EXPECT_EQ(!value.isNil(), c.accepted);
        EXPECT_EQ(error == nullptr, c.accepted);
        if (error) {
            EXPECT_EQ(error->code(), kPropertyListReadCorruptError);
            EXPECT_NE(error->localizedDescription().find(c.reason), std::string::npos) << error->localizedDescription();
        }
    }
}

// The writer holds the reader's bound on nesting: what it writes can be read
// back. Arrays and objects count alike, one under, at and one over.
TEST(JSON, WritingNestsAtMostAsDeepAsReading) {
    // `depth` containers, each holding the next; objects every other level when mixed.
    const auto nested = [](size_t depth, bool mixed) {
        // Builds from the inside out, starting with one empty array that counts as depth 1. With
        // mixed set, depth 3 gives [{"a":[]}]: level 1 wraps in a dictionary, level 2 in an array.
        Value value = Value::makeArray();
        for (size_t level = 1; level < depth; ++level)
            value = mixed && level % 2 ? Value::makeDictionary({{"a", value}}) : Value::makeArray({value});
        return value;
    };
    // The rows below use literal depths, so a changed limit should stop here instead of failing in
    // the rows.
    ASSERT_EQ(JSON::kMaximumDepth, 512u);
    const struct {
        size_t depth;
        bool written;
    } rows[] = {{511, true}, {512, true}, {513, false}};
    for (const bool mixed : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::to_string(row.depth) + (mixed ? " mixed" : " arrays"));
            const Value value = nested(row.depth, mixed);
            ErrorPtr error;
            const auto text = JSON::writeString(value, 0, &error);
            EXPECT_EQ(text.has_value(), row.written);
            // isValidObject has to give the same answer as the writer, including at the depth
            // limit.
            EXPECT_EQ(JSON::isValidObject(value), row.written);
            if (text) {
                EXPECT_FALSE(JSON::read(*text).isNil()) << "what is written reads back";
            } else {
                ASSERT_TRUE(error);
                EXPECT_EQ(error->code(), kPropertyListWriteInvalidError);
                EXPECT_NE(error->localizedDescription().find("nesting too deep"), std::string::npos)
                    << error->localizedDescription();
            }
        }
    }
}

TEST(JSON, UnrepresentableValuesGiveAnError) {
    // A Value holding an array shares its storage when copied, so appending the value to itself
    // makes the array its own member.
    Value cyclic = Value::makeArray();
    cyclic.append(cyclic);
    const Value cases[] = {
        Value::makeArray({std::numeric_limits<double>::quiet_NaN()}),
        Value::makeArray({std::numeric_limits<double>::infinity()}),
        Value::makeDictionary({{1, "non-string key"}}),
        Value::makeArray({Data{1}}),
        Value::makeArray({Date()}),
        Value::makeArray({std::make_shared<Marker>()}),
        Value::makeArray({"\xFF"}),
        Value(),
        Value(1), // a fragment without the option
        cyclic,
    };
    for (const auto& value : cases) {
        ErrorPtr error;
        EXPECT_FALSE(JSON::write(value, 0, &error)) << value;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kPropertyListWriteInvalidError);
        EXPECT_FALSE(JSON::isValidObject(value));
    }
    // The copy in cases refers to the same array, so clearing it once is enough.
    cyclic.asArray()->clear(); // break the cycle so the test does not leak

    // One array written twice is shared, not a cycle: it is written twice.
    const Value shared = Value::makeArray({1, 2});
    // Cycle detection may only consider the containers now being written. If it remembered each
    // one it had met, the second use of the shared array would be refused.
    const auto text = JSON::write(Value::makeDictionary({{"a", shared}, {"b", Value::makeArray({shared, shared})}}), 0);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(text->begin(), text->end()), R"({"a":[1,2],"b":[[1,2],[1,2]]})");
}
