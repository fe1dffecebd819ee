/*
 * Resolves the request address and duplicates networking settings. URL() is more than a getter: it
 * can write into headers_, so the headers have to be set before it is called for the host entry to
 * land in them.
 */
#include "CLDCore/Networking/CLDNetworkingConfiguration.h"

#include "platform/foundation/URL.h"

#include <algorithm>

std::string CLDNetworkingConfiguration::URL() {
    if (URLString_) {
        // Only an absolute address with exactly one of these two schemes is used as it is. Text
        // such as "items/7" has no scheme, so it falls through and is resolved against the base
        // URL.
        const auto parsed = platform::URL::parse(*URLString_);
        const auto scheme = parsed ? parsed->scheme() : std::nullopt;
        if (scheme && (*scheme == "http" || *scheme == "https")) {
            if (headers_) (*headers_)["Host"] = parsed->host().value_or("");
            return parsed->absoluteString();
        }
        if (const auto base = platform::URL::parse(baseURL_)) {
            if (const auto resolved = platform::URL::parse(*URLString_, *base)) return resolved->absoluteString();
        }
        // A URL string that is set but cannot be resolved gives an empty result, not the bare base
        // URL.
        return {};
    }
    return baseURL_;
}

// Clamps silently: 25 is stored as 10, while 0 stays 0.
void CLDNetworkingConfiguration::setMaxRetryCount(uint32_t count) { maxRetryCount_ = std::min(count, kMaxRetryCountLimit); }

// Builds a plain CLDNetworkingConfiguration, so a subclass with state of its own must override
// this to keep it.
std::shared_ptr<CLDNetworkingConfiguration> CLDNetworkingConfiguration::copy() const {
    auto copied = std::make_shared<CLDNetworkingConfiguration>();
    copyNetworkingSettingsTo(*copied);
    return copied;
}

// Every new setting needs a line here, or copies silently fall back to its default.
void CLDNetworkingConfiguration::copyNetworkingSettingsTo(CLDNetworkingConfiguration& target) const {
    target.baseURL_ = baseURL_;
    target.URLString_ = URLString_;
    target.HTTPMethod_ = HTTPMethod_;
    target.headers_ = headers_;
    target.requestSerializer_ = requestSerializer_;
    target.requestInterceptors_ = requestInterceptors_;
    target.responseSerializer_ = responseSerializer_;
    target.responseInterceptors_ = responseInterceptors_;
    target.retryHandler_ = retryHandler_;
    target.setMaxRetryCount(maxRetryCount_);
    target.timeoutIntervalForRequest_ = timeoutIntervalForRequest_;
    target.timeoutIntervalForResource_ = timeoutIntervalForResource_;
    target.credentialsRefreshTimeout_ = credentialsRefreshTimeout_;
    target.sessionConfiguration_ = sessionConfiguration_;
}
