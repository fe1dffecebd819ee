/*
 * Checks how response serializers turn an HTTP reply into a decoded value, an error, or both at
 * once. The fixture tests put the wanted status, type and body into a URL of a local server, fetch
 * it through a session manager and look at what the completion received. The later tests call a
 * serializer directly with a response built by hand, so no request is sent. Errors are compared by
 * domain, code and underlying code, because a reply can fail in two ways and the order in which
 * the two are chained is part of the contract.
 */
#include "ManagerFixture.h"
#include "RecordingServer.h"

#include "platform/foundation/JSON.h"
#include "platform/foundation/KeyedCoder.h"
#include "platform/foundation/TextEncoding.h"
#include "platform/http/URLError.h"
#include "platform/security/Base64.h"
#include "webclient/WCHTTPSessionManager.h"
#include "webclient/WCQueryStringPair.h"
#include "webclient/WCURLResponseSerialization.h"

#include <gtest/gtest.h>

using platform::Data;
using platform::ErrorPtr;
using platform::Value;
using testing_support::Completion;
using testing_support::ManagerUnderTest;
using testing_support::RecordingServer;

namespace {

constexpr int64_t kBadServerResponse = platform::kURLErrorBadServerResponse;
constexpr int64_t kCannotDecode = platform::kURLErrorCannotDecodeContentData;

// The server's /respond URL for a reply.
std::string replyURL(const RecordingServer& server, int status, const char* type, const Data& body, bool gzip = false) {
    std::string base64 = platform::Base64::encode(body);
    // Turns the standard Base64 alphabet into the URL-safe one, '+' to '-' and '/' to '_'. Any
    // padding stays in the text and goes through the query escaping below.
    for (char& c : base64) c = c == '+' ? '-' : c == '/' ? '_' : c;
    std::string path = "/respond?status=" + std::to_string(status) + "&body=" + percentEscapeQueryComponent(base64);
    // A null type leaves the parameter out, which is how a case asks for a reply without a content
    // type.
    if (type) path += "&type=" + percentEscapeQueryComponent(type);
    if (gzip) path += "&gzip=1";
    return server.url(path);
}

// The expected outcome of a reply. A shape written as {} demands that there is no error; a domain
// and code without a third value demand an error that has nothing underneath it.
struct ErrorShape {
    const char* domain = nullptr; // null: no error
    int64_t code = 0;
    int64_t underlyingCode = 0; // 0: no underlying error
};

// Compares an error with its shape, one level of nesting deep. The ASSERT macros return from this
// helper alone, so a loop that calls it goes on to its next case after a fatal failure here.
void expectError(const ErrorPtr& error, const ErrorShape& shape, const std::string& what) {
    if (!shape.domain) {
        // The streamed message is evaluated when the expectation fails, that is when error is not
        // null, so a null error is not dereferenced here.
        EXPECT_FALSE(error) << what << ": " << error->description();
        return;
    }
    ASSERT_TRUE(error) << what;
    EXPECT_EQ(error->domain(), shape.domain) << what;
    EXPECT_EQ(error->code(), shape.code) << what;
    const auto underlying = error->underlyingError();
    // Zero is a demand, not a wildcard: an underlying error that the table does not mention fails
    // the case.
    if (shape.underlyingCode == 0) {
        EXPECT_FALSE(underlying) << what;
    } else {
        ASSERT_TRUE(underlying) << what;
        EXPECT_EQ(underlying->code(), shape.underlyingCode) << what;
    }
}

// GoogleTest builds a new fixture object for each test, so a serializer installed by one test does
// not carry over to the next. The server, by contrast, is the shared one.
class WCURLResponseSerializationTest : public ::testing::Test {
protected:
    // Installs the serializer, then makes and runs one task. The serializer stays on the manager
    // afterwards, so a test that fetches twice passes the one it wants each time. The handler from
    // recordInto fills a local of this call, and run is given the same local to take the result
    // from.
    Completion fetch(const std::string& url, std::shared_ptr<WCHTTPResponseSerializer> serializer) {
        managed.manager->setResponseSerializer(std::move(serializer));
        std::optional<Completion> completion;
        auto task = managed.manager->dataTaskWithRequest(platform::URLRequest(url), managed.recordInto(completion));
        return managed.run(task, completion);
    }

