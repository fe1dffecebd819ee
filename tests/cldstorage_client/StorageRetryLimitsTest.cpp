// The storage service's retry rules at their limits: each rule one under and
// at the maximum, the statuses and codes beside the ones that decide, and a
// signature mismatch once the clock-skew correction is spent.

#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDStorage/Client/CLDStorageErrors.h"
#include "CLDStorage/Client/CLDStorageRequestRetryHandler.h"
#include "support/RetryDecisionTable.h"

namespace {

using retry_table::Row;

// Signature mismatches exist in both domains and are decided differently, so each row has to name
// its domain next to the code.
const char* const kStorage = CLDStorageErrorDomain;
const char* const kGeneral = CLDGeneralErrorDomain;
constexpr auto kRetry = CLDRetryTypeShouldRetry;
constexpr auto kNo = CLDRetryTypeShouldNotRetry;
constexpr auto kRefresh = CLDRetryTypeShouldRefreshCredentialsAndRetry;

TEST(StorageRetryLimitsTest, EachRuleOneUnderAtAndOverTheMaximum) {
    // The numbers in a row are the maximum, the count so far and the status. A retry needs the
    // count to be below the maximum: with 3, a count of 2 passes and 3 fails. The row with 4
    // guards against a test for equality, which would let counts past the maximum through. With a
    // maximum of 0, even the first failure is final, since 0 is not below 0.
    const Row rows[] = {
        {"an error in a 200, one under", 3, 2, 200, kStorage, CLDStorageErrorAccessDenied, kRetry},
        {"an error in a 200, at", 3, 3, 200, kStorage, CLDStorageErrorAccessDenied, kNo},
        {"an error in a 200, over", 3, 4, 200, kStorage, CLDStorageErrorAccessDenied, kNo},
        {"expired token, one under", 3, 2, 403, kStorage, CLDStorageErrorExpiredToken, kRefresh},
        {"expired token, at", 3, 3, 403, kStorage, CLDStorageErrorExpiredToken, kNo},
        {"token refresh required, one under", 3, 2, 400, kStorage, CLDStorageErrorTokenRefreshRequired, kRefresh},
        {"token refresh required, at", 3, 3, 400, kStorage, CLDStorageErrorTokenRefreshRequired, kNo},
        {"storage signature mismatch, one under", 3, 2, 403, kStorage, CLDStorageErrorSignatureDoesNotMatch, kRetry},
        {"storage signature mismatch, at", 3, 3, 403, kStorage, CLDStorageErrorSignatureDoesNotMatch, kNo},
        {"a 503, one under", 3, 2, 503, kStorage, CLDStorageErrorUnknown, kRetry},
        {"a 503, at", 3, 3, 503, kStorage, CLDStorageErrorUnknown, kNo},
        {"a maximum of none", 0, 0, 403, kStorage, CLDStorageErrorExpiredToken, kNo},
    };
    retry_table::checkEach<CLDStorageRequestRetryHandler>(rows);
}

TEST(StorageRetryLimitsTest, TheCodesAndStatusesBesideTheOnesThatDecide) {
    // These rows use a count of 0 against a maximum of 3, so the limit never decides and each
    // result comes from the status, domain and code alone. A null domain with code 0 stands for no
    // error, and status 0 for no answer. The row with the "other" domain has the number of an
    // expired token yet is refused, so a match on the number alone is not enough. The general
    // error is retried in a 200, although the same error in a 400 is not.
    const Row rows[] = {
        // Only a 200 turns any error into a retry.
        {"an error in a 199", 3, 0, 199, kStorage, CLDStorageErrorAccessDenied, kNo},
        {"an error in a 201", 3, 0, 201, kStorage, CLDStorageErrorAccessDenied, kNo},
        {"a 200 without an error", 3, 0, 200, nullptr, 0, kNo},
        {"a cancelled 200", 3, 0, 200, platform::kURLErrorDomain, platform::kURLErrorCancelled, kNo},
        {"a general error in a 200", 3, 0, 200, kGeneral, CLDGeneralErrorUnknown, kRetry},
        // The credential codes are 2, 3, 4 and 6; 1, 5 and 7 are not.
        {"access denied (1)", 3, 0, 403, kStorage, CLDStorageErrorAccessDenied, kNo},
        {"expired token (2)", 3, 0, 403, kStorage, CLDStorageErrorExpiredToken, kRefresh},
        {"invalid access key (3)", 3, 0, 403, kStorage, CLDStorageErrorInvalidAccessKeyId, kRefresh},
        {"invalid token (4)", 3, 0, 400, kStorage, CLDStorageErrorInvalidToken, kRefresh},
        {"signature (5)", 3, 0, 403, kStorage, CLDStorageErrorSignatureDoesNotMatch, kRetry},
        {"token refresh required (6)", 3, 0, 400, kStorage, CLDStorageErrorTokenRefreshRequired, kRefresh},
        {"bucket exists (7)", 3, 0, 409, kStorage, CLDStorageErrorBucketAlreadyExists, kNo},
        {"a credential code of another domain", 3, 0, 403, "other", CLDStorageErrorExpiredToken, kNo},
        {"a credential code without an answer", 3, 0, 0, kStorage, CLDStorageErrorInvalidToken, kRefresh},
    };
    retry_table::checkEach<CLDStorageRequestRetryHandler>(rows);
}

TEST(StorageRetryLimitsTest, ASignatureMismatchAfterTheClockSkewCorrectionIsRetriedWhileTheCountAllows) {
    // At count 2 the general mismatch gives a plain retry here, where a new handler at count 0
    // would ask for a clock correction. The two neighbouring general codes are refused at count 0,
    // so only the mismatch itself earns the retry.
    const Row rows[] = {
        {"mismatch, one under", 3, 2, 403, kGeneral, CLDGeneralErrorSignatureDoesNotMatch, kRetry},
        {"mismatch, at", 3, 3, 403, kGeneral, CLDGeneralErrorSignatureDoesNotMatch, kNo},
        {"invalid signature exception (2)", 3, 0, 403, kGeneral, CLDGeneralErrorInvalidSignatureException, kNo},
        {"request expired (4)", 3, 0, 403, kGeneral, CLDGeneralErrorRequestExpired, kNo},
    };
    // The extra argument runs the rows with the clock correction already used up. Without it, the
    // first row would no longer test the state this test is about.
    retry_table::checkEach<CLDStorageRequestRetryHandler>(rows, true);
}

} // namespace
