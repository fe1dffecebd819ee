// The expanded resource model and its builders.

#include "TagManager/Format/TAGExpandedResource.h"
#include "ValueBuilders.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// A builder with nothing set still builds a usable resource: the lists are empty, the version is
// an empty string and the format version is 0.
TEST(ExpandedModelTest, EmptyBuilderBuildsAnEmptyResource) {
    auto resource = TAGExpandedResource::builder()->build();
    EXPECT_TRUE(resource->rules().empty());
    EXPECT_TRUE(resource->macroNames().empty());
    EXPECT_EQ(resource->version(), "");
    EXPECT_EQ(resource->resourceFormatVersion(), 0);
    // The text is compared whole, so spacing counts: the empty version leaves two spaces before
    // "Format".
    EXPECT_EQ(resource->description(), "Rules: ()  Macros: { }  Version:  Format: 0");
}

// Macros are grouped by the string in their instance-name property, and calls sharing a name form
// a list in the order they were added. A name that was not filed gives null rather than an empty
// list, so a caller must check before dereferencing.
TEST(ExpandedModelTest, MacrosAreFiledByInstanceName) {
    auto make = [](const char* name) {
        TAGExpandedFunctionCallBuilder builder;
        // For a null name the property is left out altogether, which is not the same as setting it
        // to an empty string.
        if (name) builder.addPropertyWithValue(stringValue(name), TAGExpandedFunctionCall::kInstanceNameKey);
        return builder.build();
    };
    auto a1 = make("a"), a2 = make("a"), unnamed = make(nullptr);
    auto builder = TAGExpandedResource::builder();
    builder->addMacro(a1);
    builder->addMacro(a2);
    builder->addMacro(unnamed);
    auto resource = builder->build();
    ASSERT_NE(resource->macrosByName("a"), nullptr);
    EXPECT_EQ(*resource->macrosByName("a"), (TAGFunctionCallList{a1, a2}));
    // A call without the property is filed under the empty string, so it can still be found.
    EXPECT_EQ(*resource->macrosByName(""), (TAGFunctionCallList{unnamed}));
    EXPECT_EQ(resource->macrosByName("b"), nullptr);
}

// A built call is independent of its builder, and a copy is independent of the call it came from.
// Adding the same key twice keeps the later value.
TEST(ExpandedModelTest, CallsOwnTheirProperties) {
    TAGExpandedFunctionCallBuilder builder;
    builder.addPropertyWithValue(stringValue("first"), "k");
    builder.addPropertyWithValue(stringValue("last"), "k");
    auto call = builder.build();
    // The builder stays usable after build(), but this addition must not reach the call already
    // built.
    builder.addPropertyWithValue(stringValue("after build"), "other");
    EXPECT_EQ(call->propertyForKey("k")->string(), "last");
    EXPECT_EQ(call->propertyForKey("other"), nullptr);

    auto copy = call->copy();
    call->updateCacheablePropertyWithValue(stringValue("updated"), "k");
    EXPECT_EQ(copy->propertyForKey("k")->string(), "last");
    EXPECT_EQ(call->propertyForKey("k")->string(), "updated");
}

TEST(ExpandedModelTest, TheBuilderHandsOverRulesAndVersions) {
    auto rule = std::make_shared<TAGExpandedRule>(TAGFunctionCallList{}, TAGFunctionCallList{}, TAGFunctionCallList{},
                                                  TAGFunctionCallList{}, TAGFunctionCallList{}, TAGFunctionCallList{});
    auto builder = TAGExpandedResource::builder();
    builder->addRule(rule);
    // Adding the same rule again is not treated as a duplicate: the resource lists it twice.
    builder->addRule(rule);
    builder->setVersion("12");
    builder->setResourceFormatVersion(3);
    EXPECT_EQ(builder->version(), "12");
    EXPECT_EQ(builder->resourceFormatVersion(), 3);
    auto resource = builder->build();
    ASSERT_EQ(resource->rules().size(), 2u);
    // The rule is held by shared pointer, so this checks for the same object, not for an equal
    // one.
    EXPECT_EQ(resource->rules()[0], rule);
    EXPECT_EQ(resource->version(), "12");
    EXPECT_EQ(resource->resourceFormatVersion(), 3);
}

// The builder shows what it holds so far; a built call's whole property map
// can be replaced, and its copy keeps the old one.
TEST(ExpandedModelTest, PropertyMapsOfBuildersAndCalls) {
    TAGExpandedFunctionCallBuilder builder;
    EXPECT_TRUE(builder.propertiesMap().empty());
    builder.addPropertyWithValue(stringValue("v"), "k");
    ASSERT_EQ(builder.propertiesMap().size(), 1u);
    EXPECT_EQ(builder.propertiesMap().at("k")->string(), "v");

    auto call = builder.build();
    auto copy = call->copy();
    // The new map replaces the old one instead of being merged into it, so "k" is gone afterwards.
    call->setPropertiesMap({{"other", stringValue("w")}});
    EXPECT_EQ(call->propertyForKey("k"), nullptr);
    EXPECT_EQ(call->propertyForKey("other")->string(), "w");
    EXPECT_EQ(copy->propertyForKey("k")->string(), "v");
}

TEST(ExpandedModelTest, ApproximateByteSize) {
    EXPECT_EQ(TAGExpandedFunctionCallBuilder().build()->approximateByteSize(), 0);
    TAGExpandedFunctionCallBuilder builder;
    builder.addPropertyWithValue(stringValue("ab"), "\xC3\xA9k"); // 2 UTF-16 units; value 08 01 12 02 61 62
    // The key takes three bytes in UTF-8 but counts as two units, so counting its bytes would give
    // 9 instead of 8.
    EXPECT_EQ(builder.build()->approximateByteSize(), 2 + 6);
}

TEST(ExpandedModelTest, RulesHoldTheirListsInOrder) {
    auto call = TAGExpandedFunctionCallBuilder().build();
    TAGExpandedRuleBuilder builder;
    builder.addAddTag(call);
    builder.addAddTag(call);
    builder.addNegativePredicate(call);
    auto rule = builder.build();
    EXPECT_EQ(rule->addTags().size(), 2u);
    EXPECT_EQ(rule->negativePredicates().size(), 1u);
    EXPECT_TRUE(rule->positivePredicates().empty());
    // rfind with position 0 returns 0 only when the text starts with this prefix; the rest is not
    // compared.
    EXPECT_EQ(rule->description().rfind("Positive predicates: ()  Negative predicates: (Properties: {", 0), 0u);
}

TEST(ExpandedModelTest, WriteBackWhileOthersReadIsSafe) {
    auto call = TAGExpandedFunctionCallBuilder().build();
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) call->updateCacheablePropertyWithValue(integerValue(i), "k");
    });
    // The size is thrown away because the loop only has to read the properties while the writer
    // changes them.
    for (int i = 0; i < 2000; ++i) (void)call->properties().size();
    writer.join();
    // After the join the last write is visible: i ends at 1999.
    EXPECT_EQ(call->propertyForKey("k")->integer(), 1999);
}

} // namespace