    RecordingServer& server = RecordingServer::shared();
    ManagerUnderTest managed{WCHTTPSessionManager::create()};
};

} // namespace

// Sends each row through the server with one shared JSON serializer. Object and error are checked
// separately because a reply may yield both: the 404 row expects the decoded {"e":1} next to the
// status error.
TEST_F(WCURLResponseSerializationTest, RepliesDecodeOrFailByStatusTypeAndBody) {
    // In ISO-8859-1 the é is the single byte 0xE9, which is not valid UTF-8 when a quote follows.
    // The row using these bytes can therefore decode only if the charset in the content type is
    // honoured.
    const auto latin1 = platform::TextEncoding::encode(R"({"n":"é"})", "ISO-8859-1").value();
    const auto json = WCJSONResponseSerializer::serializer();
    struct Case {
        const char* what;
        int status;
        const char* type;
        Data body;
        bool gzip;
        Value object;
        ErrorShape error;
    };
    // Where two checks fail, the failure found later lies on top. For 500 with HTML the status
    // error covers the content-type error; for 500 with broken JSON the parse or text error covers
    // the status error. The content type counts against a reply only when there are bytes:
    // text/html with "<p>hi</p>" fails, while text/html with an empty body gives neither object
    // nor error.
    const Case cases[] = {
        {"200 JSON", 200, "application/json", platform::dataFromString(R"({"success":true})"), false,
         Value::makeDictionary({{"success", true}}), {}},
        {"404 JSON: object and -1011", 404, "application/json", platform::dataFromString(R"({"e":1})"), false,
         Value::makeDictionary({{"e", 1}}), {ResponseSerializationErrorDomain, kBadServerResponse}},
        {"200 HTML with body: -1016", 200, "text/html", platform::dataFromString("<p>hi</p>"), false, Value(),
         {ResponseSerializationErrorDomain, kCannotDecode}},
        {"200 HTML empty: nothing at all", 200, "text/html", Data(), false, Value(), {}},
        {"no content type with body: -1016", 200, nullptr, platform::dataFromString("{}"), false, Value(),
         {ResponseSerializationErrorDomain, kCannotDecode}},
        {"single space", 200, "application/json", platform::dataFromString(" "), false, Value(), {}},
        {"empty JSON body", 204, "application/json", Data(), false, Value(), {}},
        {"charset named by the response", 200, "application/json; charset=ISO-8859-1", latin1, false,
         Value::makeDictionary({{"n", "é"}}), {}},
        {"500 HTML: -1011 over -1016", 500, "text/html", platform::dataFromString("oops"), false, Value(),
         {ResponseSerializationErrorDomain, kBadServerResponse, kCannotDecode}},
        {"gzip-encoded reply", 200, "text/json", platform::dataFromString(R"([1,2,3])"), true, Value::makeArray({1, 2, 3}), {}},
        {"malformed JSON", 200, "application/json", platform::dataFromString("{\"a\":"), false, Value(),
         {platform::kFoundationErrorDomain, platform::kPropertyListReadCorruptError}},
        {"malformed JSON on 500: parse error over -1011", 500, "application/json", platform::dataFromString("{"), false, Value(),
         {platform::kFoundationErrorDomain, platform::kPropertyListReadCorruptError, kBadServerResponse}},
        // A body that is not text in its character set fails; it is no
        // empty success.
        {"not UTF-8 where UTF-8 is assumed", 200, "application/json", Data{'"', 0xff, '"'}, false, Value(),
         {ResponseSerializationErrorDomain, kCannotDecode}},
        {"not UTF-8 on 500: -1016 over -1011", 500, "application/json", Data{'"', 0xff, '"'}, false, Value(),
         {ResponseSerializationErrorDomain, kCannotDecode, kBadServerResponse}},
    };
    for (const auto& c : cases) {
        const auto completion = fetch(replyURL(server, c.status, c.type, c.body, c.gzip), json);
        EXPECT_EQ(completion.object, c.object) << c.what;
        expectError(completion.error, c.error, c.what);
    }
}

