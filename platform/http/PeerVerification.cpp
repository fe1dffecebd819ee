#include "platform/http/PeerVerification.h"

#include "platform/http/DefaultServerTrust.h"
#include "platform/http/Transfer.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <vector>

namespace platform::http_detail {

namespace {

std::vector<Bytes> presentedChain(X509_STORE_CTX* context) {
    std::vector<Bytes> chain;
    const auto append = [&chain](X509* certificate) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(certificate, &der);
        if (length > 0) chain.emplace_back(der, der + length);
        OPENSSL_free(der);
    };
    STACK_OF(X509)* presented = X509_STORE_CTX_get0_untrusted(context);
    for (int i = 0; presented && i < sk_X509_num(presented); ++i) append(sk_X509_value(presented, i));
    if (chain.empty()) {
        if (X509* leaf = X509_STORE_CTX_get0_cert(context)) append(leaf);
    }
    return chain;
}

int verifyPeer(X509_STORE_CTX* context, void* argument) WT_REQUIRES(workerThread) {
    Transfer* transfer = findRunningTransfer(static_cast<Transport::TransferId>(reinterpret_cast<uintptr_t>(argument)));
    std::vector<Bytes> chain = presentedChain(context);
    if (transfer && transfer->request.trustInHandshake) {
        const bool trusted = !chain.empty() && defaultTrustAccepts(chain, transfer->host, transfer->request.additionalTrustedCAFile);
        X509_STORE_CTX_set_error(context, trusted ? X509_V_OK : X509_V_ERR_CERT_UNTRUSTED);
        return trusted ? 1 : 0;
    }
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
