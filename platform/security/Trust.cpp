/*
 * Checks a presented certificate chain with OpenSSL and keeps the outcome for later questions.
 * evaluate picks a store, either one built from the object's own anchors or the cached one shared
 * by the process, sets purpose and host checks from the policy, and keeps the chain OpenSSL built
 * in verified_. The accessors by index answer from verified_ while it has members and from
 * presented_ otherwise. Changing the policy or the anchors empties verified_, so evaluate has to
 * run again before they show a verified chain.
 */
#include "platform/security/Trust.h"
#include "platform/foundation/Mutex.h"
#include "platform/security/CertificateParsed.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace platform {

namespace {

struct StoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::shared_ptr<X509_STORE>;

StorePtr newStore() { return StorePtr(X509_STORE_new(), StoreDeleter{}); }

// The system store is loaded once (the bundle has a few hundred roots) and
// rebuilt only when the installed anchors change.
class SystemAnchors {
public:
    static SystemAnchors& shared() {
        static SystemAnchors anchors;
        return anchors;
    }

    // Builds under the lock on first use and after an install. The shared pointer handed out keeps
    // an evaluation's store alive even if install drops the cached one meanwhile.
    StorePtr store() {
        platform::MutexLock lock(mutex_);
        if (!store_) store_ = build();
        return store_;
    }

    void install(std::vector<Certificate> anchors) {
        platform::MutexLock lock(mutex_);
        installed_ = std::move(anchors);
        store_.reset();
    }

private:
    StorePtr build() const WT_REQUIRES(mutex_) {
        StorePtr store = newStore();
        X509_STORE_set_default_paths(store.get());
        for (const Certificate& anchor : installed_) X509_STORE_add_cert(store.get(), anchor.parsed().x509);
        return store;
    }

    platform::Mutex mutex_;
    StorePtr store_ WT_GUARDED_BY(mutex_);
    std::vector<Certificate> installed_ WT_GUARDED_BY(mutex_);
};

bool isIPAddressLiteral(const std::string& host) {
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
    if (!address) return false;
    ASN1_OCTET_STRING_free(address);
    return true;
}

} // namespace

TrustPolicy TrustPolicy::sslServer(std::optional<std::string> host) { return TrustPolicy(true, std::move(host)); }
TrustPolicy TrustPolicy::basicX509() { return TrustPolicy(false, std::nullopt); }

Trust::Trust(std::vector<Certificate> presentedChain, TrustPolicy policy)
    : presented_(std::move(presentedChain)), policy_(std::move(policy)) {}

void Trust::setPolicy(TrustPolicy policy) {
    policy_ = std::move(policy);
    verified_.clear();
}

// Even an empty list replaces the system's anchors: anchors_ is then set, evaluate builds an empty
// store, and no chain can reach an anchor.
void Trust::setAnchorCertificates(std::vector<Certificate> anchors) {
    anchors_ = std::move(anchors);
    verified_.clear();
}

void Trust::installSystemAnchors(std::vector<Certificate> anchors) { SystemAnchors::shared().install(std::move(anchors)); }

TrustResult Trust::evaluate() {
    // Cleared first so that an early return leaves no chain or reason from an earlier run.
    verified_.clear();
    failureReason_.clear();
    if (presented_.empty()) {
        failureReason_ = "no certificate presented";
        return TrustResult::FatalTrustFailure;
    }

    StorePtr store;
    if (anchors_) {
        store = newStore();
        for (const Certificate& anchor : *anchors_) X509_STORE_add_cert(store.get(), anchor.parsed().x509);
    } else {
        store = SystemAnchors::shared().store();
    }

    STACK_OF(X509)* untrusted = sk_X509_new_null();
    // Starts at 1 because the leaf is passed separately. The stack only borrows the pointers, so
    // it is released with sk_X509_free; sk_X509_pop_free would drop references it does not hold.
    for (size_t i = 1; i < presented_.size(); ++i) sk_X509_push(untrusted, presented_[i].parsed().x509);
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    if (!untrusted || !context || !X509_STORE_CTX_init(context, store.get(), presented_.front().parsed().x509, untrusted)) {
        X509_STORE_CTX_free(context);
        sk_X509_free(untrusted);
        failureReason_ = "cannot set up the evaluation";
        return TrustResult::OtherError;
    }

    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context);
    // With replaced anchors every pinned certificate anchors, self-signed or not.
    if (anchors_) X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_PARTIAL_CHAIN);
    if (policy_.isSSLServer()) {
        X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
        if (const auto& host = policy_.host(); host && !host->empty()) {
            if (isIPAddressLiteral(*host)) {
                X509_VERIFY_PARAM_set1_ip_asc(parameters, host->c_str());
            } else {
                X509_VERIFY_PARAM_set1_host(parameters, host->c_str(), host->size());
            }
        }
    }

    const int verified = X509_verify_cert(context);
    TrustResult result = TrustResult::Unspecified;
    if (verified == 1) {
        STACK_OF(X509)* chain = X509_STORE_CTX_get1_chain(context);
        for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
            X509* member = sk_X509_value(chain, i);
            // Takes one reference for certificateFromX509, because sk_X509_pop_free below drops
            // the one the chain holds on each member.
            X509_up_ref(member);
            verified_.push_back(certificateFromX509(member));
        }
        sk_X509_pop_free(chain, X509_free);
    } else {
        const int error = X509_STORE_CTX_get_error(context);
        failureReason_ = X509_verify_cert_error_string(error);
        result = TrustResult::RecoverableTrustFailure;
    }
    // The context goes before the stack it points to; the store, which it does not own either,
    // lives until the function returns.
    X509_STORE_CTX_free(context);
    sk_X509_free(untrusted);
    return result;
}

size_t Trust::certificateCount() const { return verified_.empty() ? presented_.size() : verified_.size(); }

// The reference points into a member vector: one into verified_ dangles after the next evaluate,
// setPolicy or setAnchorCertificates.
const Certificate& Trust::certificateAtIndex(size_t index) const {
    const auto& chain = verified_.empty() ? presented_ : verified_;
    if (index >= chain.size()) throw std::out_of_range("certificate index past the chain");
    return chain[index];
}

// Reads the presented leaf whatever evaluate answered, so getting a key here does not mean the
// chain is trusted.
std::optional<PublicKey> Trust::publicKey() const {
    if (presented_.empty()) return std::nullopt;
    return presented_.front().publicKey();
}

} // namespace platform
