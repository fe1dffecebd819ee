/*
 * Decides whether a server's certificate chain is accepted, by ordinary evaluation and, if the
 * mode asks for it, by comparison with pinned certificates or their public keys. Pins are kept as
 * DER bytes, and setPinnedCertificates derives the key list from them, so the two change together.
 * evaluateServerTrust reads both. Encoding, decoding and copying carry the settings and the
 * certificates, and the keys are derived again on the way in through the same setter.
 */
#include "webclient/WCSecurityPolicy.h"

#include "platform/security/Trust.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

using platform::Certificate;
using platform::Data;
using platform::Trust;
using platform::TrustPolicy;

// A directory that cannot be opened yields an empty set. The extension test is case-sensitive, so
// "a.CER" is passed over. Files are not parsed here, and identical ones count once.
WCSecurityPolicy::CertificateSet WCSecurityPolicy::certificatesInBundle(const std::string& bundleDirectory) {
    CertificateSet certificates;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(bundleDirectory, error)) {
        if (entry.path().extension() != ".cer" || !entry.is_regular_file(error)) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        certificates.insert(Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    return certificates;
}

const WCSecurityPolicy::CertificateSet& WCSecurityPolicy::defaultPinnedCertificates() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* certificates = new CertificateSet([] {
        std::error_code error;
        const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
        // Failing to find the program's path gives an empty set, which evaluateServerTrust treats
        // like having no pins.
        return error ? CertificateSet{} : certificatesInBundle(program.parent_path().string());
    }());
    return *certificates;
}

std::shared_ptr<WCSecurityPolicy> WCSecurityPolicy::defaultPolicy() { return std::make_shared<WCSecurityPolicy>(); }

std::shared_ptr<WCSecurityPolicy> WCSecurityPolicy::policyWithPinningMode(::SSLPinningMode mode) {
    return policyWithPinningMode(mode, defaultPinnedCertificates());
}

std::shared_ptr<WCSecurityPolicy> WCSecurityPolicy::policyWithPinningMode(::SSLPinningMode mode,
                                                                         std::optional<CertificateSet> pinnedCertificates) {
    auto policy = std::make_shared<WCSecurityPolicy>();
    policy->setSSLPinningMode(mode);
    policy->setPinnedCertificates(std::move(pinnedCertificates));
    return policy;
}

void WCSecurityPolicy::setPinnedCertificates(std::optional<CertificateSet> certificates) {
    pinnedCertificates_ = std::move(certificates);
    // No set at all clears the keys too, so none of an earlier set stay behind.
    if (!pinnedCertificates_) {
        pinnedPublicKeys_.reset();
        return;
    }
    std::vector<platform::PublicKey> keys;
    for (const Data& der : *pinnedCertificates_) {
        const auto certificate = Certificate::fromDER(der);
        // A pin that does not parse adds no key, but its bytes stay in pinnedCertificates_. The
        // key list can therefore be shorter than the set.
        if (!certificate) continue;
        if (auto key = certificate->publicKey()) keys.push_back(std::move(*key));
    }
    pinnedPublicKeys_ = std::move(keys);
}

bool WCSecurityPolicy::evaluateServerTrust(Trust& serverTrust, const std::optional<std::string>& domain) const {
    const bool noPins = !pinnedCertificates_ || pinnedCertificates_->empty();
    // Without pins there is nothing to tie an otherwise invalid certificate to the domain, and
    // mode None would accept it below without evaluating it. The combination is refused instead of
    // appearing to check the name.
    if (domain && allowInvalidCertificates_ && validatesDomainName_ && (mode_ == SSLPinningModeNone || noPins)) {
        std::fprintf(stderr, "In order to validate a domain name for self signed certificates, you MUST use pinning.\n");
        return false;
    }

    // The policy has to be in place before the first evaluate(), since it decides whether the name
    // is part of the check.
    serverTrust.setPolicy(validatesDomainName_ ? TrustPolicy::sslServer(domain) : TrustPolicy::basicX509());
    // With allowInvalidCertificates_ set, the evaluation is skipped altogether.
    if (mode_ == SSLPinningModeNone) return allowInvalidCertificates_ || platform::isTrusted(serverTrust.evaluate());

    // The verdict is kept in a variable because the public key mode needs it again. A failed
    // evaluation goes on only when invalid certificates are allowed, and then the pins decide.
    const bool valid = platform::isTrusted(serverTrust.evaluate());
    if (!valid && !allowInvalidCertificates_) return false;

    switch (mode_) {
    case SSLPinningModeCertificate: {
        std::vector<Certificate> anchors;
        for (const Data& der : *pinnedCertificates_) {
            if (auto certificate = Certificate::fromDER(der)) anchors.push_back(std::move(*certificate));
        }
        // The pins become the anchors and the chain is evaluated anew, so
        // allowInvalidCertificates_ excuses only the first verdict. A pinned self-signed
        // certificate typically fails the first evaluation and passes this one, as it is now its
        // own anchor.
        serverTrust.setAnchorCertificates(std::move(anchors));
        if (!platform::isTrusted(serverTrust.evaluate())) return false;
        // The verified chain, walked from its anchor end to the leaf.
        for (size_t i = serverTrust.certificateCount(); i-- > 0;) {
            // The match is on the whole certificate, byte for byte: one reissued with the same key
            // does not match here, though it would in public key mode. For three certificates i
            // runs 2, 1, 0; testing before the decrement keeps the unsigned index from wrapping.
            if (pinnedCertificates_->count(serverTrust.certificateAtIndex(i).data())) return true;
        }
        return false;
    }
    case SSLPinningModePublicKey: {
        if (!pinnedPublicKeys_) return false;
        // Only keys the evaluation vouched for count: the verified chain when the
        // chain is valid, else the leaf alone. Extra certificates a server appends
        // (a copy of a genuine one, say) never match.
        std::vector<platform::PublicKey> chainKeys;
        if (valid) {
            for (const Certificate& certificate : serverTrust.verifiedChain()) {
                if (auto key = certificate.publicKey()) chainKeys.push_back(std::move(*key));
            }
        } else if (auto leafKey = serverTrust.publicKey()) {
            // If only an intermediate's key is pinned, a valid chain matches, but an invalid one
            // that was let through does not, as just the leaf's key is compared.
            chainKeys.push_back(std::move(*leafKey));
        }
        // One match is enough; pins with no counterpart in the chain do not matter. An empty key
        // list matches nothing.
        for (const auto& key : chainKeys) {
            if (std::find(pinnedPublicKeys_->begin(), pinnedPublicKeys_->end(), key) != pinnedPublicKeys_->end()) return true;
        }
        return false;
    }
    default:
        // Mode None has returned above, so what arrives here is a value with no case of its own,
        // such as an unexpected stored number cast by decodeWithCoder. It is refused.
        return false;
    }
}

