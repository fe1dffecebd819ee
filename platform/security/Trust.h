#pragma once
// Trust evaluation of a certificate chain a peer presented: either as a TLS
// server for a host name (chain to an anchor, server purpose, name match) or
// as plain X.509 (chain to an anchor only). Anchors are the system's (Debian's
// CA bundle plus any installed with installSystemAnchors) unless replaced by
// setAnchorCertificates, in which case only those certificates anchor, and
// any of them may be an intermediate or the leaf itself.

#include "platform/security/Certificate.h"

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The platform's published result values; 1 and 4 mean the chain is trusted.
enum class TrustResult : uint32_t {
    Invalid = 0,
    Proceed = 1,
    Deny = 3,
    Unspecified = 4,
    RecoverableTrustFailure = 5,
    FatalTrustFailure = 6,
    OtherError = 7,
};

inline bool isTrusted(TrustResult result) {
    return result == TrustResult::Proceed || result == TrustResult::Unspecified;
}

class TrustPolicy {
public:
    // TLS server policy; a host of nothing checks purpose and chain but no name.
    static TrustPolicy sslServer(std::optional<std::string> host);
    static TrustPolicy basicX509();

    bool isSSLServer() const { return sslServer_; }
    const std::optional<std::string>& host() const { return host_; }

private:
    TrustPolicy(bool sslServer, std::optional<std::string> host) : sslServer_(sslServer), host_(std::move(host)) {}
    bool sslServer_;
    std::optional<std::string> host_;
};

class Trust {
public:
    // The chain as presented: leaf first, then whatever the peer sent.
    Trust(std::vector<Certificate> presentedChain, TrustPolicy policy);

    void setPolicy(TrustPolicy policy);
    const TrustPolicy& policy() const { return policy_; }
    void setAnchorCertificates(std::vector<Certificate> anchors);

    // Evaluates with the current policy and anchors.
    TrustResult evaluate();
    // Why the last evaluation failed, empty when it passed.
    const std::string& failureReason() const { return failureReason_; }

    // After a successful evaluation: the verified chain, leaf to anchor.
    // Otherwise the presented chain.
    size_t certificateCount() const;
    const Certificate& certificateAtIndex(size_t index) const;
    const std::vector<Certificate>& presentedChain() const { return presented_; }
    const std::vector<Certificate>& verifiedChain() const { return verified_; }

    // The leaf's public key.
    std::optional<PublicKey> publicKey() const;

    // Certificates the system trusts in addition to the CA bundle, as a user
    // installing a root certificate would. Replaces the earlier installation.
    static void installSystemAnchors(std::vector<Certificate> anchors);

private:
    std::vector<Certificate> presented_;
    std::vector<Certificate> verified_;
    TrustPolicy policy_;
    std::optional<std::vector<Certificate>> anchors_;
    std::string failureReason_;
};

} // namespace platform
