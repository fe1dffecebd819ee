// The query protocol's flat names and encodings, and the Compute dialect's,
// from a small definition, then the token service's own definition.

#include "CLDCore/Definitions/CLDQueryProtocol.h"
#include "CLDCore/STS/Model/CLDSTSResources.h"
#include "DefinitionTestSupport.h"
#include "platform/foundation/Date.h"

#include <map>

using platform::Value;

namespace {

// Several shapes differ in a single attribute, so that a case can show what that attribute does to
// the flat name: IdList and BareFlatIdList differ in "flattened", FlatIdList adds an element name,
// and NamedMap renames the key and value parts. When and EpochWhen differ only in timestampFormat.
const Value& queryDocument() {
    static const Value document = definitiontest::json(R"({
      "metadata": {"apiVersion": "2020-02-02", "protocol": "query"},
      "operations": {"Do": {"http": {"method": "POST", "requestUri": "/"}, "input": {"shape": "DoRequest"}}},
      "shapes": {
        "DoRequest": {"type": "structure", "members": {
          "Name": {"shape": "Text"},
          "Renamed": {"shape": "Text", "locationName": "instanceName"},
          "Queried": {"shape": "Text", "locationName": "other", "queryName": "Chosen"},
          "Config": {"shape": "Config"},
          "Items": {"shape": "ConfigList"},
          "Ids": {"shape": "IdList"},
          "FlatIds": {"shape": "FlatIdList"},
          "BareIds": {"shape": "BareFlatIdList"},
          "Attributes": {"shape": "Attributes"},
          "FlatAttributes": {"shape": "FlatAttributes"},
          "Named": {"shape": "NamedMap"},
          "Enabled": {"shape": "Flag"},
          "When": {"shape": "When"},
          "Epoch": {"shape": "EpochWhen"},
          "Blob": {"shape": "Blob"},
          "Count": {"shape": "Count"}}},
        "Config": {"type": "structure", "members": {"Name": {"shape": "Text"}}},
        "ConfigList": {"type": "list", "member": {"shape": "Config"}},
        "IdList": {"type": "list", "member": {"shape": "Text"}},
        "FlatIdList": {"type": "list", "flattened": true, "member": {"shape": "Text", "locationName": "Id"}},
        "BareFlatIdList": {"type": "list", "flattened": true, "member": {"shape": "Text"}},
        "Attributes": {"type": "map", "key": {"shape": "Text"}, "value": {"shape": "Text"}},
        "FlatAttributes": {"type": "map", "flattened": true, "key": {"shape": "Text"}, "value": {"shape": "Text"}},
        "NamedMap": {"type": "map", "key": {"shape": "Text", "locationName": "Name"}, "value": {"shape": "Text", "locationName": "Val"}},
        "Text": {"type": "string"},
        "Flag": {"type": "boolean"},
        "When": {"type": "timestamp"},
        "EpochWhen": {"type": "timestamp", "timestampFormat": "unixTimestamp"},
        "Blob": {"type": "blob"},
        "Count": {"type": "integer"}
      }})");
    return document;
}

// Splits a form body into names and values without decoding them, so that expectations can check
// the percent-encoding itself. The map also makes comparisons independent of the order of the
// pairs.
std::map<std::string, std::string> pairs(const std::string& body) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start < body.size()) {
        // For the last pair find() returns npos, which min() cuts down to the body's size; start
        // then becomes size + 1 and ends the loop.
        const size_t end = std::min(body.find('&', start), body.size());
        const std::string piece = body.substr(start, end - start);
        const size_t equals = piece.find('=');
        // This does not stop the test. Without '=' the name is the whole piece, and npos + 1 wraps
        // to 0, so the value is the whole piece too.
        EXPECT_NE(equals, std::string::npos) << piece;
        // emplace() keeps the first entry and reports false for a name already present; without
        // this check the map would hide a repeated pair.
        EXPECT_TRUE(out.emplace(piece.substr(0, equals), piece.substr(equals + 1)).second) << "repeated " << piece;
        start = end + 1;
    }
    return out;
}

// Runs both steps, first flattening the parameters by the action's input shape and then writing
// them as a form body, and returns the pairs with their values still encoded.
std::map<std::string, std::string> encoded(const Value& parameters, CLDQueryDialect dialect = CLDQueryDialect::Query,
                                           const Value& definition = queryDocument(), const std::string& action = "Do") {
    platform::ErrorPtr error;
    const Value flat = CLDQueryParamBuilder::buildFormattedParams(parameters, action, definition, &error, dialect);
    EXPECT_FALSE(error) << (error ? error->description() : "");
    return pairs(CLDQueryParamBuilder::formBody(flat));
}

// 1420070400 is 2015-01-01T00:00:00Z; the same date is used for the text format and for the Unix
// format.
const Value kDate = Value(platform::Date::fromUnixTime(1420070400));

} // namespace

