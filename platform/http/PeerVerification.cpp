#include "platform/http/PeerVerification.h"

#include "platform/http/DefaultServerTrust.h"
#include "platform/http/Transfer.h"
#include "platform/security/CertificateParsed.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <vector>

namespace platform::http_detail {

namespace {

// The chain as the server presented it, leaf first; the context keeps the references.
std::vector<X509*> presentedChain(X509_STORE_CTX* context) {
    std::vector<X509*> chain;
    STACK_OF(X509)* presented = X509_STORE_CTX_get0_untrusted(context);
    for (int i = 0; presented && i < sk_X509_num(presented); ++i) chain.push_back(sk_X509_value(presented, i));
    if (chain.empty()) {
        if (X509* leaf = X509_STORE_CTX_get0_cert(context)) chain.push_back(leaf);
    }
    return chain;
}

std::vector<Bytes> derOf(const std::vector<X509*>& chain) {
    std::vector<Bytes> der;
    for (X509* certificate : chain) {
        unsigned char* bytes = nullptr;
        const int length = i2d_X509(certificate, &bytes);
        if (length > 0) der.emplace_back(bytes, bytes + length);
        OPENSSL_free(bytes);
    }
    return der;
}

// The handshake's own certificates, shared rather than decoded again from
// DER: each decode costs a good part of a millisecond.
std::vector<Certificate> certificatesOf(const std::vector<X509*>& chain) {
    std::vector<Certificate> certificates;
    for (X509* certificate : chain) {
        X509_up_ref(certificate);
        certificates.push_back(certificateFromX509(certificate));
    }
    return certificates;
}

int verifyPeer(X509_STORE_CTX* context, void* argument) WT_REQUIRES(workerThread) {
    Transfer* transfer = findRunningTransfer(static_cast<Transport::TransferId>(reinterpret_cast<uintptr_t>(argument)));
    const std::vector<X509*> presented = presentedChain(context);
    if (transfer && transfer->request.trustInHandshake) {
        const bool trusted = !presented.empty() &&
                             defaultTrustAccepts(certificatesOf(presented), transfer->host, transfer->request.additionalTrustedCAFile);
        X509_STORE_CTX_set_error(context, trusted ? X509_V_OK : X509_V_ERR_CERT_UNTRUSTED);
        return trusted ? 1 : 0;
    }
    std::vector<Bytes> chain = derOf(presented);
    const bool accepted = transfer && !chain.empty() && chain == transfer->request.trustedChain &&
                          transfer->host == transfer->request.trustedHost;
    if (transfer && !accepted) {
        transfer->trustPending = true;
        transfer->presentedChain = std::move(chain);
    }
    X509_STORE_CTX_set_error(context, accepted ? X509_V_OK : X509_V_ERR_APPLICATION_VERIFICATION);
    return accepted ? 1 : 0;
}

} // namespace

CURLcode onSSLContext(CURL*, void* sslContext, void* argument) {
    auto* context = static_cast<SSL_CTX*>(sslContext);
    // The default evaluation or the task's decision rules on the chain;
    // until the task has decided, the handshake fails.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, verifyPeer, argument);
    return CURLE_OK;
}

} // namespace platform::http_detail
