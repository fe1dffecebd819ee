// The default retry decision and its delays.

#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDCore/Networking/CLDNetworkingRequest.h"
#include "CLDCore/Networking/CLDURLRequestRetryHandler.h"
#include "platform/http/URLError.h"

#include <gtest/gtest.h>

namespace {

// An answer with no headers, so the status code is all that tells one row's answer from another's.
std::shared_ptr<const platform::HTTPURLResponse> status(int code) {
    return std::make_shared<platform::HTTPURLResponse>("https://storage.cloud.test/", code, platform::HTTPHeaders{});
}

platform::ErrorPtr urlError(int64_t code) { return platform::Error::make(platform::kURLErrorDomain, code); }

// Runs the decision row by row against a maximum of 3. With a transport error the code and the
// count decide: a time-out at count 2 is retried, at count 3 it is not. With an error of another
// domain the status decides, so 503 and 500 are retried while 502 or no answer at all is not.
TEST(RetryHandlerTest, DecisionTable) {
    const auto other = platform::Error::make("other", 1);
    struct Case {
        // The retries already made, not the number of the coming one.
        uint32_t count;
        // Null when the request failed before any answer came.
        std::shared_ptr<const platform::HTTPURLResponse> response;
        platform::ErrorPtr error;
        CLDRetryType expected;
    };
    const Case cases[] = {
        {2, nullptr, urlError(platform::kURLErrorTimedOut), CLDRetryTypeShouldRetry},
        {3, nullptr, urlError(platform::kURLErrorTimedOut), CLDRetryTypeShouldNotRetry},
        {0, nullptr, urlError(platform::kURLErrorNetworkConnectionLost), CLDRetryTypeShouldRetry},
        // A request whose connection closed before any answer and whose body
        // stream could not start over: the next send makes its body afresh.
        {0, nullptr, urlError(platform::kURLErrorRequestBodyStreamExhausted), CLDRetryTypeShouldRetry},
        {3, nullptr, urlError(platform::kURLErrorRequestBodyStreamExhausted), CLDRetryTypeShouldNotRetry},
        {0, nullptr, urlError(platform::kURLErrorNotConnectedToInternet), CLDRetryTypeShouldNotRetry},
        {0, nullptr, urlError(platform::kURLErrorSecureConnectionFailed), CLDRetryTypeShouldNotRetry},
        {0, nullptr, urlError(-1206), CLDRetryTypeShouldNotRetry},
        {0, nullptr, urlError(platform::kURLErrorCancelled), CLDRetryTypeShouldNotRetry},
        {0, status(503), other, CLDRetryTypeShouldRetry},
        {0, status(500), other, CLDRetryTypeShouldRetry},
        {0, status(502), other, CLDRetryTypeShouldNotRetry},
        {0, nullptr, other, CLDRetryTypeShouldNotRetry},
    };
    for (const Case& c : cases) {
        // A handler remembers that it has spent its clock-skew retry, so each row gets a fresh one
        // and the order of rows cannot matter. Each row also needs an error, as the failure
        // message reads its code.
        CLDURLRequestRetryHandler handler(3);
        EXPECT_EQ(handler.shouldRetry(c.count, c.response, {}, c.error), c.expected) << c.count << " " << c.error->code();
    }
}

// The handler holds a single grant for correcting the clock. The first skewed answer spends it,
// even at count 3 of 3; the second falls to the ordinary rules, where a 403 is not retried.
TEST(RetryHandlerTest, OneClockSkewRetryPerGrantEvenAtTheMaximum) {
    CLDURLRequestRetryHandler handler(3);
    const auto skewed = platform::Error::make(CLDGeneralErrorDomain, CLDGeneralErrorRequestTimeTooSkewed);
    EXPECT_EQ(handler.shouldRetry(3, status(403), {}, skewed), CLDRetryTypeShouldCorrectClockSkewAndRetry);
    EXPECT_EQ(handler.shouldRetry(3, status(403), {}, skewed), CLDRetryTypeShouldNotRetry);
    handler.setIsClockSkewRetried(false); // what the driver does after a request that did not ask
    EXPECT_EQ(handler.shouldRetry(0, status(403), {}, platform::Error::make(CLDGeneralErrorDomain, CLDGeneralErrorSignatureDoesNotMatch)),
              CLDRetryTypeShouldCorrectClockSkewAndRetry);
    EXPECT_EQ(cld_generalErrorCodeForName("AuthFailure"), CLDGeneralErrorAuthFailure);
    // A name outside the table becomes the unknown code, which is not one of the clock-skew codes.
    EXPECT_EQ(cld_generalErrorCodeForName("NoSuchKey"), CLDGeneralErrorUnknown);
}

TEST(RetryHandlerTest, DelaysDoubleFromATenth) {
    CLDURLRequestRetryHandler handler(3);
    const double expected[] = {0.1, 0.2, 0.4, 0.8};
    // The delay is 0.1 s times 2 to the power of the count, so count 3 gives 0.8 s. It needs
    // neither an answer nor an error.
    for (uint32_t n = 0; n < 4; ++n) EXPECT_DOUBLE_EQ(handler.timeIntervalForRetry(n, nullptr, {}, nullptr), expected[n]);
}

// Each property follows its own rule: a value the request has set stays, an unset one is filled
// from the configuration, headers merge key by key, and the interceptor list is taken over whole.
TEST(NetworkingRequestTest, AssignPropertiesMergesWithTheRequestFirst) {
    CLDNetworkingConfiguration configuration;
    configuration.setBaseURL("https://storage.cloud.test");
    configuration.setHTTPMethod(CLDHTTPMethodGET);
    configuration.setHeaders(CLDHeaderDictionary{{"A", "config"}, {"B", "config"}});
    configuration.setRequestInterceptors(CLDNetworkingConfiguration::InterceptorList{});
    CLDNetworkingRequest request;
    request.setHTTPMethod(CLDHTTPMethodPUT);
    request.setHeaders(CLDHeaderDictionary{{"A", "request"}});
    // One null entry makes this list non-empty, so an empty list afterwards can only be the
    // configuration's.
    request.setRequestInterceptors(CLDNetworkingConfiguration::InterceptorList{nullptr});
    request.assignProperties(configuration);
    EXPECT_EQ(request.baseURL(), "https://storage.cloud.test");
    EXPECT_EQ(request.HTTPMethod(), CLDHTTPMethodPUT);
    EXPECT_EQ(request.headers()->at("A"), "request");
    EXPECT_EQ(request.headers()->at("B"), "config");
    EXPECT_TRUE(request.requestInterceptors()->empty()) << "the configuration's list replaces the request's";
    request.pause();
    EXPECT_FALSE(request.isCancelled());
    request.cancel();
    // A second cancel must be harmless and leave the request cancelled.
    request.cancel();
    EXPECT_TRUE(request.isCancelled());
    EXPECT_EQ(cld_stringWithHTTPMethod(CLDHTTPMethodDELETE), "DELETE");
    // A number that stands for no method gives no string.
    EXPECT_FALSE(cld_stringWithHTTPMethod(7));
}

} // namespace