// A refused reply keeps its evidence in the error's user info: the raw body, the response and the
// failing URL. Callers can thus inspect what the server said even though validation failed.
TEST_F(WCURLResponseSerializationTest, ValidationErrorsCarryResponseBodyAndReason) {
    // The body is valid JSON of an accepted type, so the status is the sole reason to fail and the
    // message has to name it.
    const auto completion = fetch(replyURL(server, 404, "application/json", platform::dataFromString("{}")), WCJSONResponseSerializer::serializer());
    ASSERT_TRUE(completion.error);
    EXPECT_EQ(completion.error->localizedDescription(), "Request failed: not found (404)");
    EXPECT_EQ(completion.error->userInfoValue(FailingURLResponseDataErrorKey), Value(platform::dataFromString("{}")));
    // The response travels inside a wrapper object, so it has to be cast back before its status
    // can be read. The assertion after it guards the dereference.
    const auto response = completion.error->userInfoValue(FailingURLResponseErrorKey).as<WCFailingURLResponse>();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->response()->statusCode(), 404);
    EXPECT_TRUE(completion.error->userInfoValue(platform::kURLErrorFailingURLErrorKey).hasValue());

    // Status 200 isolates the content-type check. The body must not be empty, since an empty one
    // passes whatever this type says, as the table above shows.
    const auto html = fetch(replyURL(server, 200, "text/html", platform::dataFromString("x")), WCJSONResponseSerializer::serializer());
    ASSERT_TRUE(html.error);
    EXPECT_EQ(html.error->localizedDescription(), "Request failed: unacceptable content-type: text/html");
}

TEST_F(WCURLResponseSerializationTest, TheHTTPSerializerValidatesAndHandsTheBodyBack) {
    const auto serializer = WCHTTPResponseSerializer::serializer();
    // The set replaces the accepted codes rather than adding to them, which is why the 200 further
    // down is refused.
    serializer->setAcceptableStatusCodes(std::set<int>{201});
    serializer->setAcceptableContentTypes(std::set<std::string>{"text/plain"});
    const auto accepted = fetch(replyURL(server, 201, "text/plain", platform::dataFromString("raw")), serializer);
    EXPECT_EQ(accepted.object, Value(platform::dataFromString("raw")));
    EXPECT_FALSE(accepted.error);
    // The type is still text/plain and accepted, so the status alone causes this error. It has no
    // underlying error, which the two-value shape also checks.
    const auto refused = fetch(replyURL(server, 200, "text/plain", platform::dataFromString("raw")), serializer);
    expectError(refused.error, {ResponseSerializationErrorDomain, kBadServerResponse}, "200 outside {201}");
    // Any status and type when both are lifted.
    serializer->setAcceptableStatusCodes(std::nullopt);
    // Both checks have to be lifted for the next reply: 599 is outside {201} and x/y is outside
    // {text/plain}, so either set left in place would refuse it.
    serializer->setAcceptableContentTypes(std::nullopt);
    EXPECT_FALSE(fetch(replyURL(server, 599, "x/y", platform::dataFromString("z")), serializer).error);
}

