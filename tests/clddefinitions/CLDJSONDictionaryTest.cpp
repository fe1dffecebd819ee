/*
 * Checks the order in which a CLDJSONDictionary looks a key up. A JSON rule is wrapped together
 * with a table of shapes; a key the rule lacks is sought in the rule's metadata, then in the shape
 * that the rule names. The cases build views from inline JSON, walk into nested members with
 * rule(), and give several places the same key to see which one wins.
 */
#include "CLDCore/Definitions/CLDJSONDictionary.h"

#include "platform/foundation/JSON.h"

#include <gtest/gtest.h>

using platform::Value;

namespace {

Value json(const char* text) {
    platform::ErrorPtr error;
    // The check is non-fatal: a malformed literal is reported with its text, and the test goes on
    // with whatever value was returned.
    Value value = platform::JSON::read(std::string_view(text), 0, &error);
    EXPECT_FALSE(error) << text;
    return value;
}

// A small document's shape table: a structure whose members refer to shapes,
// a shape with metadata, and a member that overrides its shape's keys.
const Value& shapes() {
    // Parsed on the first call and kept for the rest of the run, so views can be given a reference
    // to it.
    static const Value table = json(R"({
        "GetIdInput": {"type": "structure", "required": ["IdentityPoolId"],
                       "members": {"IdentityId": {"shape": "IdentityId"},
                                   "Key": {"shape": "ObjectKey", "location": "uri", "locationName": "Key"},
                                   "Parts": {"shape": "PartList", "flattened": false}}},
        "IdentityId": {"type": "string", "min": 1},
        "ObjectKey": {"type": "string", "locationName": "ShapeKey"},
        "PartList": {"type": "list", "member": {"shape": "Part"}, "flattened": true},
        "Part": {"type": "structure", "members": {"ETag": {"shape": "ETag"}}},
        "ETag": {"type": "string"},
        "WithMetadata": {"metadata": {"protocol": "query", "type": "meta"}, "type": "structure"}
    })");
    return table;
}

} // namespace

TEST(CLDJSONDictionary, AViewOverAShapeReferenceAnswersTheShapesKeysButCountsOnlyItsOwn) {
    CLDJSONDictionary view(json(R"({"shape": "GetIdInput"})"), shapes());
    EXPECT_EQ(view["type"], Value("structure"));
    EXPECT_EQ(view.count(), 1u);
    EXPECT_EQ(view.keys(), std::vector<std::string>{"shape"});
    // Arrays and scalars come back as they are.
    EXPECT_TRUE(view["required"].isArray());
}

TEST(CLDJSONDictionary, NestedDictionariesAreViewsSoChainsResolveEveryShape) {
    CLDJSONDictionary input(json(R"({"shape": "GetIdInput"})"), shapes());
    EXPECT_EQ(input.rule("members").rule("IdentityId")["type"], Value("string"));
    EXPECT_EQ(input.rule("members").rule("IdentityId")["min"], Value(1));
    EXPECT_EQ(input.rule("members").count(), 3u);
    // Two references are resolved here: Parts names PartList, whose member names Part, so
    // "members" below comes from Part.
    const auto part = input.rule("members").rule("Parts").rule("member");
    EXPECT_EQ(part.rule("members").rule("ETag")["type"], Value("string"));
}

TEST(CLDJSONDictionary, TheRulesOwnEntriesHideTheShapes) {
    CLDJSONDictionary members = CLDJSONDictionary(json(R"({"shape": "GetIdInput"})"), shapes()).rule("members");
    EXPECT_EQ(members.rule("Key")["locationName"], Value("Key"));
    EXPECT_EQ(members.rule("Key")["type"], Value("string"));
    // false on the member wins over true on the list shape.
    EXPECT_FALSE(members.rule("Parts").boolForKey("flattened"));
    // A key found nowhere reads as nil, so the type check proves that a stored false was found.
    EXPECT_TRUE(members.rule("Parts")["flattened"].isBool());
}

TEST(CLDJSONDictionary, MetadataIsSearchedAfterTheRuleAndBeforeTheShape) {
    // "type" has three candidates: "rule-meta" in the rule's metadata, "structure" in the shape
    // and "meta" in the shape's metadata. The rule has no "type" of its own, so its metadata wins.
    CLDJSONDictionary view(json(R"({"metadata": {"type": "rule-meta"}, "shape": "WithMetadata"})"), shapes());
    EXPECT_EQ(view["type"], Value("rule-meta"));
    EXPECT_EQ(view["protocol"], Value("query")); // the shape's own metadata
}

TEST(CLDJSONDictionary, UnknownOrMissingShapesAnswerNilForKeysTheRuleLacks) {
    for (const char* rule : {R"({"shape": "Nowhere"})", R"({"location": "uri"})", R"({"shape": ""})",
                             R"({"shape": 7})"}) {
        CLDJSONDictionary view(json(rule), shapes());
        EXPECT_TRUE(view["type"].isNil()) << rule;
    }
    CLDJSONDictionary notADictionary(Value("text"), shapes());
    EXPECT_TRUE(notADictionary.empty());
    EXPECT_TRUE(notADictionary["type"].isNil());
    EXPECT_TRUE(CLDJSONDictionary()["anything"].isNil());
    // The shape does answer "type", but with a string; asking for it as a nested rule gives an
    // empty view.
    EXPECT_TRUE(CLDJSONDictionary(json(R"({"shape": "IdentityId"})"), shapes()).rule("type").empty());
}
