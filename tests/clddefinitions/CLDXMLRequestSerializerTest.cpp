/*
 * Checks how an operation's definition and its parameters become a request with a method, URL,
 * headers and body. The build helpers start from a GET request to a base URL, run
 * CLDXMLRequestSerializer over it and return the request with the error, so a test can also see
 * what a failed run left behind. Tests use the storage definition, or the placement document for
 * types and faults. CLDXMLBuilder is also called directly for the body's text, and
 * cld_validateHTTPMethodAndBody on requests made by hand.
 */
#include "CLDCore/Definitions/CLDXMLRequestSerializer.h"

#include "CLDCore/Definitions/CLDSerializationErrors.h"
#include "CLDCore/Definitions/CLDXMLBuilder.h"
#include "CLDStorage/Model/CLDStorageResources.h"
#include "clddefinitions/DefinitionTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "support/LogCapture.h"
#include "platform/foundation/URL.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using definitiontest::json;
using platform::Value;

namespace {

constexpr const char* kBaseURL = "https://storage.cloud.example";

struct Built {
    platform::URLRequest request;
    platform::ErrorPtr error;
};

// Each request starts as GET, so any other method seen afterwards was set from the definition. A
// null headers pointer means the caller brings no headers of its own. The serializer works on the
// request in place and returns its error, which is null on success.
Built build(const Value& definition, const std::string& operation, const Value& parameters,
            const CLDHeaderDictionary* headers = nullptr) {
    Built built{platform::URLRequest(kBaseURL), nullptr};
    built.request.setHTTPMethod("GET");
    built.error = CLDXMLRequestSerializer(definition, operation).serialize(built.request, headers, parameters);
    return built;
}

Built buildStorage(const std::string& operation, const Value& parameters) {
    return build(CLDStorageResources::sharedInstance().JSONObject(), operation, parameters);
}

std::string bodyText(const platform::URLRequest& request) {
    return request.httpBody() ? platform::stringFromData(*request.httpBody()) : "<none>";
}

// Opens the stream, reads it to the end in pieces of up to 256 bytes and closes it, so it must be
// given a stream that is not yet open. The loop stops at zero or a negative count, so a read error
// shows only as a shorter text. The open is checked with EXPECT because ASSERT cannot be used in a
// function that returns a value.
std::string readAll(platform::BodyStream& stream) {
    EXPECT_TRUE(stream.open());
    std::string out;
    uint8_t buffer[256];
    for (ptrdiff_t n; (n = stream.read(buffer, sizeof buffer)) > 0;)
        out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    stream.close();
    return out;
}

} // namespace

