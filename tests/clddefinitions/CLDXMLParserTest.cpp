/*
 * Checks how XML bodies and response headers are read against the storage and STS definitions. The
 * parse helper runs CLDXMLParser on a body alone, and parseResponse passes that result on to
 * CLDXMLResponseSerializer, which adds the members taken from the headers. Errors come back beside
 * the result, so many tests look at both. The last two tests skip the helpers and call the
 * serializer and the unwrapping step directly.
 */
#include "CLDCore/Definitions/CLDXMLParser.h"

#include "CLDCore/Definitions/CLDSerializationErrors.h"
#include "CLDCore/Definitions/CLDXMLResponseSerializer.h"
#include "CLDCore/STS/Model/CLDSTSResources.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "CLDStorage/Model/CLDStorageResources.h"
#include "clddefinitions/DefinitionTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using definitiontest::json;
using platform::Value;

namespace {

const Value& storage() {
    return CLDStorageResources::sharedInstance().JSONObject();
}

// Keeps the result next to the error because a failed parse still returns something: nil for a
// malformed body, or a dictionary holding CLDXMLParserErrorMarker for a number that does not
// convert.
struct Parsed {
    Value result;
    platform::ErrorPtr error;
};

// Without a third argument the body is read by the storage definition, so a test of an STS
// operation has to pass the STS document itself.
Parsed parse(const std::string& operation, const std::string& xml, const Value& definition = storage()) {
    Parsed parsed;
    parsed.result = CLDXMLParser::sharedInstance().dictionaryForXMLData(Value(platform::dataFromString(xml)), operation,
                                                                        definition, &parsed.error);
    return parsed;
}

// The body and the header members of a response, as the response serializer combines them.
Parsed parseResponse(const std::string& operation, int status, platform::HTTPHeaders headers, const std::string& xml) {
    Parsed parsed = parse(operation, xml);
    const platform::HTTPURLResponse response("https://storage.cloud.example/b/k", status, std::move(headers));
    // Pairs the operation's output with the table of all shapes, since the output refers to its
    // shape by name.
    const CLDJSONDictionary rules(storage()["operations"][operation]["output"], storage()["shapes"]);
    // After a body error the headers are not read, so the error that comes back is the parser's
    // own and the result is what the parser left.
    if (!parsed.error)
        parsed.result = CLDXMLResponseSerializer::parseResponse(response, rules, parsed.result, &parsed.error);
    return parsed;
}

} // namespace

