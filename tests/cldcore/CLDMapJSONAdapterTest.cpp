/*
 * Tests the conversion between JSON dictionaries and model objects in both directions, together
 * with the value transformers and collection helpers that go with it. Wire text is parsed by
 * json(), turned into a TestRecord by record() or into another model by the adapter directly, and
 * then checked member by member or written back and compared as a whole. Error cases look at the
 * domain and code, because the adapter and the model layer report under different domains. Two
 * last groups call the transformers and the collection functions without any model.
 */
#include "CLDCore/Serialization/CLDMapJSONAdapter.h"
#include "CLDCore/Serialization/CLDMapCollectionAdditions.h"
#include "CLDCore/Serialization/CLDMapTransformerAdditions.h"
#include "CLDCore/Utility/CLDDateExtensions.h"
#include "cldcore/CLDModelTestModels.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/URL.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

using platform::Value;

namespace {

// Malformed text is recorded as a test failure but does not stop the test; the caller still gets
// whatever the parser returned.
Value json(const char* text) {
    platform::ErrorPtr error;
    Value value = platform::JSON::read(std::string_view(text), 0, &error);
    EXPECT_FALSE(error) << text;
    return value;
}

std::shared_ptr<TestRecord> record(const char* wire, platform::ErrorPtr* error = nullptr) {
    return CLDMapJSONAdapter::modelOfClass<TestRecord>(json(wire), error);
}

// Some values differ in type from the member they fill: Flag is the number 1 and Size is the text
// "42". "secret" and "Unknown" are there to be ignored, and the null in People has to survive as
// an element.
constexpr const char* kFullRecord = R"({
    "Name": "report", "Meta": {"Created": "2020-01-02T03:04:05Z"}, "Link": "https://storage.test/a?b=1",
    "Flag": 1, "Size": "42", "Kind": "folder", "Owner": {"name": "Ann", "age": 7},
    "People": [{"name": "A"}, null, {"name": "B", "member": true}], "secret": "s", "Unknown": 1})";

} // namespace

TEST(CLDMapJSONAdapter, ReadsEveryKindOfMember) {
    platform::ErrorPtr error;
    auto r = record(kFullRecord, &error);
    ASSERT_TRUE(r) << (error ? error->description() : "");
    EXPECT_EQ(r->name, Value("report"));
    ASSERT_TRUE(r->created.isDate());
    // 2020-01-02 starts 1577923200 seconds after the epoch, and 03:04:05 adds 11045, which gives
    // 1577934245. Reading the time in a local zone instead of UTC would shift this.
    EXPECT_EQ(r->created.asDate()->timeIntervalSince1970(), 1577934245.0);
    ASSERT_TRUE(r->link.as<platform::URL>());
    EXPECT_EQ(r->link.as<platform::URL>()->absoluteString(), "https://storage.test/a?b=1");
    // The type is checked besides the value, to show that the wire's 1 was converted to a boolean
    // and not stored as a number.
    EXPECT_TRUE(r->flag.isBool());
    EXPECT_EQ(r->flag, Value(true));
    EXPECT_TRUE(r->size.isInteger());
    EXPECT_EQ(r->size, Value(42));
    EXPECT_EQ(r->kind, TestKind::Folder);
    auto owner = r->owner.as<TestPerson>();
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->name, Value("Ann"));
    EXPECT_EQ(owner->age, 7);
    ASSERT_EQ(r->people.count(), 3u);
    EXPECT_EQ(r->people.at(0).as<TestPerson>()->name, Value("A"));
    // A null element keeps its place, so the later people stay at their wire index.
    EXPECT_TRUE(r->people.at(1).isNull());
    EXPECT_TRUE(r->people.at(2).as<TestPerson>()->member);
    EXPECT_TRUE(r->secret.isNil()); // kept off the wire by its null key path
}

