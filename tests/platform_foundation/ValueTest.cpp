#include "platform/foundation/Value.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Utf16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace platform;

namespace {

struct Tagged : Object {
    explicit Tagged(std::string name) : name(std::move(name)) {}
    std::string description() const override { return "<Tagged " + name + ">"; }
    std::string name;
};

} // namespace

TEST(Value, KindsAreKeptAndReported) {
    struct Case {
        Value value;
        Value::Type type;
        const char* name;
    };
    const Case cases[] = {
        {Value(), Value::Type::Nil, "nil"},
        {Value::null(), Value::Type::Null, "null"},
        {Value(true), Value::Type::Bool, "bool"},
        {Value(7), Value::Type::Integer, "integer"},
        {Value(uint8_t(7)), Value::Type::Integer, "integer"},
        {Value(1.5), Value::Type::Real, "real"},
        {Value(1.5f), Value::Type::Real, "real"},
        {Value("text"), Value::Type::String, "string"},
        {Value(Data{1, 2}), Value::Type::Data, "data"},
        {Value(Date::fromUnixTime(0)), Value::Type::Date, "date"},
        {Value::makeArray(), Value::Type::Array, "array"},
        {Value::makeDictionary(), Value::Type::Dictionary, "dictionary"},
        {Value(std::make_shared<Tagged>("x")), Value::Type::Object, "object"},
        {Value(static_cast<const char*>(nullptr)), Value::Type::Nil, "nil"},
        {Value(ArrayPtr()), Value::Type::Nil, "nil"},
        {Value(std::shared_ptr<Tagged>()), Value::Type::Nil, "nil"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.type(), c.type) << c.name;
        EXPECT_STREQ(Value::typeName(c.value.type()), c.name);
    }
    EXPECT_FALSE(Value().hasValue());
    EXPECT_FALSE(Value::null().hasValue());
    EXPECT_TRUE(Value(0).hasValue());
}

