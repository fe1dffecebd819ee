#pragma once
// The networking settings of a service client: where requests go, how they
// are built, intercepted, parsed and retried. A client fills its own copy
// once and then only reads it; configurations are not synchronised.

#include "CLDCore/Contracts/CLDNetworkingProtocols.h"
#include "CLDCore/Networking/CLDHTTPMethod.h"
#include "platform/http/URLSessionConfiguration.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class CLDURLRequestRetryHandler;

class CLDNetworkingConfiguration {
public:
    using InterceptorList = std::vector<std::shared_ptr<CLDNetworkingRequestInterceptorProtocol>>;

    static constexpr uint32_t kDefaultMaxRetryCount = 3;
    static constexpr uint32_t kMaxRetryCountLimit = 10;
    static constexpr double kDefaultCredentialsRefreshTimeout = 20;

    CLDNetworkingConfiguration() = default;
    virtual ~CLDNetworkingConfiguration() = default;

    // The request address: an absolute http(s) URL string (whose host then
    // also goes into "Host" of `headers`, when there are headers), else the
    // URL string resolved against the base URL, else the base URL; empty when
    // none of them gives an address.
    std::string URL();

    // A new configuration with the same settings (serializers, handlers and
    // interceptors shared, lists copied).
    virtual std::shared_ptr<CLDNetworkingConfiguration> copy() const;

    const std::string& baseURL() const { return baseURL_; }
    void setBaseURL(std::string url) { baseURL_ = std::move(url); }
    const std::optional<std::string>& URLString() const { return URLString_; }
    void setURLString(std::optional<std::string> text) { URLString_ = std::move(text); }
    int32_t HTTPMethod() const { return HTTPMethod_; }
    void setHTTPMethod(int32_t method) { HTTPMethod_ = method; }
    const std::optional<CLDHeaderDictionary>& headers() const { return headers_; }
    void setHeaders(std::optional<CLDHeaderDictionary> headers) { headers_ = std::move(headers); }

    const std::shared_ptr<CLDURLRequestSerializer>& requestSerializer() const { return requestSerializer_; }
    void setRequestSerializer(std::shared_ptr<CLDURLRequestSerializer> serializer) { requestSerializer_ = std::move(serializer); }
    const std::optional<InterceptorList>& requestInterceptors() const { return requestInterceptors_; }
    void setRequestInterceptors(std::optional<InterceptorList> list) { requestInterceptors_ = std::move(list); }
    const std::shared_ptr<CLDHTTPURLResponseSerializer>& responseSerializer() const { return responseSerializer_; }
    void setResponseSerializer(std::shared_ptr<CLDHTTPURLResponseSerializer> serializer) { responseSerializer_ = std::move(serializer); }
    // Carried and copied only: no stage runs them.
    const std::optional<std::vector<platform::Value>>& responseInterceptors() const { return responseInterceptors_; }
    void setResponseInterceptors(std::optional<std::vector<platform::Value>> list) { responseInterceptors_ = std::move(list); }
    const std::shared_ptr<CLDURLRequestRetryHandler>& retryHandler() const { return retryHandler_; }
    void setRetryHandler(std::shared_ptr<CLDURLRequestRetryHandler> handler) { retryHandler_ = std::move(handler); }

    uint32_t maxRetryCount() const { return maxRetryCount_; }
    // At most kMaxRetryCountLimit.
    void setMaxRetryCount(uint32_t count);
    // Seconds; 0 leaves the URL session's default.
    double timeoutIntervalForRequest() const { return timeoutIntervalForRequest_; }
    void setTimeoutIntervalForRequest(double seconds) { timeoutIntervalForRequest_ = seconds; }
    double timeoutIntervalForResource() const { return timeoutIntervalForResource_; }
    void setTimeoutIntervalForResource(double seconds) { timeoutIntervalForResource_ = seconds; }
    // Seconds a refresh of the credentials may take as a whole (its own
    // retries included) before the request it holds up fails; 0 or less for none.
    double credentialsRefreshTimeout() const { return credentialsRefreshTimeout_; }
    void setCredentialsRefreshTimeout(double seconds) { credentialsRefreshTimeout_ = seconds; }

    // The URL-session configuration a client's session starts from (addressing
    // and trust settings); nothing for the platform's default.
    const std::optional<platform::URLSessionConfiguration>& sessionConfiguration() const { return sessionConfiguration_; }
    void setSessionConfiguration(std::optional<platform::URLSessionConfiguration> configuration) {
        sessionConfiguration_ = std::move(configuration);
    }

protected:
    // Copies this object's networking settings onto a new object.
    void copyNetworkingSettingsTo(CLDNetworkingConfiguration& target) const;

private:
    std::string baseURL_;
    std::optional<std::string> URLString_;
    int32_t HTTPMethod_ = CLDHTTPMethodUnknown;
    std::optional<CLDHeaderDictionary> headers_;
    std::shared_ptr<CLDURLRequestSerializer> requestSerializer_;
    std::optional<InterceptorList> requestInterceptors_;
    std::shared_ptr<CLDHTTPURLResponseSerializer> responseSerializer_;
    std::optional<std::vector<platform::Value>> responseInterceptors_;
    std::shared_ptr<CLDURLRequestRetryHandler> retryHandler_;
    uint32_t maxRetryCount_ = kDefaultMaxRetryCount;
    double timeoutIntervalForRequest_ = 0;
    double timeoutIntervalForResource_ = 0;
    double credentialsRefreshTimeout_ = kDefaultCredentialsRefreshTimeout;
    std::optional<platform::URLSessionConfiguration> sessionConfiguration_;
};