// One response per row: the result dictionary its body and headers give.
TEST(CLDXMLParser, ReadsSuccessBodiesAndHeaderMembers) {
    // The body and the headers feed one dictionary, so expected lists the members of both. An
    // empty body is no error: the PutObject and HeadObject rows take their whole result from
    // headers.
    struct Case {
        const char* operation;
        platform::HTTPHeaders headers;
        const char* body;
        const char* expected;
    };
    // Header names match in any letter case: etag fills ETag and X-CLD-VERSION-ID fills VersionId.
    // Metadata headers are gathered into one dictionary under the rest of their name, spelled as
    // received, so X-Cld-Meta-From gives "From". The length 5368709120 does not fit in 32 bits.
    // Timestamps in a body are rewritten as ISO text in whole seconds, so .250 is dropped and
    // 1458000000 becomes 2016-03-15T00:00:00Z, while the Last-Modified header keeps its HTTP date.
    // A policy body is not XML and becomes the text of Policy.
    const Case cases[] = {
        {"PutObject", {{"etag", "\"abc\""}, {"X-CLD-VERSION-ID", "v1"}, {"x-cld-server-side-encryption", "AES256"}}, "",
         R"({"ETag": "\"abc\"", "VersionId": "v1", "ServerSideEncryption": "AES256"})"},
        {"CreateMultipartUpload", {{"x-cld-request-charged", "requester"}},
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InitiateMultipartUploadResult "
         "xmlns=\"http://storage.cloud.example/doc/2006-03-01/\"><Bucket>zeblo</Bucket><Key>k.wav</Key>"
         "<UploadId>u-1</UploadId></InitiateMultipartUploadResult>",
         R"({"Bucket": "zeblo", "Key": "k.wav", "UploadId": "u-1", "RequestCharged": "requester"})"},
        {"CompleteMultipartUpload", {{"x-cld-version-id", "v9"}},
         "<CompleteMultipartUploadResult>\n  <Location>http://h/zeblo/k</Location>\n  <Bucket>zeblo</Bucket>\n"
         "  <Key>k</Key>\n  <ETag>\"e-2\"</ETag>\n</CompleteMultipartUploadResult>",
         R"({"Location": "http://h/zeblo/k", "Bucket": "zeblo", "Key": "k", "ETag": "\"e-2\"", "VersionId": "v9"})"},
        {"HeadObject",
         {{"Content-Length", "5368709120"}, {"x-cld-delete-marker", "true"}, {"X-Cld-Meta-From", "kid"},
          {"x-cld-meta-mood", "happy"}, {"Last-Modified", "Tue, 15 Mar 2016 00:00:00 GMT"}},
         "",
         R"({"ContentLength": 5368709120, "DeleteMarker": true, "Metadata": {"From": "kid", "mood": "happy"},
             "LastModified": "Tue, 15 Mar 2016 00:00:00 GMT"})"},
        {"ListObjects", {},
         "<ListBucketResult><Name>zeblo</Name><IsTruncated>false</IsTruncated><MaxKeys>1000</MaxKeys>"
         "<Contents><Key>a</Key><Size>12</Size><LastModified>2016-03-15T00:00:00.250Z</LastModified>"
         "<StorageClass>STANDARD</StorageClass></Contents><CommonPrefixes><Prefix>p/</Prefix></CommonPrefixes>"
         "</ListBucketResult>",
         R"({"Name": "zeblo", "IsTruncated": false, "MaxKeys": 1000,
             "Contents": [{"Key": "a", "Size": 12, "LastModified": "2016-03-15T00:00:00Z", "StorageClass": "STANDARD"}],
             "CommonPrefixes": [{"Prefix": "p/"}]})"},
        {"ListBuckets", {},
         "<ListAllMyBucketsResult><Owner><ID>o</ID><DisplayName></DisplayName></Owner><Buckets>\n  \n</Buckets>"
         "</ListAllMyBucketsResult>",
         R"({"Owner": {"ID": "o", "DisplayName": ""}, "Buckets": []})"},
        {"ListBuckets", {},
         "<ListAllMyBucketsResult><Buckets><Bucket><Name>a</Name><CreationDate>1458000000</CreationDate></Bucket>"
         "<Bucket><Name>b</Name></Bucket></Buckets></ListAllMyBucketsResult>",
         R"({"Buckets": [{"Name": "a", "CreationDate": "2016-03-15T00:00:00Z"}, {"Name": "b"}]})"},
        {"GetBucketAcl", {},
         "<AccessControlPolicy><AccessControlList><Grant><Grantee xmlns:xsi=\"x\" xsi:type=\"Group\"><URI>u</URI>"
         "</Grantee><Permission>READ</Permission></Grant></AccessControlList></AccessControlPolicy>",
         R"({"Grants": [{"Grantee": {"URI": "u"}, "Permission": "READ"}]})"},
        {"GetBucketPolicy", {}, "", "{}"},
        {"GetBucketPolicy", {}, "{\"Version\": \"1\"}", R"({"Policy": "{\"Version\": \"1\"}"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + ": " + c.body);
        const Parsed parsed = parseResponse(c.operation, 200, c.headers, c.body);
        ASSERT_FALSE(parsed.error) << parsed.error->description();
        EXPECT_EQ(parsed.result, json(c.expected));
    }
}

TEST(CLDXMLParser, RecognisesErrorDocumentsOfBothForms) {
    // An error document is a successful parse: its content is put under Error in the result and
    // parsed.error stays unset. A caller therefore has to look at both to know whether the
    // operation worked.
    const Parsed storageError = parse("PutObject", "<Error><Code>SignatureDoesNotMatch</Code><Message>no</Message>"
                                                   "<RequestId>r</RequestId></Error>");
    ASSERT_FALSE(storageError.error);
    EXPECT_EQ(storageError.result,
              json(R"({"Error": {"Code": "SignatureDoesNotMatch", "Message": "no", "RequestId": "r"}})"));

    // In the query form RequestId stands beside the Error element, and it keeps that place in the
    // result.
    const Value& sts = CLDSTSResources::sharedInstance().JSONObject();
    const Parsed queryError = parse("AssumeRole",
                                    "<ErrorResponse><Error><Type>Sender</Type><Code>MalformedPolicyDocument</Code>"
                                    "</Error><RequestId>r</RequestId></ErrorResponse>",
                                    sts);
    EXPECT_EQ(queryError.result["Error"]["Code"], Value("MalformedPolicyDocument"));
    EXPECT_EQ(queryError.result["RequestId"], Value("r"));
    // Response and Errors are both removed here, so the code is found at Error and Code as in the
    // other forms.
    const Parsed wrapped = parse("AssumeRole", "<Response><Errors><Error><Code>Throttling</Code></Error></Errors></Response>", sts);
    EXPECT_EQ(wrapped.result, json(R"({"Error": {"Code": "Throttling"}})"));
}

