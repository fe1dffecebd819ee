#pragma once
// A URL request: what to load and how. A value type; the body stream, when
// there is one, is shared by copies (as the platform shares the stream object).

#include "platform/http/BodyStream.h"
#include "platform/http/HTTPHeaders.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The platform's published values.
enum class URLRequestCachePolicy : uint32_t {
    UseProtocolCachePolicy = 0,
    ReloadIgnoringLocalCacheData = 1,
    ReturnCacheDataElseLoad = 2,
    ReturnCacheDataDontLoad = 3,
    // Loads, and asks caches on the way to load too ("Cache-Control: no-cache").
    ReloadIgnoringLocalAndRemoteCacheData = 4,
};

class URLRequest {
public:
    static constexpr double kDefaultTimeoutInterval = 60;

    URLRequest() = default;
    explicit URLRequest(std::string url, URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy,
                        double timeoutInterval = kDefaultTimeoutInterval)
        : url_(std::move(url)), cachePolicy_(cachePolicy), timeoutInterval_(timeoutInterval) {}

    const std::string& url() const { return url_; }
    void setURL(std::string url) { url_ = std::move(url); }
    const std::string& httpMethod() const { return method_; }
    void setHTTPMethod(std::string method) { method_ = method.empty() ? "GET" : std::move(method); }

    const HTTPHeaders& allHTTPHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const { return headers_.value(name); }
    void setValue(std::string_view value, std::string_view field) { headers_.set(field, value); }
    void removeValue(std::string_view field) { headers_.remove(field); }
    void addValue(std::string_view value, std::string_view field) { headers_.add(field, value); }

    // Fields that carry credentials (signatures, tokens, keys). A redirect
    // to another origin drops them, as it always drops Authorization,
    // Proxy-Authorization and Cookie: they were given for this origin only.
    void markHTTPHeaderFieldAsCredential(std::string_view field) {
        if (!isCredentialHTTPHeaderField(field)) credentialFields_.emplace_back(field);
    }
    bool isCredentialHTTPHeaderField(std::string_view field) const {
        for (const auto& name : credentialFields_) {
            if (HTTPHeaders::namesEqual(name, field)) return true;
        }
        return false;
    }
    const std::vector<std::string>& credentialHTTPHeaderFields() const { return credentialFields_; }

    // Body bytes and body stream exclude each other: setting one clears the other.
    const std::optional<Bytes>& httpBody() const { return body_; }
    void setHTTPBody(std::optional<Bytes> body) {
        body_ = std::move(body);
        if (body_) bodyStream_.reset();
    }
    const std::shared_ptr<BodyStream>& httpBodyStream() const { return bodyStream_; }
    void setHTTPBodyStream(std::shared_ptr<BodyStream> stream) {
        bodyStream_ = std::move(stream);
        if (bodyStream_) body_.reset();
    }

    URLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(URLRequestCachePolicy policy) { cachePolicy_ = policy; }
    // Seconds without progress after which the load fails with a time-out.
    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }
    bool allowsCellularAccess() const { return allowsCellularAccess_; }
    void setAllowsCellularAccess(bool allows) { allowsCellularAccess_ = allows; }
    bool httpShouldHandleCookies() const { return handlesCookies_; }
    void setHTTPShouldHandleCookies(bool handles) { handlesCookies_ = handles; }
    bool httpShouldUsePipelining() const { return usesPipelining_; }
    void setHTTPShouldUsePipelining(bool uses) { usesPipelining_ = uses; }
    uint32_t networkServiceType() const { return networkServiceType_; }
    void setNetworkServiceType(uint32_t type) { networkServiceType_ = type; }

private:
    std::string url_;
    std::string method_ = "GET";
    HTTPHeaders headers_;
    std::vector<std::string> credentialFields_;
    std::optional<Bytes> body_;
    std::shared_ptr<BodyStream> bodyStream_;
    URLRequestCachePolicy cachePolicy_ = URLRequestCachePolicy::UseProtocolCachePolicy;
    double timeoutInterval_ = kDefaultTimeoutInterval;
    bool allowsCellularAccess_ = true;
    bool handlesCookies_ = true;
    bool usesPipelining_ = false;
    uint32_t networkServiceType_ = 0;
};

} // namespace platform
