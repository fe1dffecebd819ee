#pragma once
// Decides whether a server's certificate chain is accepted for a host: a
// trust evaluation (TLS server policy for the host, or plain X.509), optionally
// pinned to known certificates or to their public keys.

#include "platform/foundation/Data.h"
#include "platform/foundation/KeyedCoder.h"
#include "platform/foundation/Object.h"
#include "platform/security/Certificate.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {
class Trust;
}

enum SSLPinningMode : uint32_t {
    SSLPinningModeNone = 0,
    SSLPinningModePublicKey = 1,
    SSLPinningModeCertificate = 2,
};

class WCSecurityPolicy : public platform::Object, public platform::Coding {
public:
    using CertificateSet = std::set<platform::Data>;

    // The contents of every "*.cer" file directly inside the directory.
    static CertificateSet certificatesInBundle(const std::string& bundleDirectory);
    // certificatesInBundle of the directory holding the program, read once.
    static const CertificateSet& defaultPinnedCertificates();

    // No pinning, host name checked, invalid chains refused.
    static std::shared_ptr<WCSecurityPolicy> defaultPolicy();
    static std::shared_ptr<WCSecurityPolicy> policyWithPinningMode(::SSLPinningMode mode);
    static std::shared_ptr<WCSecurityPolicy> policyWithPinningMode(::SSLPinningMode mode,
                                                                   std::optional<CertificateSet> pinnedCertificates);

    WCSecurityPolicy() = default;

    ::SSLPinningMode SSLPinningMode() const { return mode_; }
    void setSSLPinningMode(::SSLPinningMode mode) { mode_ = mode; }
    bool allowInvalidCertificates() const { return allowInvalidCertificates_; }
    void setAllowInvalidCertificates(bool allow) { allowInvalidCertificates_ = allow; }
    bool validatesDomainName() const { return validatesDomainName_; }
    void setValidatesDomainName(bool validates) { validatesDomainName_ = validates; }

    const std::optional<CertificateSet>& pinnedCertificates() const { return pinnedCertificates_; }
    // Also recomputes pinnedPublicKeys (nothing when the certificates are nothing).
    void setPinnedCertificates(std::optional<CertificateSet> certificates);
    const std::optional<std::vector<platform::PublicKey>>& pinnedPublicKeys() const { return pinnedPublicKeys_; }

    // True to accept. Changes the trust's policy and, in certificate mode, its anchors.
    bool evaluateServerTrust(platform::Trust& serverTrust, const std::optional<std::string>& domain) const;

    // A new policy with the same settings and certificates.
    std::shared_ptr<WCSecurityPolicy> copy() const;

    // Archiving under the keys "SSLPinningMode", "allowInvalidCertificates",
    // "validatesDomainName" and "pinnedCertificates"; decoding checks each kind.
    static constexpr bool supportsSecureCoding() { return true; }
    std::string codingClassName() const override { return "WCSecurityPolicy"; }
    void encodeWithCoder(platform::KeyedEncoder& coder) const override;
    static std::shared_ptr<WCSecurityPolicy> decodeWithCoder(platform::KeyedDecoder& coder);

private:
    ::SSLPinningMode mode_ = SSLPinningModeNone;
    bool allowInvalidCertificates_ = false;
    bool validatesDomainName_ = true;
    std::optional<CertificateSet> pinnedCertificates_;
    std::optional<std::vector<platform::PublicKey>> pinnedPublicKeys_;
};
