#pragma once
// How a URL session loads: time-outs, extra headers, cookies, cache policy.
// Background configurations carry an identifier, and their sessions tell the
// delegate when all events have been delivered (the last task completed).
// Otherwise they run like default ones: there is no transfer service outside
// the process, so a transfer ends with the process that started it, and a
// session made later with the same identifier starts with no tasks.

#include "platform/http/HTTPHeaders.h"
#include "platform/http/URLRequest.h"

#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class URLCache;

class URLSessionConfiguration {
public:
    // Responses go to the shared URL cache.
    static URLSessionConfiguration defaultConfiguration() { return URLSessionConfiguration(false); }
    // Keeps nothing beyond the session: cookies, connections and its URL
    // cache (in memory only) die with it.
    static URLSessionConfiguration ephemeralConfiguration();
    // No URL cache.
    static URLSessionConfiguration backgroundConfiguration(std::string identifier) {
        URLSessionConfiguration configuration(false);
        configuration.identifier_ = std::move(identifier);
        configuration.usesSharedCache_ = false;
        return configuration;
    }

    const std::optional<std::string>& identifier() const { return identifier_; }
    bool isEphemeral() const { return ephemeral_; }

    // Seconds without progress before a request fails (a request's own
    // interval counts when it is shorter).
    double timeoutIntervalForRequest() const { return timeoutForRequest_; }
    void setTimeoutIntervalForRequest(double seconds) { timeoutForRequest_ = seconds; }
    // Seconds a whole load may take.
    double timeoutIntervalForResource() const { return timeoutForResource_; }
    void setTimeoutIntervalForResource(double seconds) { timeoutForResource_ = seconds; }

    // Sent with every request that does not set the same field itself.
    const HTTPHeaders& httpAdditionalHeaders() const { return additionalHeaders_; }
    void setHTTPAdditionalHeaders(HTTPHeaders headers) { additionalHeaders_ = std::move(headers); }
    bool httpShouldSetCookies() const { return setsCookies_; }
    void setHTTPShouldSetCookies(bool sets) { setsCookies_ = sets; }
    URLRequestCachePolicy requestCachePolicy() const { return cachePolicy_; }
    void setRequestCachePolicy(URLRequestCachePolicy policy) { cachePolicy_ = policy; }
    // Whether data tasks use the configured URL cache (downloads and uploads never do).
    bool usesURLCache() const { return usesURLCache_; }
    void setUsesURLCache(bool uses) { usesURLCache_ = uses; }
    // The URL cache: the shared one (as it is when asked) unless set; null for none.
    std::shared_ptr<URLCache> urlCache() const;
    void setURLCache(std::shared_ptr<URLCache> cache) {
        cache_ = std::move(cache);
        usesSharedCache_ = false;
    }
    bool allowsCellularAccess() const { return allowsCellularAccess_; }
    void setAllowsCellularAccess(bool allows) { allowsCellularAccess_ = allows; }
    // Whether the session asks for compressed answers ("Accept-Encoding:
    // gzip, deflate" unless a request names its own) and decodes bodies by
    // their Content-Encoding. Off, every body is delivered as the server sent
    // it: for clients whose bytes must stay as stored, whatever their encoding.
    bool decodesContentEncoding() const { return decodesContentEncoding_; }
    void setDecodesContentEncoding(bool decodes) { decodesContentEncoding_ = decodes; }

    // Where connections go: "host:port" of a URL to the "host:port" actually
    // dialled. The request itself (URL, Host, TLS server name and the name the
    // certificate must carry) stays as it is, so a service can be reached at
    // another address exactly as it would be at its own.
    const std::map<std::string, std::string>& connectTo() const { return connectTo_; }
    void setConnectTo(std::map<std::string, std::string> map) { connectTo_ = std::move(map); }
    // A PEM file of certificates trusted as anchors in addition to the system's
    // by the default server-trust evaluation; empty for none.
    const std::string& additionalTrustedCAFile() const { return additionalCAFile_; }
    void setAdditionalTrustedCAFile(std::string path) { additionalCAFile_ = std::move(path); }
    // Largest response body (decoded bytes) a data or upload task may receive,
    // since its delegate may keep it all in memory; a task that passes it
    // ends with kURLErrorDataLengthExceedsMaximum. 0 for no limit. Each task
    // starts with this bound and may change it; download tasks write to
    // their file and are not bounded by it.
    static constexpr int64_t kDefaultMaximumResponseBodyBytes = 64 << 20;
    int64_t maximumResponseBodyBytes() const { return maximumResponseBodyBytes_; }
    void setMaximumResponseBodyBytes(int64_t bytes) { maximumResponseBodyBytes_ = bytes; }
    // Largest file (bytes as written, so after any Content-Encoding is
    // undone, a continued download's earlier part included) a download task
    // may write: one that passes it ends with kURLErrorDataLengthExceedsMaximum
    // and its file is removed, so a small compressed body cannot fill the
    // disk. 0, the default, for no limit. Each download task starts with this
    // bound and may change it.
    int64_t maximumDownloadFileBytes() const { return maximumDownloadFileBytes_; }
    void setMaximumDownloadFileBytes(int64_t bytes) { maximumDownloadFileBytes_ = bytes; }

private:
    explicit URLSessionConfiguration(bool ephemeral) : ephemeral_(ephemeral) {}

    std::optional<std::string> identifier_;
    bool ephemeral_;
    double timeoutForRequest_ = 60;
    double timeoutForResource_ = 7 * 24 * 3600;
    HTTPHeaders additionalHeaders_;
    bool setsCookies_ = true;
    URLRequestCachePolicy cachePolicy_ = URLRequestCachePolicy::UseProtocolCachePolicy;
    bool usesURLCache_ = true;
    bool usesSharedCache_ = true;
    std::shared_ptr<URLCache> cache_;
    bool allowsCellularAccess_ = true;
    bool decodesContentEncoding_ = true;
    std::map<std::string, std::string> connectTo_;
    std::string additionalCAFile_;
    int64_t maximumResponseBodyBytes_ = kDefaultMaximumResponseBodyBytes;
    int64_t maximumDownloadFileBytes_ = 0;
};

} // namespace platform
