// The token and identity services' retry rules at their limits: the
// credential codes 1 to 3 and their neighbours, the count one under and at
// the maximum, and the signature mismatch only the token service corrects.

#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDCore/PersonaIdentity/CLDPersonaIdentity.h"
#include "CLDCore/STS/CLDSTS.h"
#include "support/RetryDecisionTable.h"

namespace {

using retry_table::Row;

// Runs tables of failures through the two services' retry handlers and compares each decision with
// the one its row lists. After its label, a row gives the maximum count, the count so far, the
// HTTP status, the error's domain and code, and the expected decision. Both tables keep the
// maximum at 3 and change the other columns around it.
const char* const kGeneral = CLDGeneralErrorDomain;
constexpr auto kRetry = CLDRetryTypeShouldRetry;
constexpr auto kNo = CLDRetryTypeShouldNotRetry;
constexpr auto kRefresh = CLDRetryTypeShouldRefreshCredentialsAndRetry;
constexpr auto kSkew = CLDRetryTypeShouldCorrectClockSkewAndRetry;

// With a maximum of 3, a count of 2 still allows a refresh or a clock correction and a count of 3
// allows neither, so the count must be strictly below the maximum. The unknown error is refused at
// 400 but retried at 503, which shows that the status decides there. The last row repeats a
// credential code under another domain and must be refused, so the number alone is not enough.
TEST(ServiceRetryLimitsTest, TheTokenServiceAtEachEdge) {
    const char* const sts = CLDSTSErrorDomain;
    const Row rows[] = {
        {"unknown (0)", 3, 0, 400, sts, CLDSTSErrorUnknown, kNo},
        {"incomplete signature (1)", 3, 0, 400, sts, CLDSTSErrorIncompleteSignature, kRefresh},
        {"missing token (3)", 3, 0, 400, sts, CLDSTSErrorMissingAuthenticationToken, kRefresh},
        {"expired token (4)", 3, 0, 400, sts, CLDSTSErrorExpiredToken, kNo},
        {"refresh, one under", 3, 2, 400, sts, CLDSTSErrorInvalidClientTokenId, kRefresh},
        {"refresh, at", 3, 3, 400, sts, CLDSTSErrorInvalidClientTokenId, kNo},
        {"signature mismatch, one under", 3, 2, 403, kGeneral, CLDGeneralErrorSignatureDoesNotMatch, kSkew},
        {"signature mismatch, at", 3, 3, 403, kGeneral, CLDGeneralErrorSignatureDoesNotMatch, kNo},
        {"another general code", 3, 0, 403, kGeneral, CLDGeneralErrorRequestExpired, kNo},
        {"the base policy's 503 wins", 3, 0, 503, sts, CLDSTSErrorUnknown, kRetry},
        {"no error", 3, 0, 400, nullptr, 0, kNo},
        {"a credential code of another domain", 3, 0, 400, "other", CLDSTSErrorIncompleteSignature, kNo},
    };
    retry_table::checkEach<CLDSTSRequestRetryHandler>(rows, true);
}

// The row with a count of 4 rules out a handler that only tests whether the count equals the
// maximum. The signature mismatch has the same inputs as the token service's table apart from the
// count, yet is refused here even with no retry used.
TEST(ServiceRetryLimitsTest, TheIdentityServiceAtEachEdge) {
    const char* const identity = CLDPersonaIdentityErrorDomain;
    const Row rows[] = {
        {"unknown (0)", 3, 0, 400, identity, CLDPersonaIdentityErrorUnknown, kNo},
        {"incomplete signature (1)", 3, 0, 400, identity, CLDPersonaIdentityErrorIncompleteSignature, kRefresh},
        {"missing token (3)", 3, 0, 400, identity, CLDPersonaIdentityErrorMissingAuthenticationToken, kRefresh},
        {"already registered (4)", 3, 0, 400, identity, CLDPersonaIdentityErrorDeveloperUserAlreadyRegistered, kNo},
        {"refresh, one under", 3, 2, 400, identity, CLDPersonaIdentityErrorInvalidClientTokenId, kRefresh},
        {"refresh, at", 3, 3, 400, identity, CLDPersonaIdentityErrorInvalidClientTokenId, kNo},
        {"refresh, over", 3, 4, 400, identity, CLDPersonaIdentityErrorInvalidClientTokenId, kNo},
        {"a signature mismatch is not this service's to correct", 3, 0, 403, kGeneral,
         CLDGeneralErrorSignatureDoesNotMatch, kNo},
        {"the base policy's 500 wins", 3, 0, 500, identity, CLDPersonaIdentityErrorUnknown, kRetry},
        {"no error", 3, 0, 400, nullptr, 0, kNo},
    };
    retry_table::checkEach<CLDPersonaIdentityRequestRetryHandler>(rows, true);
}

} // namespace