// A body carried as a value comes back as that value from the plain
// serializer, its bytes shared and never copied, and validated all the same;
// a serializer that decodes (every subclass) answers with what it decoded.
TEST(WCHTTPResponseSerializerTest, ABodyValueIsHandedBackSharedOnlyByThePlainSerializer) {
    // Nothing is fetched from this URL; the response serves to give validation a status and a
    // content type.
    const auto response = std::make_shared<const platform::HTTPURLResponse>(
        "http://127.0.0.1/x", 200, platform::HTTPHeaders{{"Content-Type", "application/json"}});
    const Value body(platform::dataFromString("[1]"));
    ErrorPtr error;
    const Value raw = WCHTTPResponseSerializer::serializer()->responseObjectForBody(response, body, &error);
    EXPECT_FALSE(error);
    // Rules out a missing body first, so that the pointer comparison below cannot pass by matching
    // two nulls.
    ASSERT_TRUE(raw.asData());
    EXPECT_EQ(raw.asData(), body.asData()); // the same buffer
    // Given the same body value, the JSON serializer has to return the parsed array and not the
    // bytes.
    const Value decoded = WCJSONResponseSerializer::serializer()->responseObjectForBody(response, body, &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(decoded, Value::makeArray({1}));
    const auto strict = WCHTTPResponseSerializer::serializer();
    strict->setAcceptableStatusCodes(std::set<int>{201});
    // The returned value is dropped because the error is what matters. That error was null after
    // both calls above, so a failure seen now comes from this call: 200 is not in {201}.
    strict->responseObjectForBody(response, body, &error);
    EXPECT_TRUE(error); // validated as the pointer form is
    // An empty value stands for no body, so nothing is handed back. The error still holds the
    // failure of the call before and is not looked at.
    EXPECT_FALSE(WCHTTPResponseSerializer::serializer()->responseObjectForBody(response, Value(), &error).hasValue());
}

// Removal applies to dictionary keys at any depth, not to array elements. Here "a" goes, "e" goes
// from the nested "d", and "c" goes from the dictionary inside the array, which stays behind
// empty. The null in "b" stays too, so the positions in the array do not shift.
TEST(WCJSONResponseSerializerTest, NullRemovalKeepsNullsInsideArrays) {
    const auto serializer = WCJSONResponseSerializer::serializer();
    serializer->setRemovesKeysWithNullValues(true);
    const auto response = std::make_shared<platform::HTTPURLResponse>("http://h/", 200, platform::HTTPHeaders{{"Content-Type", "application/json"}});
    ErrorPtr error;
    const platform::Data body = platform::dataFromString(R"({"a": null, "b": [null, {"c": null}], "d": {"e": null, "f": 1}})");
    const Value object = serializer->responseObjectForResponse(response, &body, &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(object, Value::makeDictionary({{"b", Value::makeArray({Value::null(), Value::makeDictionary()})},
                                             {"d", Value::makeDictionary({{"f", 1}})}}));
    // No response at all is not validated.
    const platform::Data list = platform::dataFromString("[1]");
    EXPECT_EQ(serializer->responseObjectForResponse(nullptr, &list, &error), Value::makeArray({1}));
}

// A body is read as UTF-8 in place when its character set says so (any
// spelling), and checked: bytes that are not UTF-8 fail as undecodable text,
// a text past the reader's count of values fails as JSON, with its reason.
TEST(WCJSONResponseSerializerTest, UTF8BodiesAreReadInPlaceAndBoundedByTheirValues) {
    const auto serializer = WCJSONResponseSerializer::serializer();
    const auto reply = [](const std::string& charset) {
        return std::make_shared<platform::HTTPURLResponse>(
            "http://h/", 200, platform::HTTPHeaders{{"Content-Type", "application/json; charset=" + charset}});
    };
    // The array counts as a value itself. For a count of 4 the loop runs with i = 2 and 3 and
    // gives [0,0,0], three zeros plus their array. The smallest count it can express is 2.
    const auto values = [](size_t count) { // an array and count - 1 zeros
        std::string text = "[0";
        for (size_t i = 2; i < count; ++i) text += ",0";
        return platform::dataFromString(text + "]");
    };
    struct Case {
        const char* name;
        std::string charset;
        platform::Data body;
        int64_t code; // 0: decoded
    };
    // The byte 0xC3 opens a two-byte UTF-8 sequence that a quote cannot continue, so that row is
    // not text. The byte 0xE9 would be just as broken in UTF-8 but is a whole character in
    // ISO-8859-1. The last two rows differ by one value and show that the bound itself is still
    // accepted.
    const Case cases[] = {
        {"UTF-8", "UTF-8", platform::dataFromString("[\"\xC3\xA9\"]"), 0},
        {"utf8", "utf8", platform::dataFromString("[\"\xC3\xA9\"]"), 0},
        {"not UTF-8", "utf-8", platform::Data{'[', '"', 0xC3, '"', ']'}, kCannotDecode},
        {"Latin-1", "ISO-8859-1", platform::Data{'[', '"', 0xE9, '"', ']'}, 0},
        {"values at the bound", "utf-8", values(platform::JSON::kMaximumElements), 0},
        {"values one over", "utf-8", values(platform::JSON::kMaximumElements + 1), 3840},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new error for each row, so that a failure left by one row cannot be taken for the
        // result of the next.
        ErrorPtr error;
        const Value object = serializer->responseObjectForResponse(reply(c.charset), &c.body, &error);
        if (c.code == 0) {
            EXPECT_FALSE(error) << error->description();
            EXPECT_TRUE(object.isArray());
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), c.code) << error->description();
            // The code decides the domain: text that cannot be decoded is reported by the
            // serializer under its own domain, while 3840 comes with the Foundation domain of a
            // JSON reading failure.
            EXPECT_EQ(error->domain(), c.code == 3840 ? platform::kFoundationErrorDomain : ResponseSerializationErrorDomain);
            // The text over the bound is well-formed JSON, so the message must say that it holds
            // too many values and not merely that reading failed.
            if (c.code == 3840) {
                EXPECT_NE(error->localizedDescription().find("more than"), std::string::npos);
            }
            EXPECT_TRUE(object.isNil());
        }
    }
    // The table checks no more than that the Latin-1 row gives an array. This checks the content:
    // the byte 0xE9 must come out as the two UTF-8 bytes C3 A9.
    ErrorPtr error;
    const platform::Data latin = {'[', '"', 0xE9, '"', ']'};
    EXPECT_EQ(serializer->responseObjectForResponse(reply("ISO-8859-1"), &latin, &error), Value::makeArray({"\xC3\xA9"}));
}