TEST(CLDMapJSONAdapter, WritesTheWireDictionaryBack) {
    auto r = record(kFullRecord);
    ASSERT_TRUE(r);
    // Reading left secret nil, so it gets a value here; otherwise its absence from the output
    // would not show that writing skips it.
    r->secret = "never sent";
    // The output is not a copy of the input: 1 comes back as true and "42" as 42, the unmapped key
    // is gone, and the nested people gain their initial age 0 and member false.
    EXPECT_EQ(CLDMapJSONAdapter::JSONDictionaryFromModel(r), json(R"({
        "Name": "report", "Meta": {"Created": "2020-01-02T03:04:05Z"}, "Link": "https://storage.test/a?b=1",
        "Flag": true, "Size": 42, "Kind": "folder", "Owner": {"name": "Ann", "age": 7, "member": false},
        "People": [{"name": "A", "age": 0, "member": false}, null, {"name": "B", "age": 0, "member": true}]})"));

    auto sparse = std::make_shared<TestDocument>();
    sparse->title = "only";
    EXPECT_EQ(CLDMapJSONAdapter::JSONDictionaryFromModel(sparse), json(R"({"title": "only"})"));
    auto bare = std::make_shared<TestBareModel>();
    // TestBareModel writes its unset members as null, whereas the document above yields nothing
    // but the title that was set.
    EXPECT_EQ(CLDMapJSONAdapter::JSONDictionaryFromModel(bare), json(R"({"title": null, "note": null})"));
    EXPECT_EQ(CLDMapJSONAdapter::JSONArrayFromModels(Value::makeArray({Value(sparse)})),
              json(R"([{"title": "only"}])"));
}

TEST(CLDMapJSONAdapter, AbsentAndNullMembers) {
    struct Case {
        const char* wire;
        bool nameIsNil;
        TestKind kind;
        bool createdIsNil;
    };
    // A kind that is not in the mapping and a date that does not parse are treated like absent
    // members: the model is still made, with Unknown or nil in their place.
    const Case cases[] = {
        {R"({})", true, TestKind::Unknown, true},
        {R"({"Name": null, "Kind": null})", true, TestKind::Unknown, true},
        {R"({"Name": "x", "Kind": "file"})", false, TestKind::File, true},
        {R"({"Kind": "no such kind"})", true, TestKind::Unknown, true},
        {R"({"Meta": {"Created": "yesterday"}})", true, TestKind::Unknown, true},
        {R"({"Meta": {"Created": "2020-01-02T03:04:05Z"}})", true, TestKind::Unknown, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        auto r = record(c.wire);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->name.isNil(), c.nameIsNil);
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(r->created.isNil(), c.createdIsNil);
    }
    auto absent = CLDMapJSONAdapter::modelOfClass<TestPerson>(json(R"({"name": "A"})"));
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->age, 0); // keeps its initial value
}

TEST(CLDMapJSONAdapter, ReportsInvalidInput) {
    struct Case {
        const char* what;
        const CLDModelClass* modelClass;
        Value input;
        const char* domain;
        int64_t code;
        const char* description;
        const char* reason; // "" to skip
    };
    // The first four inputs are refused by the adapter: wrong type, no input, no matching class,
    // and a key path that meets text where it needs a dictionary. The last gets as far as setting
    // a member, so its error carries the model's domain instead.
    const Case cases[] = {
        {"a list", &TestRecord::modelClass(), json("[1]"), CLDMapJSONAdapterErrorDomain, 3,
         "Missing JSON dictionary",
         "TestRecord could not be created because an invalid JSON dictionary was provided: array"},
        {"nothing", &TestRecord::modelClass(), Value(), CLDMapJSONAdapterErrorDomain, 3,
         "Missing JSON dictionary", ""},
        {"no class fits", &TestChooser::modelClass(), json(R"({"x": 1})"), CLDMapJSONAdapterErrorDomain, 2,
         "Could not parse JSON", "No model class could be found to parse the JSON dictionary."},
        {"key path through text", &TestRecord::modelClass(), json(R"({"Meta": "text"})"),
         CLDMapJSONAdapterErrorDomain, 3, "Invalid JSON dictionary",
         "TestRecord could not be parsed because an invalid JSON dictionary was provided for key path "
         "\"Meta.Created\""},
        {"value that cannot be set", &TestPerson::modelClass(), json(R"({"age": [1]})"),
         CLDMapModelErrorDomain, 1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ErrorPtr error;
        EXPECT_FALSE(CLDMapJSONAdapter::modelOfClass(*c.modelClass, c.input, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), c.domain);
        EXPECT_EQ(error->code(), c.code);
        // An empty description skips this check, in the same way as an empty reason.
        if (*c.description) {
            EXPECT_EQ(error->localizedDescription(), c.description);
        }
        if (*c.reason) {
            EXPECT_EQ(error->localizedFailureReason(), c.reason);
        }
    }
    auto chosen = CLDMapJSONAdapter::modelOfClass(TestChooser::modelClass(), json(R"({"name": "A"})"));
    ASSERT_TRUE(chosen);
    // Compared by address: the chooser must hand over to the very class object of TestPerson, not
    // merely to an equal one.
    EXPECT_EQ(&chosen->classObject(), &TestPerson::modelClass());

    platform::ErrorPtr error;
    EXPECT_TRUE(
        CLDMapJSONAdapter::modelsOfClass(TestPerson::modelClass(), json(R"({"a": 1})"), &error).isNil());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), "Missing JSON array");
    // An empty dictionary is valid input for a person and yields a model with initial values, so
    // both elements count.
    EXPECT_EQ(
        CLDMapJSONAdapter::modelsOfClass(TestPerson::modelClass(), json(R"([{"name": "A"}, {}])")).count(),
        2u);
    // Here one bad element turns the whole result into nil. A list nested in a model behaves
    // differently: it loses just the element that failed.
    EXPECT_TRUE(
        CLDMapJSONAdapter::modelsOfClass(TestPerson::modelClass(), json(R"([{"name": "A"}, {"age": {}}])"))
            .isNil());
}