TEST(Value, DescriptionsHaveThePlatformTextForms) {
    const std::pair<Value, std::string> cases[] = {
        {Value(), "(null)"},
        {Value::null(), "<null>"},
        {Value(true), "1"},
        {Value(false), "0"},
        {Value(-42), "-42"},
        {Value(int64_t(9007199254740993)), "9007199254740993"},
        {Value(1.5), "1.5"},
        {Value(0.1), "0.1"},
        {Value(2.0), "2"},
        {Value(1e21), "1e+21"},
        {Value(1.0 / 3), "0.3333333333333333"},
        {Value("plain"), "plain"},
        {Value(Data{0xde, 0xad, 0xbe, 0xef, 0x01}), "<deadbeef 01>"},
        {Value(Date::fromReferenceInterval(0)), "2001-01-01 00:00:00 +0000"},
        {Value(Date::fromUnixTime(-1.5)), "1969-12-31 23:59:58 +0000"},
        {Value::makeArray({1, "a b"}), "(\n    1,\n    \"a b\"\n)"},
        {Value::makeDictionary({{"k", Value::makeArray({true})}}), "{\n    k = (\n        1\n    );\n}"},
        {Value(std::make_shared<Tagged>("t")), "<Tagged t>"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(value.description(), text);
}

TEST(Value, NumbersCompareByValueAcrossKinds) {
    EXPECT_EQ(Value(true), Value(1));
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_NE(Value(1), Value(1.5));
    EXPECT_LT(Value(-1), Value(false));
    // Beyond double precision the integers still differ.
    EXPECT_NE(Value(int64_t(9007199254740993)), Value(int64_t(9007199254740992)));
    EXPECT_NE(Value(int64_t(9007199254740993)), Value(9007199254740992.0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(Value(nan), Value(nan));
    EXPECT_LT(Value(nan), Value(-1e300));
    // Kinds never compare equal to numbers or to each other.
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_NE(Value(), Value::null());
    EXPECT_NE(Value::null(), Value(0));
}

TEST(Value, DictionaryKeysAreValuesInADeterministicOrder) {
    Value logins = Value::makeDictionary();
    logins.set(2, "two");
    logins.set("b", 1);
    logins.set("a", 2);
    logins.set(Value::null(), "placeholder");
    logins.set(1.0, "one");
    EXPECT_EQ(logins.get(2).stringOr(), "two");
    EXPECT_EQ(logins.get(2.0).stringOr(), "two");
    EXPECT_EQ(logins[true].stringOr(), "one");
    std::vector<std::string> order;
    for (const auto& [key, item] : *logins.asDictionary())
        order.push_back(key.description());
    EXPECT_EQ(order, (std::vector<std::string>{"<null>", "1", "2", "a", "b"}));
    logins.set("a", Value());
    EXPECT_FALSE(logins.contains("a"));
    EXPECT_EQ(logins.count(), 4u);
    logins.set(Value(), 1); // nil key ignored
    EXPECT_EQ(logins.count(), 4u);
}

TEST(Value, ContainersAreSharedUntilDeepCopied) {
    Value list = Value::makeArray();
    Value parent = Value::makeDictionary({{"items", list}});
    list.append("first");
    parent["items"].append("second");
    EXPECT_EQ(list.count(), 2u);
    EXPECT_EQ(parent, Value::makeDictionary({{"items", Value::makeArray({"first", "second"})}}));

    Value copy = parent.deepCopy();
    copy["items"].append("third");
    EXPECT_EQ(list.count(), 2u);
    EXPECT_EQ(copy["items"].count(), 3u);
    EXPECT_NE(copy, parent);
}

TEST(Value, ContainerMisuseIsHandled) {
    Value nil;
    nil.append(1); // nothing happens, like a message to nothing
    nil.set("k", 1);
    EXPECT_TRUE(nil.isNil());
    EXPECT_THROW(Value("text").append(1), Exception);
    EXPECT_THROW(Value(3).set("k", 1), Exception);
    Value list = Value::makeArray({1, Value(), 2});
    EXPECT_EQ(list.count(), 2u); // nil never enters a container
    list.append(Value());
    EXPECT_EQ(list.count(), 2u);
    EXPECT_TRUE(list.at(5).isNil());
    EXPECT_TRUE(Value("x").get("k").isNil());
}

TEST(Value, NumericConversions) {
    struct Case {
        Value value;
        bool b;
        int64_t i;
        double d;
    };
    const Case cases[] = {
        {Value(true), true, 1, 1.0},
        {Value(0), false, 0, 0.0},
        {Value(2.75), true, 2, 2.75},
        {Value(-2.75), true, -2, -2.75},
        {Value(1e300), true, std::numeric_limits<int64_t>::max(), 1e300},
        {Value("  42abc"), true, 42, 42.0},
        {Value("-7.5"), true, -7, -7.5},
        {Value("+3"), true, 3, 3.0},
        {Value("YES"), true, 0, 0.0},
        {Value("true"), true, 0, 0.0},
        {Value("no"), false, 0, 0.0},
        {Value("00"), false, 0, 0.0},
        {Value("99999999999999999999"), true, std::numeric_limits<int64_t>::max(), 1e20},
        {Value("-9223372036854775808"), true, std::numeric_limits<int64_t>::min(), -9223372036854775808.0},
        {Value(""), false, 0, 0.0},
        {Value::null(), false, 0, 0.0},
        {Value(Data{1}), false, 0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.boolValue(), c.b) << c.value.description();
        EXPECT_EQ(c.value.integerValue(), c.i) << c.value.description();
        EXPECT_DOUBLE_EQ(c.value.doubleValue(), c.d) << c.value.description();
    }
}

TEST(Value, ObjectsCastAndCompareByIdentity) {
    auto a = std::make_shared<Tagged>("a");
    Value value(a);
    EXPECT_EQ(value.as<Tagged>(), a);
    EXPECT_EQ(value.as<Exception>(), nullptr);
    EXPECT_EQ(value, Value(a));
    EXPECT_NE(value, Value(std::make_shared<Tagged>("a")));
}

TEST(Utf16, LengthsAndRangesCountUtf16Units) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z"; // a é 😀 z
    EXPECT_EQ(utf16Length(text), 5u);
    EXPECT_EQ(toUtf16(text), u"a\u00e9\U0001F600z");
    EXPECT_EQ(fromUtf16(toUtf16(text)), text);
    EXPECT_EQ(utf16Substring(text, 1, 1), "\xC3\xA9");
    EXPECT_EQ(utf16Substring(text, 2, 2), "\xF0\x9F\x98\x80");
    // Ranges never split a surrogate pair.
    EXPECT_EQ(utf16Substring(text, 3, 1), "\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16Substring(text, 1, 2), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16Substring(text, 4, 100), "z");
    EXPECT_EQ(utf16Substring(text, 9, 1), "");
    EXPECT_EQ(utf8OffsetForUtf16Index(text, 2), 3u);
    EXPECT_EQ(utf8OffsetForUtf16Index(text, 4), 7u);
    EXPECT_EQ(utf8OffsetForUtf16Index(text, 40), text.size());
}

TEST(Utf16, InvalidInputBecomesReplacementCharacters) {
    EXPECT_FALSE(isValidUtf8("\xC3"));
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80")); // encoded surrogate
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));     // overlong
    EXPECT_TRUE(isValidUtf8("\xEF\xBF\xBD"));
    EXPECT_EQ(utf16Length("\xFF\xFE"), 2u);
    EXPECT_EQ(toUtf16("a\xC3"), u"a\uFFFD");
    EXPECT_EQ(fromUtf16(u"\xD800x"), "\xEF\xBF\xBDx");
}

TEST(Data, HexAndTextForms) {
    const Data bytes{0x00, 0x7f, 0xff, 0x10, 0xab};
    EXPECT_EQ(hexString(bytes), "007fff10ab");
    Data parsed;
    ASSERT_TRUE(dataFromHex("007FFF10ab", parsed));
    EXPECT_EQ(parsed, bytes);
    EXPECT_FALSE(dataFromHex("abc", parsed));
    EXPECT_FALSE(dataFromHex("zz", parsed));
    EXPECT_EQ(parsed, bytes); // untouched on failure
    EXPECT_EQ(stringFromData(dataFromString("h\xC3\xA9")), "h\xC3\xA9");
    EXPECT_EQ(dataDescription({}), "<>");
}

TEST(Value, ADeepTreeIsReleasedWithoutRecursion) {
    // Readers cap nesting, but a tree built by hand (or by a reader without
    // a cap) must not take the stack with it when it goes.
    for (bool dictionaries : {false, true}) {
        SCOPED_TRACE(dictionaries);
        Value tree = Value::makeArray();
        for (int level = 0; level < 200'000; ++level)
            tree = dictionaries ? Value::makeDictionary({{"child", tree}}) : Value::makeArray({tree});
        Value shared = tree; // one of two owners: released when the second goes
        tree = Value();
        shared = Value();
        EXPECT_TRUE(shared.isNil());
    }
}