// One storage request per row: method, URL and the headers and body it carries.
TEST(CLDXMLRequestSerializer, PlacesStorageParametersWhereTheDefinitionSays) {
    struct Case {
        const char* operation;
        const char* parameters;
        const char* method;
        const char* url;
        std::map<std::string, std::string> headers;
        const char* body;
    };
    // A slash in Key stays a path separator but one in Bucket is escaped: "voice/a b+c.wav"
    // becomes voice/a%20b%2Bc.wav, and "my/bucket" becomes my%2Fbucket. Query values escape it as
    // well, so "u/1 2" gives u%2F1%202. Query items come in name order, not in the order of the
    // parameters. A bare item from the definition ends in an equals sign when it stands alone, as
    // in uploads=, but not when another follows, as in acl&versionId=v1.
    const Case cases[] = {
        {"PutObject",
         R"({"Bucket": "zeblo", "Key": "voice/a b+c.wav", "ContentLength": 12, "ContentType": "audio/wav",
             "Metadata": {"from": "kid", "mood": "happy"}, "ACL": "private", "Expires": "2016-03-15T00:00:00Z",
             "StorageClass": null})",
         "PUT", "https://storage.cloud.example/zeblo/voice/a%20b%2Bc.wav",
         {{"Content-Length", "12"}, {"Content-Type", "audio/wav"}, {"x-cld-meta-from", "kid"},
          {"x-cld-meta-mood", "happy"}, {"x-cld-acl", "private"}, {"Expires", "Tue, 15 Mar 2016 00:00:00 GMT"}},
         ""},
        {"CreateMultipartUpload", R"({"Bucket": "zeblo", "Key": "k.wav", "ContentType": "audio/wav"})", "POST",
         "https://storage.cloud.example/zeblo/k.wav?uploads=", {{"Content-Type", "audio/wav"}}, ""},
        {"UploadPart", R"({"Bucket": "zeblo", "Key": "k.wav", "UploadId": "u/1 2", "PartNumber": 3,
                           "ContentLength": 5242880})",
         "PUT", "https://storage.cloud.example/zeblo/k.wav?partNumber=3&uploadId=u%2F1%202",
         {{"Content-Length", "5242880"}}, ""},
        {"AbortMultipartUpload", R"({"Bucket": "zeblo", "Key": "k.wav", "UploadId": "u1", "RequestPayer": "requester"})",
         "DELETE", "https://storage.cloud.example/zeblo/k.wav?uploadId=u1", {{"x-cld-request-payer", "requester"}},
         "<none>"},
        {"ListObjects", R"({"Bucket": "zeblo", "Prefix": "a b", "MaxKeys": 10, "Marker": "m", "Delimiter": "/",
                            "EncodingType": "url"})",
         "GET", "https://storage.cloud.example/zeblo?delimiter=%2F&encoding-type=url&marker=m&max-keys=10&prefix=a%20b",
         {}, "<none>"},
        {"GetObject", R"({"Bucket": "zeblo", "Key": "k", "IfModifiedSince": "Tue, 15 Mar 2016 00:00:00 GMT",
                          "ResponseExpires": "2016-03-15T00:00:00Z", "Range": "bytes=0-9"})",
         "GET", "https://storage.cloud.example/zeblo/k?response-expires=2016-03-15T00%3A00%3A00Z",
         {{"If-Modified-Since", "Tue, 15 Mar 2016 00:00:00 GMT"}, {"Range", "bytes=0-9"}}, "<none>"},
        {"GetObjectAcl", R"({"Bucket": "zeblo", "Key": "k", "VersionId": "v1"})", "GET",
         "https://storage.cloud.example/zeblo/k?acl&versionId=v1", {}, "<none>"},
        {"DeleteBucketCors", R"({"Bucket": "my/bucket"})", "DELETE", "https://storage.cloud.example/my%2Fbucket?cors=",
         {}, "<none>"},
        {"ListBuckets", R"({})", "GET", "https://storage.cloud.example", {}, "<none>"},
        {"CompleteMultipartUpload",
         R"({"Bucket": "zeblo", "Key": "k", "UploadId": "u1",
             "MultipartUpload": {"Parts": [{"ETag": "\"e1\"", "PartNumber": 1}, {"ETag": "\"e2\"", "PartNumber": 2}]}})",
         "POST", "https://storage.cloud.example/zeblo/k?uploadId=u1", {},
         "\n<CompleteMultipartUpload xmlns=\"http://storage.cloud.example/doc/2006-03-01/\">"
         "\n\t<Part>\n\t\t<ETag>&quot;e1&quot;</ETag>\n\t\t<PartNumber>1</PartNumber>\n\t</Part>"
         "\n\t<Part>\n\t\t<ETag>&quot;e2&quot;</ETag>\n\t\t<PartNumber>2</PartNumber>\n\t</Part>"
         "\n</CompleteMultipartUpload>"},
        {"PutBucketAcl",
         R"({"Bucket": "zeblo", "AccessControlPolicy": {"Owner": {"ID": "o1"},
             "Grants": [{"Grantee": {"ID": "g1", "Type": "CanonicalUser"}, "Permission": "READ"}]}})",
         "PUT", "https://storage.cloud.example/zeblo?acl=", {},
         "\n<AccessControlPolicy xmlns=\"http://storage.cloud.example/doc/2006-03-01/\">"
         "\n\t<AccessControlList>\n\t\t<Grant>"
         "\n\t\t\t<Grantee xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"CanonicalUser\">"
         "\n\t\t\t\t<ID>g1</ID>\n\t\t\t</Grantee>\n\t\t\t<Permission>READ</Permission>\n\t\t</Grant>"
         "\n\t</AccessControlList>\n\t<Owner>\n\t\t<ID>o1</ID>\n\t</Owner>\n</AccessControlPolicy>"},
        {"PutBucketTagging", R"({"Bucket": "zeblo", "Tagging": {"TagSet": []}})", "PUT",
         "https://storage.cloud.example/zeblo?tagging=", {},
         "\n<Tagging xmlns=\"http://storage.cloud.example/doc/2006-03-01/\">\n\t<TagSet></TagSet>\n</Tagging>"},
        {"DeleteObjects", R"({"Bucket": "zeblo", "Delete": {"Quiet": true, "Objects": [{"Key": "a"}, null, {"Key": "b"}]}})",
         "POST", "https://storage.cloud.example/zeblo?delete=", {},
         "\n<Delete xmlns=\"http://storage.cloud.example/doc/2006-03-01/\">"
         "\n\t<Object>\n\t\t<Key>a</Key>\n\t</Object>\n\t<Object>\n\t\t<Key>b</Key>\n\t</Object>"
         "\n\t<Quiet>true</Quiet>\n</Delete>"},
        {"PutBucketPolicy", R"({"Bucket": "zeblo", "Policy": "{\"Version\": \"1\"}"})", "PUT",
         "https://storage.cloud.example/zeblo?policy=", {}, "{\"Version\": \"1\"}"},
    };
    // In the expected bodies, elements come in name order whatever order the parameters had, so
    // AccessControlList precedes Owner and Object precedes Quiet. A null list entry is skipped:
    // three Objects with one null give two elements. An empty TagSet is still written, and Policy
    // is sent as its own text with no XML around it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        const Built built = buildStorage(c.operation, json(c.parameters));
        ASSERT_FALSE(built.error) << built.error->description();
        EXPECT_EQ(built.request.httpMethod(), c.method);
        EXPECT_EQ(built.request.url(), c.url);
        // An absent header compares as "<missing>", so the row fails with the header's name and an
        // empty optional is not read.
        for (const auto& [name, value] : c.headers)
            EXPECT_EQ(built.request.valueForHTTPHeaderField(name).value_or("<missing>"), value) << name;
        // The PutObject row passes StorageClass as null, which has to count as not given. A header
        // with an empty value would be wrong too, so the name itself must be absent.
        EXPECT_FALSE(built.request.allHTTPHeaderFields().contains("x-cld-storage-class"));
        EXPECT_EQ(bodyText(built.request), c.body);
        EXPECT_EQ(built.request.cachePolicy(), platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    }
}

