// The storage service's reading of answers and its retry rules.

#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDStorage/Client/CLDStorageErrors.h"
#include "CLDStorage/Client/CLDStorageRequestRetryHandler.h"
#include "CLDStorage/Client/CLDStorageResponseSerializer.h"
#include "CLDStorage/Model/CLDStorageModel.h"
#include "CLDStorage/Model/CLDStorageResources.h"
#include "platform/http/URLError.h"

#include <gtest/gtest.h>

using platform::Value;

namespace {

// The URL is the same for each answer, so a case varies only in status and headers. The headers
// are taken by value and moved into the response, and they default to none, which is how the retry
// cases below use it.
std::shared_ptr<const platform::HTTPURLResponse> answer(int status, platform::HTTPHeaders headers = {}) {
    return std::make_shared<platform::HTTPURLResponse>("https://storage.cloud.test/zeblo/k", status,
                                                       std::move(headers));
}

// The code is pasted into the XML unescaped, so it has to be plain text without markup characters.
// Message and Key stay fixed, and the "k" here is the value the mapping test later looks up in the
// user information.
Value document(const std::string& code) {
    return Value(
        platform::dataFromString("<Error><Code>" + code + "</Code><Message>m</Message><Key>k</Key></Error>"));
}

// The serializer returns its value and reports failure through a separate error pointer, and this
// keeps both from one call. A null error means the answer was read as a success.
struct Read {
    Value result;
    platform::ErrorPtr error;
};

// Each call builds its own serializer over the shared definition document, so no reading depends
// on an earlier one. The one request stands in for both request arguments. A null output class is
// allowed: the result then stays a dictionary, as the DeleteBucket case shows.
Read read(const std::string& operation, const CLDModelClass* output, int status, const Value& body,
          platform::HTTPHeaders headers = {}) {
    CLDStorageResponseSerializer serializer(CLDStorageResources::sharedInstance().JSONObject(), operation,
                                            output);
    platform::URLRequest request("https://storage.cloud.test/zeblo/k");
    Read outcome;
    outcome.result = serializer.responseObjectForResponse(answer(status, std::move(headers)), request,
                                                          request, body, &outcome.error);
    return outcome;
}

TEST(StorageResponseSerializerTest, ErrorDocumentsMapToTheirNumbersWhateverTheStatus) {
    struct Case {
        int status;
        const char* code;
        const char* domain;
        int64_t number;
    };
    // The two 200 rows show that an error document makes the answer an error even when the status
    // reports success. InternalError ends as the same unknown number as the made-up SomethingNew.
    // The last two rows land in the general domain instead of the storage one.
    const Case cases[] = {
        {404, "NoSuchKey", CLDStorageErrorDomain, CLDStorageErrorNoSuchKey},
        {403, "AccessDenied", CLDStorageErrorDomain, CLDStorageErrorAccessDenied},
        {403, "ExpiredToken", CLDStorageErrorDomain, CLDStorageErrorExpiredToken},
        {404, "NoSuchUpload", CLDStorageErrorDomain, CLDStorageErrorNoSuchUpload},
        {200, "SomethingNew", CLDStorageErrorDomain, CLDStorageErrorUnknown},
        {200, "InternalError", CLDStorageErrorDomain, CLDStorageErrorUnknown},
        // The shared table is read first.
        {403, "SignatureDoesNotMatch", CLDGeneralErrorDomain, CLDGeneralErrorSignatureDoesNotMatch},
        {403, "RequestTimeTooSkewed", CLDGeneralErrorDomain, CLDGeneralErrorRequestTimeTooSkewed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Read outcome =
            read("PutObject", &CLDStoragePutObjectOutput::modelClass(), c.status, document(c.code));
        // This one is an assertion rather than an expectation because the lines after it
        // dereference the error.
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), c.domain);
        EXPECT_EQ(outcome.error->code(), c.number);
        // The text of the code is kept beside the number. Without it, SomethingNew and
        // InternalError could not be told apart, since both carry the unknown number.
        EXPECT_EQ(outcome.error->userInfo()["Code"].stringOr(), c.code);
        EXPECT_EQ(outcome.error->userInfo()["Key"].stringOr(), "k")
            << "the whole error element is the user information";
    }
}

TEST(StorageResponseSerializerTest, FailuresWithoutADocumentAreStillErrors) {
    // An empty 500 (a Complete that failed) must never read as a stored object.
    const Read empty = read("CompleteMultipartUpload", &CLDStorageCompleteMultipartUploadOutput::modelClass(),
                            500, Value(platform::Data{}));
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(empty.error->domain(), CLDStorageErrorDomain);
    EXPECT_EQ(empty.error->code(), CLDStorageErrorUnknown);
    // With an empty body there is no Code element to report, so the HTTP status in the user
    // information is what still tells a caller what happened.
    EXPECT_EQ(empty.error->userInfo()["HTTPStatusCode"].integerValue(), 500);

    // An HTML page with a 502 is an error of the general domain, unlike the empty 500 above, which
    // stays in the storage domain. Code that compares only the storage domain would miss this one.
    const Read page =
        read("PutObject", &CLDStoragePutObjectOutput::modelClass(), 502,
             Value(platform::dataFromString("<html>bad</html>")), {{"Content-Type", "text/html"}});
    ASSERT_TRUE(page.error);
    EXPECT_EQ(page.error->domain(), CLDGeneralErrorDomain);
    EXPECT_EQ(page.error->code(), CLDGeneralErrorUnknown);
}