// A number reaches an integer property whole or not at all: one that does not
// fit the property's width or sign, or that is not a whole number, is a
// mapping error instead of a silently wrapped or cut value.
TEST(CLDMapJSONAdapter, NumbersOutsideAnIntegerPropertysRangeAreErrors) {
    struct Case {
        const char* wire;
        std::optional<std::string> stored; // the member as text; nothing for an error
    };
    // Returns the named member as decimal text, so that one table can serve eight integer types.
    // std::to_string promotes the 8-bit members to int, which prints them as numbers and not as
    // characters. An unknown name throws from at().
    const auto read = [](const TestWidths& m, const std::string& field) -> std::string {
        const std::map<std::string, std::string> members = {
            {"i8", std::to_string(m.i8)},   {"u8", std::to_string(m.u8)},   {"i16", std::to_string(m.i16)},
            {"u16", std::to_string(m.u16)}, {"i32", std::to_string(m.i32)}, {"u32", std::to_string(m.u32)},
            {"i64", std::to_string(m.i64)}, {"u64", std::to_string(m.u64)},
        };
        return members.at(field);
    };
    // The failing values are chosen so that a plain cast would give a plausible result: 4294967297
    // would wrap to 1 in 32 bits, and -0.25 would be cut to 0. The text 18446744073709551615 has
    // to arrive digit for digit, which rules out a detour through a double, since that would round
    // it up to 2^64.
    const Case cases[] = {
        // At each end of each width, and one past it.
        {R"({"i8": 127})", "127"},
        {R"({"i8": 128})", std::nullopt},
        {R"({"i8": -128})", "-128"},
        {R"({"i8": -129})", std::nullopt},
        {R"({"u8": 255})", "255"},
        {R"({"u8": 256})", std::nullopt},
        {R"({"u8": -1})", std::nullopt},
        {R"({"i16": 32767})", "32767"},
        {R"({"i16": 32768})", std::nullopt},
        {R"({"i16": -32769})", std::nullopt},
        {R"({"u16": 65535})", "65535"},
        {R"({"u16": 65536})", std::nullopt},
        {R"({"i32": 2147483647})", "2147483647"},
        {R"({"i32": 2147483648})", std::nullopt},
        {R"({"i32": -2147483648})", "-2147483648"},
        {R"({"i32": -2147483649})", std::nullopt},
        {R"({"u32": 4294967295})", "4294967295"},
        {R"({"u32": 4294967296})", std::nullopt},
        {R"({"u32": 4294967297})", std::nullopt},
        {R"({"u32": -1})", std::nullopt},
        {R"({"i64": 9223372036854775807})", "9223372036854775807"},
        {R"({"i64": -9223372036854775808})", "-9223372036854775808"},
        {R"({"i64": 9223372036854775808})", std::nullopt},
        {R"({"u64": 18446744073709549568})", "18446744073709549568"}, // the largest double below 2^64
        {R"({"u64": 18446744073709551616})", std::nullopt},
        {R"({"u64": -1})", std::nullopt},
        // Reals: whole ones in range are taken, the rest refused.
        {R"({"i32": 7.0})", "7"},
        {R"({"i32": 7.5})", std::nullopt},
        {R"({"i32": -0.25})", std::nullopt},
        {R"({"i64": 1e300})", std::nullopt},
        {R"({"u32": 4294967296.0})", std::nullopt},
        // Booleans are 0 and 1; text is read as the number it starts with.
        {R"({"u8": true})", "1"},
        {R"({"i16": "-12"})", "-12"},
        {R"({"i16": "40000"})", std::nullopt},
        {R"({"u16": "-1"})", std::nullopt},
        {R"({"u64": "18446744073709551615"})", "18446744073709551615"},
        {R"({"u64": "18446744073709551616"})", std::nullopt},
        {R"({"i64": "-9223372036854775809"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        const Value wire = json(c.wire);
        // Each wire dictionary has exactly one entry, so its first key names the member to read
        // back.
        const std::string field = wire.asDictionary()->begin()->first.stringOr();
        platform::ErrorPtr error;
        auto model = CLDMapJSONAdapter::modelOfClass<TestWidths>(wire, &error);
        if (c.stored) {
            ASSERT_TRUE(model) << (error ? error->description() : "");
            EXPECT_EQ(read(*model, field), *c.stored);
        } else {
            // Refusal means no model at all, not a model whose member keeps its initial value.
            EXPECT_FALSE(model);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), CLDMapModelErrorDomain);
        }
    }
}