TEST(CLDXMLRequestSerializer, AFileBodyIsStreamedAndNeverBuiltAsXML) {
    const std::string path = testing::TempDir() + "/cld-body.wav";
    ASSERT_TRUE(platform::FileManager::writeAtomically(path, platform::dataFromString("RIFF....WAVE")));
    Value parameters = json(R"({"Bucket": "zeblo", "Key": "k.wav"})");
    // The file is given as a URL value, which JSON cannot express, so it is set after the other
    // parameters are parsed.
    parameters.set("Body", Value(std::make_shared<platform::URL>(platform::URL::fileURL(path))));
    const Built built = buildStorage("PutObject", parameters);
    ASSERT_FALSE(built.error);
    // The file's content is reached through the stream alone; the in-memory body stays unset.
    EXPECT_FALSE(built.request.httpBody());
    ASSERT_TRUE(built.request.httpBodyStream());
    EXPECT_EQ(readAll(*built.request.httpBodyStream()), "RIFF....WAVE");

    // Data held in memory is also sent as a stream, so a reader of the request finds either kind
    // of Body in httpBodyStream.
    parameters.set("Body", Value(platform::dataFromString("raw")));
    const Built fromData = buildStorage("UploadPart", parameters);
    ASSERT_TRUE(fromData.request.httpBodyStream());
    EXPECT_EQ(readAll(*fromData.request.httpBodyStream()), "raw");

    // The earlier streams have been read by now, so the file can go, and the same URL then names
    // nothing. The failure comes back as a POSIX error, and the untouched base URL shows that it
    // stops the run before the address is filled in.
    std::filesystem::remove(path);
    parameters.set("Body", Value(std::make_shared<platform::URL>(platform::URL::fileURL(path))));
    const Built missing = buildStorage("PutObject", parameters);
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->domain(), platform::kPosixErrorDomain);
    EXPECT_EQ(missing.request.url(), kBaseURL) << "nothing placed after the failure";
}

TEST(CLDXMLRequestSerializer, APlaceholderWithoutAValueFailsInsteadOfAddressingAnotherResource) {
    // A value that is absent, empty or null counts as missing. If an empty Key were simply dropped
    // from the path, a DELETE meant for one object would address the bucket zeblo itself.
    for (const char* parameters : {R"({"Bucket": "zeblo"})", R"({"Bucket": "zeblo", "Key": ""})",
                                   R"({"Key": "k"})", R"({"Bucket": "zeblo", "Key": null})"}) {
        const Built built = buildStorage("DeleteObject", json(parameters));
        ASSERT_TRUE(built.error) << parameters;
        EXPECT_EQ(built.error->domain(), CLDValidationErrorDomain);
        EXPECT_EQ(built.error->code(), CLDValidationMissingURIValue);
        // The value that was given is not left in the URL either, so a failed request never holds
        // half an address.
        EXPECT_EQ(built.request.url(), kBaseURL) << parameters;
    }
}

