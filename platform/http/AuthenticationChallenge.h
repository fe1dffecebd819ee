#pragma once
// Authentication challenges a URL session hands to its delegate. The only
// kind raised here is the server-trust challenge of every new TLS connection.

#include "platform/security/Trust.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

inline constexpr const char* kAuthenticationMethodServerTrust = "ServerTrust";
inline constexpr const char* kAuthenticationMethodDefault = "HTTPDefault";

// The platform's published values.
enum class AuthChallengeDisposition : int {
    UseCredential = 0,
    PerformDefaultHandling = 1,
    CancelAuthenticationChallenge = 2,
    RejectProtectionSpace = 3,
};

class URLCredential {
public:
    // A credential that accepts the given trust; nothing without a trust.
    static std::shared_ptr<URLCredential> forTrust(std::shared_ptr<Trust> trust);
    const std::shared_ptr<Trust>& trust() const { return trust_; }

private:
    explicit URLCredential(std::shared_ptr<Trust> trust) : trust_(std::move(trust)) {}
    std::shared_ptr<Trust> trust_;
};

class URLProtectionSpace {
public:
    URLProtectionSpace(std::string host, int port, std::string protocol, std::string authenticationMethod,
                       std::shared_ptr<Trust> serverTrust)
        : host_(std::move(host)), port_(port), protocol_(std::move(protocol)),
          authenticationMethod_(std::move(authenticationMethod)), serverTrust_(std::move(serverTrust)) {}

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::string& protocol() const { return protocol_; }
    const std::string& authenticationMethod() const { return authenticationMethod_; }
    // The chain the server presented, for server-trust challenges.
    const std::shared_ptr<Trust>& serverTrust() const { return serverTrust_; }

private:
    std::string host_;
    int port_;
    std::string protocol_;
    std::string authenticationMethod_;
    std::shared_ptr<Trust> serverTrust_;
};

class AuthenticationChallenge {
public:
    explicit AuthenticationChallenge(URLProtectionSpace space, int previousFailureCount = 0)
        : protectionSpace_(std::move(space)), previousFailureCount_(previousFailureCount) {}
    const URLProtectionSpace& protectionSpace() const { return protectionSpace_; }
    int previousFailureCount() const { return previousFailureCount_; }

private:
    URLProtectionSpace protectionSpace_;
    int previousFailureCount_;
};

using ChallengeCompletion = std::function<void(AuthChallengeDisposition, std::shared_ptr<URLCredential>)>;

} // namespace platform