TEST(CLDMapJSONAdapter, NestedModelsThatFailAreDroppedAndLogged) {
    // Capturing starts before the conversion and ends before the first ASSERT, because an early
    // return from the test would otherwise leave stderr redirected.
    testing::internal::CaptureStderr();
    auto r = record(R"({"Owner": {"age": [1]}, "People": [{"name": "A"}, {"member": {}}, {"name": "C"}]})");
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->owner.isNil());
    // The middle person fails on its member value and is removed, so "C" moves from wire index 2
    // to index 1. The outer record is still created.
    ASSERT_EQ(r->people.count(), 2u);
    EXPECT_EQ(r->people.at(1).as<TestPerson>()->name, Value("C"));
    EXPECT_NE(logged.find("Could not convert a nested TestPerson"), std::string::npos) << logged;
}

TEST(CLDMapValueTransformer, NamedMappingAndInvertedTransformers) {
    auto url = CLDMapValueTransformer::valueTransformerForName(CLDMapURLValueTransformerName);
    auto boolean = CLDMapValueTransformer::valueTransformerForName(CLDMapBooleanValueTransformerName);
    ASSERT_TRUE(url && boolean);
    EXPECT_TRUE(url->allowsReverseTransformation());
    EXPECT_TRUE(url->transformedValue(42).isNil());
    EXPECT_TRUE(url->transformedValue("not a url").isNil());
    EXPECT_EQ(url->reverseTransformedValue(url->transformedValue("https://storage.test/x")),
              Value("https://storage.test/x"));
    // The reverse direction takes a URL object; text is refused even when it spells a valid URL.
    EXPECT_TRUE(url->reverseTransformedValue("https://storage.test/x").isNil());
    // Any number is accepted and becomes a boolean, 2.5 included, while text gives nil.
    EXPECT_EQ(boolean->transformedValue(0), Value(false));
    EXPECT_TRUE(boolean->transformedValue(2.5).isBool());
    EXPECT_TRUE(boolean->reverseTransformedValue("yes").isNil());

    // The two extra arguments are the fallbacks for values not in the dictionary: 0 when mapping
    // forward, "none" when mapping back. Nil in reverse also gets the fallback.
    auto mapping =
        cldmap_valueMappingTransformerWithDictionary(Value::makeDictionary({{"one", 1}}), 0, "none");
    EXPECT_EQ(mapping->transformedValue("one"), Value(1));
    EXPECT_EQ(mapping->transformedValue("two"), Value(0));
    EXPECT_EQ(mapping->reverseTransformedValue(1), Value("one"));
    EXPECT_EQ(mapping->reverseTransformedValue(2), Value("none"));
    EXPECT_EQ(mapping->reverseTransformedValue(Value()), Value("none"));
    // A null key also matches a nil input. Without fallbacks, a value that is not in the
    // dictionary gives nil.
    auto nullMapping =
        cldmap_valueMappingTransformerWithDictionary(Value::makeDictionary({{Value::null(), "empty"}}));
    EXPECT_EQ(nullMapping->transformedValue(Value()), Value("empty"));
    EXPECT_TRUE(nullMapping->transformedValue("x").isNil());

    // Inverting swaps the two directions of the mapping above, so 1 now leads to "one" by the
    // forward call.
    auto inverted = cldmap_invertedTransformer(mapping);
    EXPECT_EQ(inverted->transformedValue(1), Value("one"));
    EXPECT_EQ(inverted->reverseTransformedValue("one"), Value(1));

    // With a single block there is no way back: the transformer says so, and a reverse call gives
    // nil instead of the input.
    auto forwardOnly = CLDMapValueTransformer::transformerWithBlock(
        [](const Value& v) { return Value(v.integerValue() * 2); });
    EXPECT_FALSE(forwardOnly->allowsReverseTransformation());
    EXPECT_EQ(forwardOnly->transformedValue(4), Value(8));
    EXPECT_TRUE(forwardOnly->reverseTransformedValue(4).isNil());

    auto dates = cldmap_dateTransformerWithFormat(CLDRFC822Date1Format);
    const Value date = dates->transformedValue("Thu, 02 Jan 2020 03:04:05 GMT");
    ASSERT_TRUE(date.isDate());
    // The date has to come back as the same text, including the weekday and the GMT suffix.
    EXPECT_EQ(dates->reverseTransformedValue(date), Value("Thu, 02 Jan 2020 03:04:05 GMT"));
    auto numbers = cldmap_numberTransformer();
    EXPECT_EQ(numbers->transformedValue("-1.5"), Value(-1.5));
    // The whole text must be a number here, unlike text read into an integer property, where a
    // leading number is enough.
    EXPECT_TRUE(numbers->transformedValue("12abc").isNil());
}

