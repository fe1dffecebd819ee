#include "platform/foundation/JSON.h"

#include <gtest/gtest.h>

#include <limits>

using namespace platform;

namespace {

struct Marker : Object {};

} // namespace

TEST(JSON, RoundTripsEveryKindItCanHold) {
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
        EXPECT_TRUE(back["wholeReal"].isReal());
    }
}

TEST(JSON, WritesCompactAndPrettyForms) {
    const Value value =
        Value::makeDictionary({{"b", Value::makeArray({true, 1, 1.5})}, {"a", Value::null()}});
    EXPECT_EQ(JSON::writeString(value).value(), R"({"a":null,"b":[true,1,1.5]})");
    EXPECT_EQ(JSON::writeString(value, JSON::kWritingPrettyPrinted).value(),
              "{\n  \"a\": null,\n  \"b\": [\n    true,\n    1,\n    1.5\n  ]\n}");
    EXPECT_EQ(JSON::writeString("x", JSON::kWritingFragmentsAllowed).value(), "\"x\"");
}

TEST(JSON, ReadsNumbersByTheirForm) {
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
        error.reset();
        EXPECT_EQ(JSON::read(c.text, JSON::kReadingFragmentsAllowed, &error), c.expected) << c.text;
        EXPECT_FALSE(error);
    }
}

TEST(JSON, InvalidInputGivesAnError) {
    const std::string deep(JSON::kMaximumDepth + 1, '[');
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
        EXPECT_TRUE(JSON::read(text, JSON::kReadingFragmentsAllowed, &error).isNil()) << text;
        ASSERT_TRUE(error) << text;
        EXPECT_EQ(error->domain(), kFoundationErrorDomain);
        EXPECT_EQ(error->code(), kPropertyListReadCorruptError);
        EXPECT_FALSE(error->localizedDescription().empty());
    }
    // Nesting up to the limit is fine.
    const std::string limit(JSON::kMaximumDepth, '[');
    EXPECT_EQ(JSON::read(limit + std::string(JSON::kMaximumDepth, ']')).count(), 1u);
}

TEST(JSON, UnrepresentableValuesGiveAnError) {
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
    cyclic.asArray()->clear(); // break the cycle so the test does not leak

    // One array written twice is shared, not a cycle: it is written twice.
    const Value shared = Value::makeArray({1, 2});
    const auto text = JSON::write(Value::makeDictionary({{"a", shared}, {"b", Value::makeArray({shared, shared})}}), 0);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(text->begin(), text->end()), R"({"a":[1,2],"b":[[1,2],[1,2]]})");
}