TEST(CLDXMLParser, UnwrapsQueryResultsAndIgnoresResponseMetadataQuietly) {
    testsupport::LogCapture log;
    // Sets the shared logger to the warning level for this test. The member saved is initialised
    // before the constructor's body runs, so it holds the old level, and the destructor restores
    // it even when an ASSERT returns early. Without that, the changed level would carry over into
    // later tests.
    struct WarnLevel {
        int32_t saved = CLDLogger::defaultLogger()->logLevel();
        WarnLevel() { CLDLogger::defaultLogger()->setLogLevel(CLDLogLevelWarn); }
        ~WarnLevel() { CLDLogger::defaultLogger()->setLogLevel(saved); }
    } warnings;
    const Value& sts = CLDSTSResources::sharedInstance().JSONObject();
    // The content of GetSessionTokenResult, the operation's name followed by Result, becomes the
    // whole result, so Credentials is at the top. ResponseMetadata is left out, and the expiration
    // loses its .611 seconds.
    const Parsed parsed = parse("GetSessionToken",
                                "<GetSessionTokenResponse xmlns=\"https://sts.cloud.example/doc/2011-06-15/\">\n"
                                " <GetSessionTokenResult>\n  <Credentials>\n   <SessionToken>t</SessionToken>\n"
                                "   <Expiration>2011-07-11T19:55:29.611Z</Expiration>\n  </Credentials>\n"
                                " </GetSessionTokenResult>\n <ResponseMetadata><RequestId>r</RequestId></ResponseMetadata>\n"
                                "</GetSessionTokenResponse>",
                                sts);
    ASSERT_FALSE(parsed.error);
    EXPECT_EQ(parsed.result,
              json(R"({"Credentials": {"SessionToken": "t", "Expiration": "2011-07-11T19:55:29Z"}})"));
    // This absence means something only because warnings are switched on; the body below, read at
    // the same level, does log the message.
    EXPECT_FALSE(log.contains("Response element ignored"));

    // No rule names Surprise, so it is left out and the result stays an empty dictionary. The log
    // line gives the element's name and its text.
    const Parsed unknown = parse("PutObjectAcl", "<PutObjectAclResult><Surprise>1</Surprise></PutObjectAclResult>");
    EXPECT_EQ(unknown.result, Value::makeDictionary());
    EXPECT_TRUE(log.contains("Response element ignored: no rule for Surprise - 1"));
}

TEST(CLDXMLParser, ABodyThatIsNotWholeXMLIsAnErrorNeverAPartialResult) {
    // The first body is cut off inside Key, after Bucket has been closed, the second never closes
    // html, and the third has no markup. Even the first must give nil: a dictionary with just the
    // bucket could be mistaken for the answer to a completed upload.
    for (const char* body : {"<CompleteMultipartUploadResult><Bucket>zeblo</Bucket><Key>k",
                             "<html><body>Service Unavailable</body>", "not xml at all"}) {
        const Parsed parsed = parse("CompleteMultipartUpload", body);
        ASSERT_TRUE(parsed.error) << body;
        EXPECT_EQ(parsed.error->domain(), CLDXMLParserErrorDomain);
        EXPECT_EQ(parsed.error->code(), CLDXMLParserMalformedBody);
        EXPECT_TRUE(parsed.result.isNil());
    }
}

TEST(CLDXMLParser, AStreamedPayloadIsTheBodyItself) {
    // The length is passed because the first byte is zero, where a string made from a plain C
    // literal would end. The 14 bytes are the two control bytes, RIFF and the eight characters of
    // "<not xml".
    const std::string bytes("\x00\x01RIFF<not xml", 14);
    const Parsed parsed = parse("GetObject", bytes);
    ASSERT_FALSE(parsed.error);
    // For GetObject the bytes are returned unread under Body, whereas text that is not XML is a
    // malformed body for CompleteMultipartUpload above.
    EXPECT_EQ(parsed.result["Body"], Value(platform::dataFromString(bytes)));
}

