/*
 * Feeds hand-made HTTP responses to the XML response serializer and checks what comes back for
 * each kind of body: result documents, error documents, plain text, HTML pages, truncated XML and
 * downloaded files. Each test goes through respond, which builds a fresh serializer for one
 * operation and returns the result and the error side by side. Whether a failure shows up in the
 * error, in the result or in both is the main thing pinned here, because a service error left in
 * the result's "Error" entry is not reported by the serializer itself.
 */
#include "CLDCore/Definitions/CLDXMLResponseSerializer.h"

#include "CLDCore/Definitions/CLDSerializationErrors.h"
#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDStorage/Model/CLDStorageResources.h"
#include "clddefinitions/DefinitionTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using definitiontest::json;
using platform::Value;

namespace {

// Keeps both outputs because they do not exclude each other: a signature failure fills the error
// and still leaves the parsed "Error" dictionary in the result.
struct Answer {
    Value result;
    platform::ErrorPtr error;
};

// The body's type matters: a data value is a body held in memory, while a string value is taken as
// the path of a downloaded file. The definition defaults to the generated storage document, and a
// test can pass a nil value to run without one.
Answer respond(const std::string& operation, int status, platform::HTTPHeaders headers, const Value& body,
               const std::string& method = "GET", const Value& definition = CLDStorageResources::sharedInstance().JSONObject()) {
    CLDXMLResponseSerializer serializer(definition, operation);
    platform::URLRequest request("https://storage.cloud.example/zeblo/k");
    request.setHTTPMethod(method);
    auto response = std::make_shared<const platform::HTTPURLResponse>(request.url(), status, std::move(headers));
    Answer answer;
    answer.result = serializer.responseObjectForResponse(response, request, request, body, &answer.error);
    return answer;
}

// Wraps the text as data. Passing the string itself would make the serializer treat it as a file
// path.
Value bytes(const std::string& text) {
    return Value(platform::dataFromString(text));
}

} // namespace

TEST(CLDXMLResponseSerializer, SuccessBodiesAndHeadersMakeTheResult) {
    // With an empty body the result comes from the headers alone, and the quotes stay part of the
    // ETag value.
    const Answer put = respond("PutObject", 200, {{"ETag", "\"abc\""}}, bytes(""), "PUT");
    ASSERT_FALSE(put.error);
    EXPECT_EQ(put.result, json(R"({"ETag": "\"abc\""})"));

    // The root element's name is dropped and its children become the keys. The Content-Type header
    // leaves no entry in the result.
    const Answer created = respond("CreateMultipartUpload", 200, {{"Content-Type", "application/xml"}},
                                   bytes("<InitiateMultipartUploadResult><Bucket>zeblo</Bucket><Key>k</Key>"
                                         "<UploadId>u1</UploadId></InitiateMultipartUploadResult>"),
                                   "POST");
    ASSERT_FALSE(created.error);
    EXPECT_EQ(created.result, json(R"({"Bucket": "zeblo", "Key": "k", "UploadId": "u1"})"));
}

TEST(CLDXMLResponseSerializer, SharedErrorCodesBecomeGeneralErrorsAndOthersStayForTheService) {
    const Answer skewed = respond("PutObject", 403, {},
                                  bytes("<Error><Code>SignatureDoesNotMatch</Code><Message>no</Message></Error>"), "PUT");
    ASSERT_TRUE(skewed.error);
    EXPECT_EQ(skewed.error->domain(), CLDGeneralErrorDomain);
    EXPECT_EQ(skewed.error->code(), CLDGeneralErrorSignatureDoesNotMatch);
    // The user info is the content of the Error element, without the "Error" level that the result
    // keeps around it.
    EXPECT_EQ(skewed.error->userInfo(), json(R"({"Code": "SignatureDoesNotMatch", "Message": "no"})"));
    EXPECT_EQ(skewed.result["Error"]["Code"], Value("SignatureDoesNotMatch"));

    // NoSuchKey is not one of the general codes, so the 404 gives no error here and the caller has
    // to look for "Error" in the result.
    const Answer missing = respond("GetObject", 404, {}, bytes("<Error><Code>NoSuchKey</Code></Error>"));
    EXPECT_FALSE(missing.error);
    EXPECT_EQ(missing.result, json(R"({"Error": {"Code": "NoSuchKey"}})"));
}

