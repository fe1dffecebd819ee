// The JSON protocol's body building and answer reading, from a small
// definition, and the response serializer's error decisions.

#include "CLDCore/Definitions/CLDJSONProtocol.h"
#include "CLDCore/Definitions/CLDJSONSerializers.h"
#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDCore/Utility/CLDDataGzip.h"
#include "DefinitionTestSupport.h"
#include "platform/foundation/Date.h"
#include "platform/security/Base64.h"

using platform::Value;

namespace {

// Put has one member for each conversion under test, plus a renamed member and members carried in
// headers. Raw names a payload member on both sides, so its body is the blob itself instead of a
// JSON object. The cases below depend on these names, so a changed member or locationName changes
// their expected bodies.
const Value& jsonDocument() {
    static const Value document = definitiontest::json(R"({
      "metadata": {"apiVersion": "2014-06-30", "protocol": "json", "targetPrefix": "Svc"},
      "operations": {
        "Put": {"http": {"method": "POST", "requestUri": "/"}, "input": {"shape": "PutInput"}, "output": {"shape": "PutOutput"}},
        "Raw": {"http": {"method": "POST", "requestUri": "/"}, "input": {"shape": "RawInput"}, "output": {"shape": "RawOutput"}}
      },
      "shapes": {
        "PutInput": {"type": "structure", "members": {
          "Name": {"shape": "Text"},
          "Renamed": {"shape": "Text", "locationName": "wire_name"},
          "Header": {"shape": "Text", "location": "header", "locationName": "x-thing"},
          "When": {"shape": "When"},
          "Bytes": {"shape": "Blob"},
          "Nested": {"shape": "Nested"},
          "List": {"shape": "NestedList"},
          "Tags": {"shape": "Tags"},
          "Flag": {"shape": "Flag"},
          "Count": {"shape": "Count"}}},
        "PutOutput": {"type": "structure", "members": {
          "Name": {"shape": "Text"},
          "Renamed": {"shape": "Text", "locationName": "wire_name"},
          "When": {"shape": "When"},
          "Bytes": {"shape": "Blob"},
          "List": {"shape": "NestedList"},
          "RequestId": {"shape": "Text", "location": "header", "locationName": "x-request-id"}}},
        "RawInput": {"type": "structure", "payload": "Body", "members": {"Body": {"shape": "Blob"}}},
        "RawOutput": {"type": "structure", "payload": "Body", "members": {"Body": {"shape": "Stream"}}},
        "Nested": {"type": "structure", "members": {"Inner": {"shape": "Text"}}},
        "NestedList": {"type": "list", "member": {"shape": "Nested"}},
        "Tags": {"type": "map", "key": {"shape": "Text"}, "value": {"shape": "Text"}},
        "Text": {"type": "string"},
        "When": {"type": "timestamp"},
        "Blob": {"type": "blob"},
        "Stream": {"type": "blob", "streaming": true},
        "Flag": {"type": "boolean"},
        "Count": {"type": "integer"}
      }})");
    return document;
}

// Parses the built body again, so that cases compare JSON values and do not depend on how the
// builder spaces or orders its text. A build without data becomes a nil Value, which then fails
// the comparison. A builder error is reported here with its description.
Value built(const Value& parameters, const std::string& operation = "Put") {
    platform::ErrorPtr error;
    const auto data = CLDJSONBuilder::jsonDataForDictionary(parameters, operation, jsonDocument(), &error);
    EXPECT_FALSE(error) << (error ? error->description() : "");
    return data ? platform::JSON::read(*data) : Value();
}

// With the default argument the response has no headers at all, so the cases that use it also run
// without a Content-Type.
std::shared_ptr<platform::HTTPURLResponse> response(int status, platform::HTTPHeaders headers = {}) {
    return std::make_shared<platform::HTTPURLResponse>("https://svc.cloud.test/", status, std::move(headers));
}

} // namespace