// Builds a chain of three, parse over status over decode, so finding the code of decode takes two
// steps down from parse.
TEST(WCJSONResponseSerializerTest, ErrorChainsAreFollowedToTheEnd) {
    const auto decode = platform::Error::make(ResponseSerializationErrorDomain, kCannotDecode);
    const auto status = errorWithUnderlyingError(platform::Error::make(ResponseSerializationErrorDomain, kBadServerResponse), decode);
    const auto parse = errorWithUnderlyingError(platform::Error::make(platform::kFoundationErrorDomain, 3840), status);
    EXPECT_TRUE(errorChainHasCode(parse, kCannotDecode));
    // Two steps down from status lead past decode to null, and a null chain has no codes.
    EXPECT_FALSE(errorChainHasCode(status->underlyingError()->underlyingError(), kCannotDecode));
    // The number alone does not match; the domain has to be the serializer's as well.
    EXPECT_FALSE(errorChainHasCode(platform::Error::make("other", kCannotDecode), kCannotDecode));
    // An error that already has an underlying error keeps it.
    EXPECT_EQ(errorWithUnderlyingError(status, parse), status);
    // With no outer error the second argument becomes the result, so a possibly null error can be
    // passed without a check.
    EXPECT_EQ(errorWithUnderlyingError(nullptr, decode), decode);
}

// The accepted sets differ from those of a new serializer, so a lost setting shows: 204 passes by
// default, as the first table relies on, but is missing from {200, 418}.
TEST(WCJSONResponseSerializerTest, CopiesAndArchivesKeepTheSettings) {
    const auto original = WCJSONResponseSerializer::serializerWithReadingOptions(platform::JSON::kReadingFragmentsAllowed);
    original->setRemovesKeysWithNullValues(true);
    original->setAcceptableStatusCodes(std::set<int>{200, 418});
    original->setAcceptableContentTypes(std::set<std::string>{"application/problem+json"});
    original->setStringEncoding("ISO-8859-1");

    // The cast proves that copying through the base interface still yields a JSON serializer and
    // not the plain one.
    const auto copy = std::dynamic_pointer_cast<WCJSONResponseSerializer>(original->copy());
    ASSERT_TRUE(copy);
    // Were this the same object, the comparisons below would compare the original with itself.
    EXPECT_NE(copy, original);
    EXPECT_EQ(copy->readingOptions(), original->readingOptions());
    EXPECT_TRUE(copy->removesKeysWithNullValues());
    EXPECT_EQ(copy->acceptableStatusCodes(), original->acceptableStatusCodes());
    EXPECT_EQ(copy->acceptableContentTypes(), original->acceptableContentTypes());
    EXPECT_EQ(copy->stringEncoding(), "ISO-8859-1");

    ErrorPtr error;
    const auto archive = platform::KeyedEncoder::archive(Value(std::static_pointer_cast<platform::Object>(original)), &error, true);
    ASSERT_TRUE(archive);
    const auto restored = platform::KeyedDecoder::unarchive(*archive, {"WCJSONResponseSerializer"}, &error).as<WCJSONResponseSerializer>();
    // The cast can give null without an error having been set, for example for an object of
    // another class, so the message checks the error before describing it.
    ASSERT_TRUE(restored) << (error ? error->description() : "");
    EXPECT_EQ(restored->acceptableStatusCodes(), original->acceptableStatusCodes());
    EXPECT_EQ(restored->acceptableContentTypes(), original->acceptableContentTypes());
    EXPECT_EQ(restored->readingOptions(), original->readingOptions());
    EXPECT_TRUE(restored->removesKeysWithNullValues());
}
