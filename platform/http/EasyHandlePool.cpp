#include "platform/http/EasyHandlePool.h"

#include "platform/http/PeerVerification.h"

#include <sys/socket.h>

namespace platform::http_detail {

namespace {

// Connection sockets are made close-on-exec (curl makes them without),
// so that a process this one starts never holds a connection open.
curl_socket_t onOpenSocket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

} // namespace

EasyHandlePool::~EasyHandlePool() {
    for (const auto& idle : idle_) {
        for (CURL* easy : idle) curl_easy_cleanup(easy);
    }
}

CURL* EasyHandlePool::take(bool cookies) {
    auto& idle = idle_[cookies];
    if (idle.empty()) {
        CURL* easy = curl_easy_init();
        if (easy) applyCommonOptions(easy);
        return easy;
    }
    CURL* easy = idle.back();
    idle.pop_back();
    return easy;
}

void EasyHandlePool::applyCommonOptions(CURL* easy) {
    // The path goes out as the URL holds it: a URL built from a relative
    // reference has had its dot segments resolved already, and any left
    // are part of a name (a storage key) that must not become another.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    // The buffers stay at the library's sizes (16 KiB to receive, 64 KiB
    // to send), which the allocator hands out again from its free lists:
    // only an exchange with a large body asks for more (configureExchange).
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Compressed bodies are decoded here (ContentDecoder), so that the
    // end of the compressed stream can be checked.
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, Transfer::onProgress);
    // Every send of a request passes here first: the one place that sees a
    // second send of it, whatever made it (see Transfer::onSendStarting).
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, Transfer::onSendStarting);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L); // verification is done in onSSLContext's
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L); // every new connection meets the trust check
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
}

void EasyHandlePool::recycle(Transfer& transfer) {
    CURL* easy = transfer.easy;
    if (!easy) return;
    transfer.easy = nullptr;
    // The list of cookie files goes first (a reset forgets it without
    // freeing it, and every exchange with cookies adds to it), then the
    // share: a pool is only cleaned up once no handle uses it.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, nullptr);
    curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
    if (transfer.handleNeedsReset) {
        curl_easy_reset(easy);
        applyCommonOptions(easy);
    } else {
        // Nothing the handle keeps points into the transfer's memory:
        // the parsed URL and the error buffer go with the transfer.
        curl_easy_setopt(easy, CURLOPT_CURLU, nullptr);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    }
    auto& idle = idle_[transfer.request.cookies];
    if (idle.size() < kIdleHandles) {
        idle.push_back(easy);
    } else {
        curl_easy_cleanup(easy);
    }
}

} // namespace platform::http_detail