TEST(CLDXMLRequestSerializer, BooleansAndTimestampsInEveryPlacement) {
    // One moment, 1458000000, is given as seconds, ISO text and an HTTP date, and each place
    // writes it in its own form: seconds in the path, ISO text in the query, an HTTP date in the
    // header. Inside Record the format follows the member, as Iso, Rfc and Unix show. Booleans are
    // written as true or false everywhere.
    Value parameters = json(R"({"Flag": true, "When": 1458000000, "QFlag": false, "QWhen": "2016-03-15T00:00:00Z",
        "HFlag": true,
        "Record": {"Flag": false, "Iso": 1458000000, "Rfc": "2016-03-15T00:00:00Z", "Unix": "Tue, 15 Mar 2016 00:00:00 GMT",
                   "Blob": "hi", "Count": 5368709120, "Ratio": 0.5, "Names": ["a", "b"], "Tags": ["x"],
                   "Map": {"k": "v"}}})");
    // JSON has no date type, so the Date value is set separately, to cover a header member given
    // as a real date.
    parameters.set("HWhen", Value(platform::Date::fromUnixTime(1458000000)));
    const Built built = build(definitiontest::placementDocument(), "Place", parameters);
    ASSERT_FALSE(built.error) << built.error->description();
    EXPECT_EQ(built.request.url(),
              "https://storage.cloud.example/true/1458000000?q-flag=false&q-when=2016-03-15T00%3A00%3A00Z");
    EXPECT_EQ(built.request.valueForHTTPHeaderField("x-flag"), "true");
    EXPECT_EQ(built.request.valueForHTTPHeaderField("x-when"), "Tue, 15 Mar 2016 00:00:00 GMT");
    // A header date given as seconds or as a date text is an HTTP date too; any other text goes as it is.
    for (const auto& [given, sent] : std::map<Value, std::string>{{Value(1458000000), "Tue, 15 Mar 2016 00:00:00 GMT"},
                                                                {Value("20160315T000000Z"), "Tue, 15 Mar 2016 00:00:00 GMT"},
                                                                {Value("tomorrow"), "tomorrow"}}) {
        // Only HWhen is replaced on each pass, so the path, query and body parameters stay valid
        // and the header is the one thing that varies.
        parameters.set("HWhen", given);
        EXPECT_EQ(build(definitiontest::placementDocument(), "Place", parameters).request.valueForHTTPHeaderField("x-when"),
                  sent)
            << given;
    }
    // This request was built before the loop above, so the changes to HWhen do not touch it. The
    // text "hi" is written as Base64, Names keeps its wrapper around the Name elements, and Tags
    // is flattened to bare Tag elements. The count 5368709120 passes the 32-bit range and must be
    // written in full.
    EXPECT_EQ(bodyText(built.request),
              "\n<Record xmlns=\"urn:place\">\n\t<Blob>aGk=</Blob>\n\t<Count>5368709120</Count>\n\t<Flag>false</Flag>"
              "\n\t<Iso>2016-03-15T00:00:00Z</Iso>\n\t<Names>\n\t\t<Name>a</Name>\n\t\t<Name>b</Name>\n\t</Names>"
              "\n\t<Ratio>0.5</Ratio>\n\t<Rfc>Tue, 15 Mar 2016 00:00:00 GMT</Rfc>\n\t<Tag>x</Tag>"
              "\n\t<Unix>1458000000</Unix>\n</Record>");
}

TEST(CLDXMLRequestSerializer, BuilderFaultsFailTheRequest) {
    struct Case {
        const char* operation;
        const char* parameters;
        const char* domain;
        int64_t code;
    };
    // Flag and When are given in the Place rows because the path needs both; without them a
    // missing URI value could be reported in place of the builder's fault. Nothing has no input
    // rule, so any parameter for it is a fault, while an empty dictionary is accepted, as the end
    // of this test shows.
    const Case cases[] = {
        {"Place", R"({"Flag": true, "When": 1, "Record": {"Blob": 5}})", CLDXMLBuilderErrorDomain,
         CLDXMLBuilderInvalidBlob},
        {"Place", R"({"Flag": true, "When": 1, "Record": {"Odd": "x"}})", CLDXMLBuilderErrorDomain,
         CLDXMLBuilderUncaughtRuleType},
        {"Nothing", R"({"Gone": "x"})", CLDXMLBuilderErrorDomain, CLDXMLBuilderActionRuleIsEmpty},
    };
    for (const auto& c : cases) {
        const Built built = build(definitiontest::placementDocument(), c.operation, json(c.parameters));
        ASSERT_TRUE(built.error) << c.parameters;
        EXPECT_EQ(built.error->domain(), c.domain);
        EXPECT_EQ(built.error->code(), c.code);
    }
    // An operation without input is sent to the base URL whatever its template says.
    const Built nothing = build(definitiontest::placementDocument(), "Nothing", Value::makeDictionary());
    EXPECT_FALSE(nothing.error);
    EXPECT_EQ(nothing.request.url(), kBaseURL);
}