TEST(StorageResponseSerializerTest, SuccessBecomesTheOutputModelOrStaysADictionary) {
    // The body is empty, so the ETag can come only from the header. Its surrounding quotes belong
    // to the value and are not stripped.
    const Read put = read("PutObject", &CLDStoragePutObjectOutput::modelClass(), 200, Value(platform::Data{}),
                          {{"ETag", "\"abc\""}});
    ASSERT_FALSE(put.error);
    auto output = put.result.as<CLDStoragePutObjectOutput>();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->ETag.stringOr(), "\"abc\"");

    // Without an output class, an empty 204 still yields a dictionary rather than nil, so a caller
    // can index the result without a check for nil.
    const Read bucket = read("DeleteBucket", nullptr, 204, Value(platform::Data{}));
    ASSERT_FALSE(bucket.error);
    EXPECT_TRUE(bucket.result.isDictionary());
}

TEST(StorageRetryHandlerTest, DecisionTable) {
    // The domain is fixed by the helper, so a row has to choose one. That matters for signature
    // mismatches: at count 0 the storage number gives a plain retry, while the general one asks
    // for a clock correction first.
    const auto storage = [](int64_t code) { return platform::Error::make(CLDStorageErrorDomain, code); };
    const auto general = [](int64_t code) { return platform::Error::make(CLDGeneralErrorDomain, code); };
    struct Case {
        uint32_t count;
        int status;
        platform::ErrorPtr error;
        CLDRetryType expected;
    };
    // Rows that differ in one column show which rule wins. AccessDenied is retried in a 200 but
    // not in a 403, a cancelled request is not retried even in a 200, and an expired token
    // refreshes credentials at count 0 but gives up at count 3, the maximum.
    const Case cases[] = {
        {0, 404, storage(CLDStorageErrorNoSuchKey), CLDRetryTypeShouldNotRetry},
        {0, 200, storage(CLDStorageErrorUnknown), CLDRetryTypeShouldRetry},
        {0, 200, storage(CLDStorageErrorAccessDenied), CLDRetryTypeShouldRetry},
        {0, 200, platform::Error::make(platform::kURLErrorDomain, platform::kURLErrorCancelled),
         CLDRetryTypeShouldNotRetry},
        {3, 200, storage(CLDStorageErrorUnknown), CLDRetryTypeShouldNotRetry},
        {0, 403, storage(CLDStorageErrorExpiredToken), CLDRetryTypeShouldRefreshCredentialsAndRetry},
        {0, 403, storage(CLDStorageErrorInvalidAccessKeyId), CLDRetryTypeShouldRefreshCredentialsAndRetry},
        {0, 403, storage(CLDStorageErrorInvalidToken), CLDRetryTypeShouldRefreshCredentialsAndRetry},
        {0, 403, storage(CLDStorageErrorTokenRefreshRequired), CLDRetryTypeShouldRefreshCredentialsAndRetry},
        {0, 403, storage(CLDStorageErrorSignatureDoesNotMatch), CLDRetryTypeShouldRetry},
        {0, 403, storage(CLDStorageErrorAccessDenied), CLDRetryTypeShouldNotRetry},
        {3, 403, storage(CLDStorageErrorExpiredToken), CLDRetryTypeShouldNotRetry},
        {0, 503, storage(CLDStorageErrorUnknown), CLDRetryTypeShouldRetry},
        {0, 400, general(CLDGeneralErrorUnknown), CLDRetryTypeShouldNotRetry},
    };
    for (const Case& c : cases) {
        // The trace dereferences the error, so each row must supply one. A case without an error
        // cannot be added to this table as it stands.
        SCOPED_TRACE(std::to_string(c.count) + " " + std::to_string(c.status) + " " + c.error->domain() +
                     " " + std::to_string(c.error->code()));
        // A new handler for each row keeps a decision from depending on anything an earlier row
        // left behind.
        CLDStorageRequestRetryHandler handler(3);
        EXPECT_EQ(handler.shouldRetry(c.count, answer(c.status), {}, c.error), c.expected);
    }
    // A signature mismatch corrects the clock once, then is retried while the count allows.
    CLDStorageRequestRetryHandler handler(3);
    // These three calls share one handler and must stay in this order. Count 0 asks for the clock
    // correction, count 1 gets a plain retry because 1 is below 3, and count 3 has reached the
    // maximum and is refused.
    EXPECT_EQ(handler.shouldRetry(0, answer(403), {}, general(CLDGeneralErrorSignatureDoesNotMatch)),
              CLDRetryTypeShouldCorrectClockSkewAndRetry);
    EXPECT_EQ(handler.shouldRetry(1, answer(403), {}, general(CLDGeneralErrorSignatureDoesNotMatch)),
              CLDRetryTypeShouldRetry);
    EXPECT_EQ(handler.shouldRetry(3, answer(403), {}, general(CLDGeneralErrorSignatureDoesNotMatch)),
              CLDRetryTypeShouldNotRetry);
}

} // namespace
