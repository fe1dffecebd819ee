/*
 * Decides whether a failed storage request is sent again, and whether the credentials are
 * refreshed before that. The base policy is asked first and any retry it grants stands. The
 * storage rules look only at what it turned down, going from the retry limit to a 200 answer, then
 * to the error's domain and code.
 */
#include "CLDStorage/Client/CLDStorageRequestRetryHandler.h"

#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDStorage/Client/CLDStorageErrors.h"
#include "platform/http/URLError.h"

CLDRetryType
CLDStorageRequestRetryHandler::shouldRetry(uint32_t currentRetryCount,
                                           const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                           const platform::Value& data, const platform::ErrorPtr& error) {
    const CLDRetryType base =
        CLDURLRequestRetryHandler::shouldRetry(currentRetryCount, response, data, error);
    if (base != CLDRetryTypeShouldNotRetry)
        return base;
    // With a limit of 3, counts 0, 1 and 2 pass and 3 stops. The null test also covers the uses of
    // error below.
    if (currentRetryCount >= maxRetryCount() || !error)
        return CLDRetryTypeShouldNotRetry;
    // Tested before the codes below, so it also decides for a storage error carried by a 200
    // answer, such as AccessDenied, which the switch would not retry.
    if (response && response->statusCode() == 200 && error->code() != platform::kURLErrorCancelled)
        return CLDRetryTypeShouldRetry;
    if (error->domain() == CLDStorageErrorDomain) {
        switch (error->code()) {
        case CLDStorageErrorExpiredToken:
        case CLDStorageErrorInvalidAccessKeyId:
        case CLDStorageErrorInvalidToken:
        case CLDStorageErrorTokenRefreshRequired:
            return CLDRetryTypeShouldRefreshCredentialsAndRetry;
        case CLDStorageErrorSignatureDoesNotMatch:
            return CLDRetryTypeShouldRetry;
        default:
            return CLDRetryTypeShouldNotRetry;
        }
    }
    if (error->domain() == CLDGeneralErrorDomain && error->code() == CLDGeneralErrorSignatureDoesNotMatch)
        return CLDRetryTypeShouldRetry;
    return CLDRetryTypeShouldNotRetry;
}
