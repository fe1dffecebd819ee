#include "CLDCore/Networking/CLDURLRequestRetryHandler.h"

#include "CLDCore/Networking/CLDNetworkingErrors.h"

#include <cmath>

bool CLDURLRequestRetryHandler::isClockSkewError(const platform::ErrorPtr& error) {
    return error && error->domain() == CLDGeneralErrorDomain && error->code() >= CLDGeneralErrorRequestTimeTooSkewed &&
           error->code() <= CLDGeneralErrorAuthFailure;
}

CLDRetryType CLDURLRequestRetryHandler::shouldRetry(uint32_t currentRetryCount,
                                                    const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                                    const platform::Value&, const platform::ErrorPtr& error) {
    // One clock-skew correction per grant: the exchange of the flag makes the
    // test and the set one step, so two requests cannot both take it. The
    // grant comes back whenever another request ends well, so the request's
    // own count bounds it too: a correction even at the maximum, never past
    // it, and a request is sent at most the maximum plus two times.
    if (isClockSkewError(error) && currentRetryCount <= maxRetryCount() && !isClockSkewRetried_.exchange(true))
        return CLDRetryTypeShouldCorrectClockSkewAndRetry;
    if (currentRetryCount >= maxRetryCount()) return CLDRetryTypeShouldNotRetry;
    if (error && error->domain() == platform::kURLErrorDomain) {
        const int64_t code = error->code();
        const bool final = (code >= -1206 && code <= -1200) || code == -1009 || code == -1000 || code == -999 || code == -2000;
        return final ? CLDRetryTypeShouldNotRetry : CLDRetryTypeShouldRetry;
    }
    const int status = response ? response->statusCode() : 0;
    return status == 500 || status == 503 ? CLDRetryTypeShouldRetry : CLDRetryTypeShouldNotRetry;
}

double CLDURLRequestRetryHandler::timeIntervalForRetry(uint32_t currentRetryCount,
                                                       const std::shared_ptr<const platform::HTTPURLResponse>&,
                                                       const platform::Value&, const platform::ErrorPtr&) {
    return std::ldexp(100.0, static_cast<int>(currentRetryCount)) / 1000.0;
}