namespace {

// Runs during static initialization, so that the decoder can be found by class name without any
// call from outside.
const bool kRegistered = [] {
    platform::CodingRegistry::registerClass("WCSecurityPolicy",
                                            [](platform::KeyedDecoder& coder) { return WCSecurityPolicy::decodeWithCoder(coder); });
    return true;
}();

} // namespace

void WCSecurityPolicy::encodeWithCoder(platform::KeyedEncoder& coder) const {
    coder.encode("SSLPinningMode", static_cast<int64_t>(mode_));
    coder.encode("allowInvalidCertificates", allowInvalidCertificates_);
    coder.encode("validatesDomainName", validatesDomainName_);
    // The key is left out when there is no set, which keeps "no set" distinct from an empty one:
    // decoding then does not call setPinnedCertificates.
    if (pinnedCertificates_) {
        platform::Value certificates = platform::Value::makeArray();
        for (const Data& certificate : *pinnedCertificates_) certificates.append(certificate);
        coder.encode("pinnedCertificates", certificates);
    }
}

std::shared_ptr<WCSecurityPolicy> WCSecurityPolicy::decodeWithCoder(platform::KeyedDecoder& coder) {
    using platform::KeyedDecoder;
    (void)kRegistered;
    auto policy = std::make_shared<WCSecurityPolicy>();
    const auto mode = coder.decode("SSLPinningMode", {KeyedDecoder::kNumberClass});
    // A value that is missing or not a number leaves the new policy's default in place; the same
    // holds for the two flags below.
    if (mode.isNumber()) policy->setSSLPinningMode(static_cast<::SSLPinningMode>(mode.integerValue()));
    const auto allowInvalid = coder.decode("allowInvalidCertificates", {KeyedDecoder::kNumberClass});
    if (allowInvalid.isNumber()) policy->setAllowInvalidCertificates(allowInvalid.boolValue());
    const auto validates = coder.decode("validatesDomainName", {KeyedDecoder::kNumberClass});
    if (validates.isNumber()) policy->setValidatesDomainName(validates.boolValue());
    // Both classes are listed because the array's entries are data. Entries of another kind are
    // skipped below.
    const auto certificates = coder.decode("pinnedCertificates", {KeyedDecoder::kArrayClass, KeyedDecoder::kDataClass});
    if (const auto list = certificates.asArray()) {
        CertificateSet set;
        for (const auto& item : *list) {
            if (const Data* data = item.asData()) set.insert(*data);
        }
        policy->setPinnedCertificates(std::move(set));
    }
    // An error recorded by the coder during any of the reads discards the whole policy, so a
    // partly filled one is not returned.
    return coder.error() ? nullptr : policy;
}

std::shared_ptr<WCSecurityPolicy> WCSecurityPolicy::copy() const {
    auto policy = std::make_shared<WCSecurityPolicy>();
    policy->setSSLPinningMode(mode_);
    policy->setAllowInvalidCertificates(allowInvalidCertificates_);
    policy->setValidatesDomainName(validatesDomainName_);
    // Going through the setter derives the keys again, so the copy's pins and keys agree.
    policy->setPinnedCertificates(pinnedCertificates_);
    return policy;
}