TEST(JSONProtocol, BodiesFollowTheInputShape) {
    struct Case {
        const char* name;
        Value parameters;
        const char* expected;
    };
    // The expected bodies are written with wire names. "hi?" is the bytes 68 69 3F, which encode
    // to "aGk/"; its last character shows that the standard base64 alphabet is used, not the
    // URL-safe one. A date given as text and one given as a Date both become seconds, and the half
    // second survives. A null structure becomes {} and a null list [], so neither is dropped nor
    // written as null. Quotes inside a value must be escaped, or the last row would gain an
    // "Admin" key.
    const Case cases[] = {
        {"no parameters", Value::makeDictionary(), "{}"},
        {"wire names", Value::makeDictionary({{"Name", "n"}, {"Renamed", "r"}}), R"({"Name":"n","wire_name":"r"})"},
        {"header members and strangers stay out", Value::makeDictionary({{"Header", "h"}, {"Stranger", "s"}}), "{}"},
        {"timestamp as seconds", Value::makeDictionary({{"When", "2015-01-01T00:00:00Z"}}), R"({"When":1420070400})"},
        {"fractional timestamp", Value::makeDictionary({{"When", Value(platform::Date::fromUnixTime(1420070400.5))}}),
         R"({"When":1420070400.5})"},
        {"blob as base64", Value::makeDictionary({{"Bytes", "hi?"}}), R"({"Bytes":"aGk/"})"},
        {"nested list", Value::makeDictionary({{"List", Value::makeArray({Value::makeDictionary({{"Inner", "a"}})})}}),
         R"({"List":[{"Inner":"a"}]})"},
        {"map keys as given", Value::makeDictionary({{"Tags", Value::makeDictionary({{"b", "2"}, {"A", "1"}})}}),
         R"({"Tags":{"A":"1","b":"2"}})"},
        {"booleans and numbers stay", Value::makeDictionary({{"Flag", true}, {"Count", 3}}), R"({"Count":3,"Flag":true})"},
        {"null containers are empty", Value::makeDictionary({{"Nested", Value::null()}, {"List", Value::null()}}), R"({"List":[],"Nested":{}})"},
        {"text with quotes stays text", Value::makeDictionary({{"Name", "\",\"Admin\":true"}}), R"({"Name":"\",\"Admin\":true"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(built(c.parameters), definitiontest::json(c.expected));
    }
}

TEST(JSONProtocol, WrongKindsAndMissingRulesAreErrors) {
    platform::ErrorPtr error;
    // Nested is a structure, so text cannot be laid out by its shape and the builder has to refuse
    // it.
    CLDJSONBuilder::jsonDataForDictionary(Value::makeDictionary({{"Nested", "text"}}), "Put", jsonDocument(), &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), CLDJSONBuilderErrorDomain);
    EXPECT_EQ(error->code(), CLDJSONBuilderInvalidParameter);
    // Cleared so that the next check sees only the error of the next call; a leftover one would
    // satisfy ASSERT_TRUE by itself.
    error.reset();
    CLDJSONBuilder::jsonDataForDictionary(Value::makeDictionary({{"Name", "x"}}), "Unknown", jsonDocument(), &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), CLDJSONBuilderActionRuleIsEmpty);
    // A blob payload is the raw body.
    error.reset();
    // RawInput's payload names Body, so the bytes go out as they are, with neither the base64 that
    // the Bytes member gets in Put nor a surrounding object.
    const auto raw = CLDJSONBuilder::jsonDataForDictionary(Value::makeDictionary({{"Body", "raw bytes"}}), "Raw", jsonDocument(), &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(raw, platform::dataFromString("raw bytes"));
}

TEST(JSONProtocol, TheRequestSerializerPlacesHeadersContextAndGzip) {
    CLDJSONRequestSerializer serializer(jsonDocument(), "Put");
    platform::URLRequest request;
    request.setURL("https://svc.cloud.test/");
    request.setHTTPMethod("POST");
    // Each parameter has a different destination: Name goes into the JSON body, Header into
    // x-thing because of its location, and clientContext, which is no member of PutInput, into a
    // header of its own.
    const Value parameters = Value::makeDictionary({{"Name", "n"}, {"Header", "h"}, {"clientContext", "{\"version\":\"1.0\"}"}});
    // serialize() reports failure through its return value, so a false result means success. The
    // check is fatal because the lines below dereference the request's body.
    ASSERT_FALSE(serializer.serialize(request, {{"Content-Encoding", "gzip"}, {"X-Cld-Target", "Svc.Put"}}, parameters));
    EXPECT_EQ(request.valueForHTTPHeaderField("x-thing"), "h");
    EXPECT_EQ(request.valueForHTTPHeaderField("X-Cld-Target"), "Svc.Put");
    EXPECT_EQ(request.valueForHTTPHeaderField("x-cld-Client-Context-Encoding"), "base64");
    // The context is JSON text full of quotes, so it travels as base64 and has to be decoded
    // before it can be compared.
    const auto context = platform::Base64::decode(request.valueForHTTPHeaderField("x-cld-Client-Context").value_or(""));
    ASSERT_TRUE(context);
    EXPECT_EQ(std::string(context->begin(), context->end()), "{\"version\":\"1.0\"}");
    // The Content-Encoding header passed in makes the serializer compress the body, so it must be
    // unzipped before parsing. Only Name may be left in it, since the other two parameters went
    // into headers.
    const auto body = cldgzip_gunzippedData(*request.httpBody());
    ASSERT_TRUE(body);
    EXPECT_EQ(platform::JSON::read(std::string(body->begin(), body->end())), definitiontest::json(R"({"Name":"n"})"));
}

