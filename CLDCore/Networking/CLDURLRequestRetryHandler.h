#pragma once
// The default retry policy: transient transport failures and statuses 500
// and 503 are retried up to the limit with delays of 0.1 s * 2^n, and one
// clock-skew correction is granted for a signature-time error while the
// count is at most the limit. Service clients subclass it to add their own
// error codes. One
// handler serves every request of a client, from the session's queue.

#include "CLDCore/Contracts/CLDNetworkingProtocols.h"

#include <atomic>

class CLDURLRequestRetryHandler {
public:
    explicit CLDURLRequestRetryHandler(uint32_t maximumRetryCount) : maxRetryCount_(maximumRetryCount) {}
    virtual ~CLDURLRequestRetryHandler() = default;

    // The general error domain's codes 1 to 5.
    static bool isClockSkewError(const platform::ErrorPtr& error);

    // `response` may be null (no answer at all).
    virtual CLDRetryType shouldRetry(uint32_t currentRetryCount, const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                     const platform::Value& data, const platform::ErrorPtr& error);
    virtual double timeIntervalForRetry(uint32_t currentRetryCount, const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                        const platform::Value& data, const platform::ErrorPtr& error);

    uint32_t maxRetryCount() const { return maxRetryCount_.load(); }
    void setMaxRetryCount(uint32_t count) { maxRetryCount_.store(count); }
    // A clock-skew retry was granted and not yet cleared (the driver clears it
    // when a request ends without asking the handler).
    bool isClockSkewRetried() const { return isClockSkewRetried_.load(); }
    void setIsClockSkewRetried(bool retried) { isClockSkewRetried_.store(retried); }

private:
    std::atomic<uint32_t> maxRetryCount_;
    std::atomic<bool> isClockSkewRetried_{false};
};
