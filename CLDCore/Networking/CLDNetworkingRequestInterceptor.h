#pragma once
// The first interceptor of every client: stamps "X-Cld-Date" (the service's
// time: now corrected by the clock skew, "yyyyMMdd'T'HHmmss'Z'") and
// "User-Agent", replacing earlier values. The signer reads the date back, so
// a request carries one signing instant.

#include "CLDCore/Contracts/CLDNetworkingProtocols.h"

class CLDNetworkingRequestInterceptor : public CLDNetworkingRequestInterceptorProtocol {
public:
    // With the process's base user agent.
    CLDNetworkingRequestInterceptor();
    explicit CLDNetworkingRequestInterceptor(std::string userAgent) : userAgent_(std::move(userAgent)) {}

    CLDTaskPtr interceptRequest(const CLDMutableURLRequestPtr& request) override;

    const std::string& userAgent() const { return userAgent_; }
    void setUserAgent(std::string userAgent) { userAgent_ = std::move(userAgent); }

private:
    std::string userAgent_;
};