// The body as text: what the request would carry, and empty when there is
// none to send. A member's fault reaches the caller through the error only.
TEST(CLDXMLBuilder, TheBodyAsText) {
    const Value definition = definitiontest::placementDocument();
    // One error variable serves all three calls. The checks that it is unset after the first two
    // are what tie the error at the end to the third.
    platform::ErrorPtr error;
    // Flag and When belong to the path, so they do not appear in the body's text.
    EXPECT_EQ(CLDXMLBuilder::xmlStringForDictionary(json(R"({"Flag": true, "When": 1, "Record": {"Count": 5}})"),
                                                    "Place", definition, &error),
              "\n<Record xmlns=\"urn:place\">\n\t<Count>5</Count>\n</Record>");
    EXPECT_FALSE(error);
    EXPECT_EQ(CLDXMLBuilder::xmlStringForDictionary(Value::makeDictionary(), "Place", definition, &error), "");
    EXPECT_FALSE(error);
    // The bad member is left out but the Record element around it is still returned. Well-formed
    // text is therefore no sign of success, and the caller has to check the error before sending
    // it.
    EXPECT_EQ(CLDXMLBuilder::xmlStringForDictionary(json(R"({"Flag": true, "When": 1, "Record": {"Blob": 5}})"),
                                                    "Place", definition, &error),
              "\n<Record xmlns=\"urn:place\"></Record>");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), CLDXMLBuilderInvalidBlob);
}

TEST(CLDXMLRequestSerializer, AMissingDefinitionFailsEveryRequest) {
    testsupport::LogCapture log;
    // A nil definition and one whose operations table is empty must fail with the same code,
    // before the parameters matter.
    for (const Value& definition : {Value(), json(R"({"operations": {}})")}) {
        const Built built = build(definition, "PutObject", json(R"({"Bucket": "b", "Key": "k"})"));
        ASSERT_TRUE(built.error);
        EXPECT_EQ(built.error->code(), CLDXMLBuilderDefinitionFileIsEmpty);
    }
    // Checked once after the loop, so it shows that the message was logged by at least one of the
    // two definitions, not by which.
    EXPECT_TRUE(log.contains("serviceDefinitionJSON of is nil."));
}

TEST(CLDXMLRequestSerializer, GivenHeadersWinAndGetOrDeleteCarryNoBody) {
    // Content-Type is set twice, by this dictionary and by the ContentType parameter:
    // application/xml is sent and audio/wav is not. X-Cld-Date matches no parameter given here and
    // is passed on as it is.
    const CLDHeaderDictionary headers{{"Content-Type", "application/xml"}, {"X-Cld-Date", "20160315T000000Z"}};
    const Built built = build(CLDStorageResources::sharedInstance().JSONObject(), "PutObject",
                              json(R"({"Bucket": "b", "Key": "k", "ContentType": "audio/wav"})"), &headers);
    EXPECT_EQ(built.request.valueForHTTPHeaderField("Content-Type"), "application/xml");
    EXPECT_EQ(built.request.valueForHTTPHeaderField("X-Cld-Date"), "20160315T000000Z");

    // One request is reused, and the function judges it by the method set at the time of the call,
    // so it has to run after both method and body are in place. DELETE loses its data and GET its
    // stream, while PUT keeps its data.
    platform::URLRequest request(kBaseURL);
    request.setHTTPMethod("DELETE");
    request.setHTTPBody(platform::dataFromString("x"));
    cld_validateHTTPMethodAndBody(request);
    EXPECT_FALSE(request.httpBody());
    request.setHTTPMethod("GET");
    request.setHTTPBodyStream(platform::BodyStream::withData(platform::dataFromString("x")));
    cld_validateHTTPMethodAndBody(request);
    EXPECT_FALSE(request.httpBodyStream());
    request.setHTTPMethod("PUT");
    request.setHTTPBody(platform::dataFromString("x"));
    cld_validateHTTPMethodAndBody(request);
    EXPECT_TRUE(request.httpBody());
}
