// Default containers from JSON documents and property lists.

#include "RecordingLogger.h"
#include "TagManager/Loading/TAGSerialization.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/PropertyList.h"

#include "typesystem.pb.h"

#include <gtest/gtest.h>

namespace {

using platform::Value;

// Hands the text over as raw bytes, so the tests that use it cover the parsing as well as the
// conversion. The tests for unsupported types and property lists go in one step later, with an
// object that is already parsed.
TAGExpandedResourcePtr fromJSON(const std::string& json) {
    return TAGSerialization::expandResourceFromData(platform::dataFromString(json));
}

// Finds the macro by name, checks that it is a "_c" call whose "instance_name" repeats that name,
// and returns its "value" property. The answer is null when the name has no macro or more than
// one, so a duplicated entry cannot pass as a single one.
TAGPValuePtr macroValue(const TAGExpandedResource& resource, const std::string& name) {
    auto calls = resource.macrosByName(name);
    if (!calls || calls->size() != 1) return nullptr;
    EXPECT_EQ((*calls)[0]->propertyForKey("function")->function_id(), "_c");
    EXPECT_EQ((*calls)[0]->propertyForKey("instance_name")->string(), name);
    return (*calls)[0]->propertyForKey("value");
}

TEST(SerializationTest, EveryTopLevelEntryBecomesAConstantMacro) {
    auto resource = fromJSON(R"({"title":"Hello","count":3,"ratio":0.5,"on":true,"nested":{"a":1}})");
    EXPECT_TRUE(resource->rules().empty());
    // Five keys at the top level give five macros; the "a" inside "nested" is not counted, and its
    // lookup at the end finds nothing.
    EXPECT_EQ(resource->macroNames().size(), 5u);
    EXPECT_EQ(resource->version(), "");
    EXPECT_EQ(macroValue(*resource, "title")->string(), "Hello");
    EXPECT_EQ(macroValue(*resource, "count")->integer(), 3);
    // A fraction is carried as text, so 0.5 arrives as the string "0.5", while the whole number 3
    // keeps its integer type.
    EXPECT_EQ(macroValue(*resource, "ratio")->type(), tagp::TAGPValue::String);
    EXPECT_EQ(macroValue(*resource, "ratio")->string(), "0.5");
    EXPECT_EQ(macroValue(*resource, "on")->type(), tagp::TAGPValue::Boolean);
    EXPECT_TRUE(macroValue(*resource, "on")->boolean());
    EXPECT_EQ(macroValue(*resource, "nested")->type(), tagp::TAGPValue::Map);
    EXPECT_EQ(resource->macrosByName("a"), nullptr);
}

// Each document holds one value of a type that has no container form, and the reason must name
// that type. In the "nested null" case the null sits one map further down, so a check of the
// top-level values alone would miss it.
TEST(SerializationTest, UnsupportedTypesThrowAtAnyDepth) {
    struct Case {
        const char* name;
        Value document;
        const char* reason;
    } cases[] = {
        {"list", Value::makeDictionary({{Value("l"), Value::makeArray({Value(1)})}}), "Type array is not supported"},
        {"nested null", Value::makeDictionary({{Value("m"), Value::makeDictionary({{Value("n"), Value::null()}})}}),
         "Type null is not supported"},
        {"date", Value::makeDictionary({{Value("d"), Value(platform::Date())}}), "Type date is not supported"},
        {"data", Value::makeDictionary({{Value("d"), Value(platform::Data{1})}}), "Type data is not supported"},
    };
    for (const auto& c : cases) {
        try {
            TAGSerialization::expandedResourceFromDeserializedObject(c.document);
            // Reached only when nothing was thrown. It records the failure without ending the
            // test, so the remaining cases still run.
            ADD_FAILURE() << c.name;
        } catch (const platform::Exception& exception) {
            EXPECT_EQ(exception.name(), "NotSupportedException") << c.name;
            EXPECT_EQ(exception.reason(), c.reason) << c.name;
        }
    }
}

TEST(SerializationTest, DocumentsWithoutAMapGiveNoMacros) {
    LogRecording log;
    EXPECT_TRUE(fromJSON("{}")->macroNames().empty());
    EXPECT_TRUE(fromJSON("\"just text\"")->macroNames().empty());
    EXPECT_TRUE(fromJSON("42")->macroNames().empty());
    EXPECT_TRUE(fromJSON("not json")->macroNames().empty());
    // The message comes from "not json": the other three texts are valid JSON and none of them
    // parses to nil.
    EXPECT_TRUE(log->contains("error: Converting to Value from unknown object type: nil"));
}

TEST(SerializationTest, PropertyListDictionaryBehavesLikeJSON) {
    const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>title</key><string>Hello</string><key>on</key><false/><key>n</key><integer>7</integer></dict></plist>)";
    auto plist = platform::PropertyList::read(platform::dataFromString(xml));
    // Stops here if the XML did not parse to a dictionary, so that a reader problem is not
    // reported as a conversion problem.
    ASSERT_TRUE(plist.isDictionary());
    auto resource = TAGSerialization::expandedResourceFromDeserializedObject(plist);
    EXPECT_EQ(macroValue(*resource, "title")->string(), "Hello");
    EXPECT_FALSE(macroValue(*resource, "on")->boolean());
    EXPECT_EQ(macroValue(*resource, "n")->integer(), 7);
}

} // namespace
