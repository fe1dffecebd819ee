// The default retry policy at each of its limits: the retry count one under,
// at and over the maximum; the edges of every range of final transport codes;
// the edges of the clock-skew codes; the statuses beside the two retried ones.

#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "support/RetryDecisionTable.h"

namespace {

using retry_table::Row;

const char* const kURL = platform::kURLErrorDomain;
const char* const kGeneral = CLDGeneralErrorDomain;
constexpr auto kRetry = CLDRetryTypeShouldRetry;
constexpr auto kNo = CLDRetryTypeShouldNotRetry;
constexpr auto kSkew = CLDRetryTypeShouldCorrectClockSkewAndRetry;

TEST(RetryLimitsTest, EveryRangeAndCountAtItsEdges) {
    const Row rows[] = {
        // The count against the maximum (a transient time-out).
        {"one under the maximum", 3, 2, 0, kURL, platform::kURLErrorTimedOut, kRetry},
        {"at the maximum", 3, 3, 0, kURL, platform::kURLErrorTimedOut, kNo},
        {"over the maximum", 3, 4, 0, kURL, platform::kURLErrorTimedOut, kNo},
        {"a maximum of none", 0, 0, 503, kURL, platform::kURLErrorTimedOut, kNo},
        {"a maximum of one, its first retry", 1, 0, 503, "other", 1, kRetry},
        // The secure-connection failures, -1206 to -1200, and their neighbours.
        {"-1199 is transient", 3, 0, 0, kURL, -1199, kRetry},
        {"-1200 is final", 3, 0, 0, kURL, -1200, kNo},
        {"-1203 is final", 3, 0, 0, kURL, -1203, kNo},
        {"-1206 is final", 3, 0, 0, kURL, -1206, kNo},
        {"-1207 is transient", 3, 0, 0, kURL, -1207, kRetry},
        // The single final codes and their neighbours.
        {"-998 is transient", 3, 0, 0, kURL, -998, kRetry},
        {"-999 cancelled is final", 3, 0, 0, kURL, platform::kURLErrorCancelled, kNo},
        {"-1000 bad URL is final", 3, 0, 0, kURL, platform::kURLErrorBadURL, kNo},
        {"-1001 time-out is transient", 3, 0, 0, kURL, platform::kURLErrorTimedOut, kRetry},
        {"-1008 is transient", 3, 0, 0, kURL, -1008, kRetry},
        {"-1009 offline is final", 3, 0, 0, kURL, platform::kURLErrorNotConnectedToInternet, kNo},
        {"-1010 is transient", 3, 0, 0, kURL, -1010, kRetry},
        {"-1999 is transient", 3, 0, 0, kURL, -1999, kRetry},
        {"-2000 is final", 3, 0, 0, kURL, -2000, kNo},
        {"-2001 is transient", 3, 0, 0, kURL, -2001, kRetry},
        // A transport error decides whatever the status that came with it.
        {"a final transport code under a 503", 3, 0, 503, kURL, platform::kURLErrorCancelled, kNo},
        // Statuses beside the two retried ones; without an error the status decides alone.
        {"499", 3, 0, 499, "other", 1, kNo},
        {"500", 3, 0, 500, "other", 1, kRetry},
        {"501", 3, 0, 501, "other", 1, kNo},
        {"502", 3, 0, 502, "other", 1, kNo},
        {"503", 3, 0, 503, "other", 1, kRetry},
        {"504", 3, 0, 504, "other", 1, kNo},
        {"503 without an error", 3, 0, 503, nullptr, 0, kRetry},
        {"no answer and no error", 3, 0, 0, nullptr, 0, kNo},
        // The clock-skew codes are 1 to 5 of the general domain, nothing beside them.
        {"general code 0 is no clock skew", 3, 0, 403, kGeneral, CLDGeneralErrorUnknown, kNo},
        {"general code 1", 3, 0, 403, kGeneral, CLDGeneralErrorRequestTimeTooSkewed, kSkew},
        {"general code 5", 3, 0, 403, kGeneral, CLDGeneralErrorAuthFailure, kSkew},
        {"general code 6 is no clock skew", 3, 0, 403, kGeneral, 6, kNo},
        {"code 1 of another domain is no clock skew", 3, 0, 403, "other", 1, kNo},
        // A correction whatever the count up to the maximum, none past it:
        // the grant comes back whenever another request ends well.
        {"clock skew one under the maximum", 3, 2, 403, kGeneral, CLDGeneralErrorRequestExpired, kSkew},
        {"clock skew at the maximum", 3, 3, 403, kGeneral, CLDGeneralErrorRequestExpired, kSkew},
        {"clock skew one over the maximum", 3, 4, 403, kGeneral, CLDGeneralErrorRequestExpired, kNo},
        {"clock skew far past the maximum", 3, 7, 403, kGeneral, CLDGeneralErrorRequestExpired, kNo},
        {"clock skew with a maximum of none", 0, 0, 403, kGeneral, CLDGeneralErrorRequestExpired, kSkew},
    };
    retry_table::checkEach<CLDURLRequestRetryHandler>(rows);
}

TEST(RetryLimitsTest, OnceTheClockSkewGrantIsSpentTheOrdinaryRulesHoldAtTheirLimits) {
    const Row rows[] = {
        {"below the maximum with 503", 3, 2, 503, kGeneral, CLDGeneralErrorRequestTimeTooSkewed, kRetry},
        {"at the maximum with 503", 3, 3, 503, kGeneral, CLDGeneralErrorRequestTimeTooSkewed, kNo},
        {"below the maximum with 403", 3, 0, 403, kGeneral, CLDGeneralErrorRequestTimeTooSkewed, kNo},
    };
    retry_table::checkEach<CLDURLRequestRetryHandler>(rows, true);

    // A maximum changed after the handler was made is the one that counts.
    CLDURLRequestRetryHandler handler(3);
    handler.setIsClockSkewRetried(true);
    retry_table::check(handler, {"raised maximum, one under", 5, 4, 0, kURL, platform::kURLErrorTimedOut, kRetry});
    retry_table::check(handler, {"raised maximum, at it", 5, 5, 0, kURL, platform::kURLErrorTimedOut, kNo});
    EXPECT_TRUE(handler.isClockSkewRetried());
}

} // namespace