TEST(CLDXMLParser, ValuesThatDoNotConvertAreReported) {
    const Parsed number = parse("ListParts", "<ListPartsResult><MaxParts>many</MaxParts></ListPartsResult>");
    ASSERT_TRUE(number.error);
    EXPECT_EQ(number.error->code(), CLDXMLParserUnhandledType);
    // The marker stands where the number would be, so a member may be used only after the error
    // has been checked.
    EXPECT_EQ(number.result["MaxParts"], Value(CLDXMLParserErrorMarker));

    const Parsed date = parse("ListParts", "<ListPartsResult><Part><LastModified>yesterday</LastModified></Part>"
                                           "</ListPartsResult>");
    ASSERT_TRUE(date.error);

    // A header number must convert as a whole, so 12abc does not give 12. Unlike the body case
    // above, no marker is left behind: the member is absent.
    const Parsed header = parseResponse("HeadObject", 200, {{"Content-Length", "12abc"}}, "");
    ASSERT_TRUE(header.error);
    EXPECT_EQ(header.error->code(), CLDXMLParserUnhandledType);
    EXPECT_FALSE(header.result.contains("ContentLength"));

    // Buckets is a wrapped list, and an element in it that is not its item is refused. Skipping it
    // would give an empty list, which reads as an account without buckets.
    const Parsed wrapper = parse("ListBuckets", "<R><Buckets><Other/></Buckets></R>");
    ASSERT_TRUE(wrapper.error);
    EXPECT_EQ(wrapper.error->code(), CLDXMLParserUnexpectedXMLElement);
}

TEST(CLDXMLParser, NoDefinitionMeansNoResult) {
    // A document whose operations table is empty counts as no definition at all, and the body is
    // not to blame for the error.
    const Parsed parsed = parse("PutObject", "<a/>", json(R"({"operations": {}})"));
    ASSERT_TRUE(parsed.error);
    EXPECT_EQ(parsed.error->code(), CLDXMLParserDefinitionFileIsEmpty);
    // A nil body is different from a body that is not XML: it gives an empty dictionary and leaves
    // the error unset.
    platform::ErrorPtr error;
    EXPECT_EQ(CLDXMLParser::sharedInstance().dictionaryForXMLData(Value(), "PutObject", storage(), &error),
              Value::makeDictionary());
    EXPECT_FALSE(error);
}

TEST(CLDXMLParser, StatusAndHeaderMembersOfEveryType) {
    const Value& document = definitiontest::placementDocument();
    // The one status, 206, fills both Code as a number and CodeText as text, so the type of the
    // member decides the form. X-Ratio likewise becomes the number 0.25.
    const platform::HTTPURLResponse response("https://h/", 206, {{"X-Ratio", "0.25"}, {"x-when", "Tue, 15 Mar 2016 00:00:00 GMT"}});
    const CLDJSONDictionary rules(document["operations"]["Status"]["output"], document["shapes"]);
    platform::ErrorPtr error;
    // There is no body in this test, so the header members are added to an empty dictionary.
    const Value result = CLDXMLResponseSerializer::parseResponse(response, rules, Value::makeDictionary(), &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(result, json(R"({"Code": 206, "CodeText": "206", "Ratio": 0.25, "When": "Tue, 15 Mar 2016 00:00:00 GMT"})"));
}

TEST(CLDXMLParser, TheMetadataTypeDecidesWhetherResultsAreUnwrapped) {
    const Value body = json(R"({"GetSessionTokenResult": {"Credentials": {}}, "ResponseMetadata": {}})");
    const CLDJSONDictionary rules(Value::makeDictionary(), Value::makeDictionary());
    struct Case {
        const char* metadata;
        bool unwrapped;
    };
    // Where metadata has a type, it decides over protocol: rest-xml with type query is unwrapped,
    // and query with type rest-xml is not. Without a type the protocol decides, and resultWrapped
    // set to false turns unwrapping off for a query definition.
    const Case cases[] = {
        {R"({"protocol": "query"})", true},
        {R"({"protocol": "rest-xml", "type": "query"})", true},
        {R"({"protocol": "query", "type": "rest-xml"})", false},
        {R"({"protocol": "query", "resultWrapped": false})", false},
    };
    for (const auto& c : cases) {
        const Value definition = Value::makeDictionary({{"metadata", json(c.metadata)}});
        const Value part = CLDXMLParser::preprocessDictionary(body, "GetSessionToken", rules, definition);
        // Only equality with the inner dictionary, {"Credentials": {}}, is tested. What comes back
        // when nothing is unwrapped is not pinned down here.
        EXPECT_EQ(part == body["GetSessionTokenResult"], c.unwrapped) << c.metadata;
    }
}