TEST(QueryProtocol, FlatNamesFollowTheShape) {
    struct Case {
        const char* name;
        Value parameters;
        std::map<std::string, std::string> expected;
    };
    // A plain list adds "member" and an index that starts at 1, so the second Config in Items
    // gives "Items.member.2.Name". A flattened list drops "member", and an element name then
    // replaces the list's own name: FlatIds gives "Id.1", while BareIds, which has none, gives
    // "BareIds.1". Maps use "entry" in the same way, with "key" and "value" unless the shape names
    // them. Values are expected in encoded form, so ':' is %3A and the '/' of "aGk/" is %2F. An
    // empty list adds no pair.
    const Case cases[] = {
        {"nothing", Value::makeDictionary(), {}},
        {"renamed member", Value::makeDictionary({{"Renamed", "x"}}), {{"instanceName", "x"}}},
        {"nested structure", Value::makeDictionary({{"Config", Value::makeDictionary({{"Name", "x"}})}}), {{"Config.Name", "x"}}},
        {"structure in a list",
         Value::makeDictionary({{"Items", Value::makeArray({Value::makeDictionary({{"Name", "a"}}), Value::makeDictionary({{"Name", "b"}})})}}),
         {{"Items.member.1.Name", "a"}, {"Items.member.2.Name", "b"}}},
        {"list", Value::makeDictionary({{"Ids", Value::makeArray({"a", "b"})}}), {{"Ids.member.1", "a"}, {"Ids.member.2", "b"}}},
        {"flattened list with element name", Value::makeDictionary({{"FlatIds", Value::makeArray({"a", "b"})}}), {{"Id.1", "a"}, {"Id.2", "b"}}},
        {"flattened list without", Value::makeDictionary({{"BareIds", Value::makeArray({"a"})}}), {{"BareIds.1", "a"}}},
        {"empty list", Value::makeDictionary({{"Ids", Value::makeArray()}}), {}},
        {"map in case-insensitive key order", Value::makeDictionary({{"Attributes", Value::makeDictionary({{"b", "2"}, {"A", "1"}})}}),
         {{"Attributes.entry.1.key", "A"}, {"Attributes.entry.1.value", "1"}, {"Attributes.entry.2.key", "b"}, {"Attributes.entry.2.value", "2"}}},
        {"flattened map", Value::makeDictionary({{"FlatAttributes", Value::makeDictionary({{"k", "v"}})}}),
         {{"FlatAttributes.1.key", "k"}, {"FlatAttributes.1.value", "v"}}},
        {"map with named key and value", Value::makeDictionary({{"Named", Value::makeDictionary({{"k", "v"}})}}),
         {{"Named.entry.1.Name", "k"}, {"Named.entry.1.Val", "v"}}},
        {"booleans", Value::makeDictionary({{"Enabled", 1}}), {{"Enabled", "true"}}},
        {"false", Value::makeDictionary({{"Enabled", 0}}), {{"Enabled", "false"}}},
        {"timestamp", Value::makeDictionary({{"When", kDate}}), {{"When", "2015-01-01T00%3A00%3A00Z"}}},
        {"timestamp from text", Value::makeDictionary({{"When", "2015-01-01T00:00:00Z"}}), {{"When", "2015-01-01T00%3A00%3A00Z"}}},
        {"unix timestamp", Value::makeDictionary({{"Epoch", kDate}}), {{"Epoch", "1420070400"}}},
        {"blob", Value::makeDictionary({{"Blob", "hi?"}}), {{"Blob", "aGk%2F"}}},
        {"number", Value::makeDictionary({{"Count", 3600}}), {{"Count", "3600"}}},
        {"not a member", Value::makeDictionary({{"Stranger", "x"}}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Action and Version belong to each request, even one without parameters, so they are
        // added to a copy here instead of being repeated in each row.
        auto expected = c.expected;
        expected["Action"] = "Do";
        expected["Version"] = "2020-02-02";
        EXPECT_EQ(encoded(c.parameters), expected);
    }
}

TEST(QueryProtocol, EveryValueIsEncodedSoNoValueCanAddAPair) {
    // The value holds the separators '&' and '=' and a complete "Action=Evil" pair. They must come
    // out as %26 and %3D, or pairs() would see a second Action. A space becomes %20 and not '+',
    // 'é' becomes its two UTF-8 bytes, and '~' and '-' stay as they are.
    const auto body = encoded(Value::makeDictionary({{"Name", "a b+c/d=e&Action=Evil~-é"}}));
    EXPECT_EQ(body.at("Name"), "a%20b%2Bc%2Fd%3De%26Action%3DEvil~-%C3%A9");
    EXPECT_EQ(body.at("Action"), "Do");
    // Escapes already in a value are decoded before it is encoded: "%41" becomes 'A', which needs
    // no escape, instead of "%2541".
    EXPECT_EQ(encoded(Value::makeDictionary({{"Name", "%41"}})).at("Name"), "A");
}

TEST(QueryProtocol, TheComputeDialect) {
    // In this dialect a queryName is used as written (Chosen), and otherwise the locationName gets
    // a capital first letter, so instanceName becomes InstanceName. Lists have no "member" part
    // whether flattened or not, and FlatIds keeps its own name although its element is called Id.
    const auto body = encoded(Value::makeDictionary({{"Renamed", "i-1"},
                                                     {"Queried", "q"},
                                                     {"Name", "n"},
                                                     {"Ids", Value::makeArray({"a", "b"})},
                                                     {"FlatIds", Value::makeArray({"c"})},
                                                     {"Items", Value::makeArray({Value::makeDictionary({{"Name", "x"}})})}}),
                              CLDQueryDialect::Compute);
    const std::map<std::string, std::string> expected = {{"Action", "Do"},        {"Version", "2020-02-02"}, {"InstanceName", "i-1"},
                                                         {"Chosen", "q"},          {"Name", "n"},             {"Ids.1", "a"},
                                                         {"Ids.2", "b"},           {"FlatIds.1", "c"},        {"Items.1.Name", "x"}};
    EXPECT_EQ(body, expected);
    EXPECT_EQ(CLDComputeParamBuilder::upperCaseFirstChar("instanceId"), "InstanceId");
    EXPECT_EQ(CLDComputeParamBuilder::upperCaseFirstChar(""), "");

    platform::ErrorPtr error;
    // The same map is accepted by the Query dialect above. Here it must fail, with a code from the
    // query builder's set but under the Compute builder's own domain, so callers have to check
    // both.
    CLDComputeParamBuilder::buildFormattedParams(Value::makeDictionary({{"Attributes", Value::makeDictionary({{"k", "v"}})}}), "Do",
                                                 queryDocument(), &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), CLDComputeParamBuilderErrorDomain);
    EXPECT_EQ(error->code(), CLDQueryParamBuilderMapNotSupported);
}

TEST(QueryProtocol, FailuresNameTheirCause) {
    struct Case {
        Value parameters;
        std::string action;
        Value definition;
        int64_t code;
    };
    // An empty action and one that the definition does not list share a code, while an empty
    // definition has its own even though the action cannot be found there either. The last row
    // gives a number where the shape wants a blob.
    const Case cases[] = {
        {Value::makeDictionary({{"Name", "x"}}), "", queryDocument(), CLDQueryParamBuilderInvalidParameter},
        {Value::makeDictionary({{"Name", "x"}}), "Unknown", queryDocument(), CLDQueryParamBuilderInvalidParameter},
        {Value::makeDictionary({{"Name", "x"}}), "Do", Value::makeDictionary(), CLDQueryParamBuilderDefinitionFileIsEmpty},
        {Value::makeDictionary({{"Blob", 5}}), "Do", queryDocument(), CLDQueryParamBuilderInvalidBlob},
    };
    for (const auto& c : cases) {
        platform::ErrorPtr error;
        CLDQueryParamBuilder::buildFormattedParams(c.parameters, c.action, c.definition, &error);
        // A fatal check leaves the whole test, so the rows after a failing one are not run.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), CLDQueryParamBuilderErrorDomain);
        EXPECT_EQ(error->code(), c.code);
    }
}

TEST(QueryProtocol, TheRequestSerializerWritesTheFormBody) {
    const Value& sts = CLDSTSResources::sharedInstance().JSONObject();
    CLDQueryStringRequestSerializer serializer(sts, "AssumeRole");
    platform::URLRequest request;
    request.setURL("https://sts.cloud.test/");
    request.setHTTPMethod("POST");
    // DurationSeconds goes in as a number and comes out as plain digits, while the colon in
    // "arn:x" has to be escaped.
    ASSERT_FALSE(serializer.serialize(request, {}, Value::makeDictionary({{"RoleArn", "arn:x"}, {"RoleSessionName", "s"}, {"DurationSeconds", 3600}})));
    const auto body = pairs(platform::stringFromData(*request.httpBody()));
    // The version is not passed in by the test; it comes from the token service's definition.
    const std::map<std::string, std::string> expected = {
        {"Action", "AssumeRole"}, {"Version", "2011-06-15"}, {"RoleArn", "arn%3Ax"}, {"RoleSessionName", "s"}, {"DurationSeconds", "3600"}};
    EXPECT_EQ(body, expected);
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");

    // The form type checked above is only a default: a Content-Type passed by the caller is kept.
    platform::URLRequest typed;
    typed.setHTTPMethod("POST");
    ASSERT_FALSE(serializer.serialize(typed, {{"Content-Type", "text/plain"}}, Value()));
    EXPECT_EQ(typed.valueForHTTPHeaderField("Content-Type"), "text/plain");
    // Even nil parameters give a body, made of the two pairs Action and Version.
    EXPECT_EQ(pairs(platform::stringFromData(*typed.httpBody())).size(), 2u);
}