TEST(JSONProtocol, AnswersAreReadByTheOutputShape) {
    CLDJSONResponseSerializer serializer(jsonDocument(), "Put");
    platform::URLRequest request;
    platform::ErrorPtr error;
    // Reading reverses the building: wire_name comes back as Renamed, "aGk/" as the bytes of
    // "hi?", and RequestId is taken from the x-request-id header although the body lacks it. When
    // stays a number of seconds and is not turned into a date. Extra has no member in PutOutput
    // and is left out.
    const Value result = serializer.responseObjectForResponse(
        response(200, platform::HTTPHeaders({{"x-request-id", "r-1"}})), request, request,
        Value(platform::dataFromString(R"({"Name":"n","wire_name":"w","When":1420070400.5,"Bytes":"aGk/","List":[{"Inner":"a"}],"Extra":1})")),
        &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(result["Name"], Value("n"));
    EXPECT_EQ(result["Renamed"], Value("w"));
    EXPECT_EQ(result["When"], Value(1420070400.5));
    EXPECT_EQ(result["Bytes"], Value(platform::dataFromString("hi?")));
    EXPECT_EQ(result["List"].at(0)["Inner"], Value("a"));
    EXPECT_EQ(result["RequestId"], Value("r-1"));
    EXPECT_FALSE(result.contains("Extra"));

    // RawOutput's payload is a streaming blob, so the body must reach Body without being parsed;
    // "not json" would fail if it were read as JSON.
    CLDJSONResponseSerializer raw(jsonDocument(), "Raw");
    error.reset();
    const Value streamed = raw.responseObjectForResponse(response(200), request, request, Value(platform::dataFromString("not json")), &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(streamed["Body"], Value(platform::dataFromString("not json")));
}

TEST(JSONProtocol, FailedStatusesAreNeverResults) {
    struct Case {
        const char* name;
        int status;
        const char* contentType;
        const char* body;
        const char* domain;
        int64_t code;
    };
    // The part of __type after '#' is what counts, so "x.y#SignatureDoesNotMatch" gives code 3,
    // and a name without '#' is taken whole. When the body is empty, is not JSON or is an HTML
    // page, there is no name to look up and the status alone must still produce an error, with
    // code 0.
    const Case cases[] = {
        {"general name after #", 400, "application/json", R"({"__type":"x.y#SignatureDoesNotMatch","message":"m"})", CLDGeneralErrorDomain, 3},
        {"general name whole", 400, "application/json", R"({"__type":"RequestExpired"})", CLDGeneralErrorDomain, 4},
        {"bodiless 503", 503, "application/json", "", CLDGeneralErrorDomain, 0},
        {"not JSON", 500, "application/json", "<oops>", CLDGeneralErrorDomain, 0},
        {"an HTML page", 502, "text/html", "<html>bad gateway</html>", CLDGeneralErrorDomain, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLDJSONResponseSerializer serializer(jsonDocument(), "Put");
        platform::URLRequest request;
        platform::ErrorPtr error;
        // The result is ignored, because a failed status is judged here by the error alone.
        serializer.responseObjectForResponse(response(c.status, platform::HTTPHeaders({{"Content-Type", c.contentType}})), request, request,
                                             Value(platform::dataFromString(c.body)), &error);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), c.domain);
        EXPECT_EQ(error->code(), c.code);
    }
    // A service's own error name is left to the service's serializer.
    CLDJSONResponseSerializer serializer(jsonDocument(), "Put");
    // A fresh error pointer is needed, since the case expects none to be set.
    platform::URLRequest request;
    platform::ErrorPtr error;
    // ResourceNotFoundException is not one of the general names, so no error is set even though
    // the status is 404. The parsed body comes back with __type intact, prefix included, although
    // PutOutput has no such member; a caller therefore has to look at __type before it treats the
    // value as an answer.
    const Value result = serializer.responseObjectForResponse(response(404), request, request,
                                                              Value(platform::dataFromString(R"({"__type":"Svc#ResourceNotFoundException"})")), &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(result["__type"], Value("Svc#ResourceNotFoundException"));
}