TEST(CLDMapCollectionAdditions, ReturnNewCollections) {
    const Value empty = Value::makeArray();
    EXPECT_EQ(cldmap_arrayByRemovingFirstObject(empty).asArray(), empty.asArray());
    EXPECT_EQ(cldmap_arrayByRemovingLastObject(empty).asArray(), empty.asArray());
    EXPECT_TRUE(cldmap_firstObject(empty).isNil());
    const Value list = Value::makeArray({1, 2, 1, 3});
    EXPECT_EQ(cldmap_firstObject(list), Value(1));
    // Every element equal to the argument goes, so both 1s disappear, while the next two calls
    // take off one end element each.
    EXPECT_EQ(cldmap_arrayByRemovingObject(list, 1), Value::makeArray({2, 3}));
    EXPECT_EQ(cldmap_arrayByRemovingFirstObject(list), Value::makeArray({2, 1, 3}));
    EXPECT_EQ(cldmap_arrayByRemovingLastObject(list), Value::makeArray({1, 2, 1}));
    EXPECT_EQ(list.count(), 4u);
    const Value a = Value::makeDictionary({{"x", 1}, {"y", 2}});
    // Where both dictionaries have a key, the added entry wins: y becomes 3. The count check at
    // the end shows that a itself still has its two entries.
    EXPECT_EQ(cldmap_dictionaryByAddingEntriesFromDictionary(a, Value::makeDictionary({{"y", 3}, {"z", 4}})),
              Value::makeDictionary({{"x", 1}, {"y", 3}, {"z", 4}}));
    EXPECT_EQ(cldmap_dictionaryByRemovingEntriesWithKeys(a, {Value("x")}), Value::makeDictionary({{"y", 2}}));
    EXPECT_EQ(a.count(), 2u);
}