TEST(CLDXMLResponseSerializer, AFailedStatusWithoutAnErrorDocumentStillCarriesAnError) {
    struct Case {
        int status;
        const char* body;
        const char* expected;
    };
    // Without an Error document the status and the raw body text stand in for one. Broken XML
    // under status 500 therefore becomes a message, whereas under status 200 it is a parser error.
    const Case cases[] = {
        {503, "", R"({"Error": {"HTTPStatusCode": 503, "Message": ""}})"},
        {500, "oops", R"({"Error": {"HTTPStatusCode": 500, "Message": "oops"}})"},
        {502, "<Gateway>down</Gateway>", R"({"Error": {"HTTPStatusCode": 502, "Message": "<Gateway>down</Gateway>"}})"},
        {500, "<PutObjectResult><Trunc", R"({"Error": {"HTTPStatusCode": 500, "Message": "<PutObjectResult><Trunc"}})"},
    };
    for (const auto& c : cases) {
        // The ETag header is sent along with the failure, so only the "Error" entry is compared
        // and not the whole result.
        const Answer answer = respond("PutObject", c.status, {{"ETag", "\"e\""}}, bytes(c.body), "PUT");
        EXPECT_FALSE(answer.error) << c.body;
        EXPECT_EQ(answer.result["Error"], json(c.expected)["Error"]) << c.body;
    }
    // A large body keeps only its first few thousand bytes in the message.
    const Answer large = respond("PutObject", 500, {}, bytes(std::string(100000, 'x')), "PUT");
    EXPECT_LE(large.result["Error"]["Message"].stringOr().size(), 4096u);
}

TEST(CLDXMLResponseSerializer, AnHTMLPageIsAGeneralErrorWithThePageAndTheStatus) {
    // The charset after the semicolon must not keep the media type from being recognized as HTML.
    const Answer answer = respond("PutObject", 502, {{"Content-Type", "text/html; charset=utf-8"}},
                                  bytes("<html><body>Bad Gateway</body></html>"), "PUT");
    EXPECT_TRUE(answer.result.isNil());
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->domain(), CLDGeneralErrorDomain);
    EXPECT_EQ(answer.error->code(), CLDGeneralErrorUnknown);
    EXPECT_EQ(answer.error->localizedDescription(), "<html><body>Bad Gateway</body></html>");
    EXPECT_EQ(answer.error->userInfo()["HTTPStatusCode"], Value(502));
    // Media types are compared without regard to case.
    const Answer shouted = respond("PutObject", 200, {{"Content-Type", "Text/HTML"}}, bytes("<p>maintenance</p>"), "PUT");
    ASSERT_TRUE(shouted.error);
    EXPECT_EQ(shouted.error->domain(), CLDGeneralErrorDomain);
}

TEST(CLDXMLResponseSerializer, ATruncatedSuccessBodyIsAnError) {
    // The Bucket element is complete and an ETag header is present, yet the result is nil: a
    // partly read success is not handed out.
    const Answer answer = respond("CompleteMultipartUpload", 200, {{"ETag", "\"e\""}},
                                  bytes("<CompleteMultipartUploadResult><Bucket>zeblo</Bucket><ETa"), "POST");
    EXPECT_TRUE(answer.result.isNil());
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->domain(), CLDXMLParserErrorDomain);
    EXPECT_EQ(answer.error->code(), CLDXMLParserMalformedBody);
}

TEST(CLDXMLResponseSerializer, ADownloadKeepsItsFileUnlessItHoldsAnError) {
    const std::string path = testing::TempDir() + "/cld-download.bin";
    // The same file serves both halves of the test. It holds an error document of 37 bytes, so
    // that only the status differs between the two calls.
    ASSERT_TRUE(platform::FileManager::writeAtomically(path, platform::dataFromString("<Error><Code>NoSuchKey</Code></Error>")));
    // Under status 200 the file is not inspected for errors: its path becomes "Body", and the
    // header text "37" becomes the number 37.
    const Answer ok = respond("GetObject", 200, {{"Content-Length", "37"}}, Value(path));
    ASSERT_FALSE(ok.error);
    EXPECT_EQ(ok.result, json(R"({"Body": ")" + path + R"(", "ContentLength": 37})"));
    // Under status 404 the file's content is parsed as the error document, and the path no longer
    // appears in the result.
    const Answer failed = respond("GetObject", 404, {}, Value(path));
    EXPECT_EQ(failed.result, json(R"({"Error": {"Code": "NoSuchKey"}})"));
}

TEST(CLDXMLResponseSerializer, WithoutADefinitionEveryResponseFails) {
    // The capture has to exist before respond runs in order to see the message logged on the way.
    testsupport::LogCapture log;
    const Answer answer = respond("PutObject", 200, {}, bytes(""), "PUT", Value());
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code(), CLDXMLParserDefinitionFileIsEmpty);
    EXPECT_TRUE(log.contains("serviceDefinitionJSON of is nil."));
}
