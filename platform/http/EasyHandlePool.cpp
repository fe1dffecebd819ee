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

// The callbacks whose data is the handle's record, set once per handle:
// each goes on to the exchange the handle runs now.
size_t onHeader(char* buffer, size_t size, size_t count, void* kept) WT_REQUIRES(workerThread) {
    return Transfer::onHeader(buffer, size, count, static_cast<KeptHandle*>(kept)->transfer);
}
size_t onBody(char* buffer, size_t size, size_t count, void* kept) WT_REQUIRES(workerThread) {
    return Transfer::onBody(buffer, size, count, static_cast<KeptHandle*>(kept)->transfer);
}
int onSendStarting(void* kept, char* connectedIP, char* localIP, int connectedPort, int localPort) WT_REQUIRES(workerThread) {
    return Transfer::onSendStarting(static_cast<KeptHandle*>(kept)->transfer, connectedIP, localIP, connectedPort, localPort);
}

} // namespace

KeptHandle::KeptHandle(bool cookies) : easy(curl_easy_init()), cookies(cookies) {
    if (easy) applyCommonOptions();
}

KeptHandle::~KeptHandle() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
}

void KeptHandle::applyCommonOptions() {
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
    // A proxy from the environment answers its tunnel's CONNECT with a head
    // of its own: that head is the proxy's, never the response's.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Compressed bodies are decoded here (ContentDecoder), so that the
    // end of the compressed stream can be checked.
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, Transfer::onProgress);
    // Every send of a request passes here first: the one place that sees a
    // second send of it, whatever made it (see Transfer::onSendStarting).
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, onSendStarting);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L); // verification is done in onSSLContext's
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L); // every new connection meets the trust check
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
    // The cookie engine, on for good: the cookies themselves are the
    // share's (ConnectionPool), attached with it.
    if (cookies) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
}

void KeptHandle::forgetExchangeOptions() {
    share = nullptr;
    connectTimeoutMillis = -1;
    timeoutMillis = -1;
    headerLines.clear();
    curl_slist_free_all(headerList);
    headerList = nullptr;
}

EasyHandlePool::~EasyHandlePool() = default;

bool EasyHandlePool::lend(Transfer& transfer) {
    auto& idle = idle_[transfer.request.cookies];
    if (idle.empty()) {
        auto made = std::make_unique<KeptHandle>(transfer.request.cookies);
        if (!made->easy) return false;
        transfer.kept = std::move(made);
    } else {
        transfer.kept = std::move(idle.back());
        idle.pop_back();
    }
    transfer.easy = transfer.kept->easy;
    transfer.kept->transfer = &transfer;
    transfer.kept->errorBuffer[0] = '\0';
    return true;
}

void EasyHandlePool::recycle(Transfer& transfer) {
    std::unique_ptr<KeptHandle> kept = std::move(transfer.kept);
    transfer.easy = nullptr;
    if (!kept) return;
    kept->transfer = nullptr;
    CURL* easy = kept->easy;
    if (transfer.handleNeedsReset) {
        // The list of cookie files goes first (a reset forgets it without
        // freeing it), then the share: a reset keeps a share attached.
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, nullptr);
        curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
        curl_easy_reset(easy);
        kept->forgetExchangeOptions();
        kept->applyCommonOptions();
    } else {
        // Nothing the handle keeps points into the transfer's memory: the
        // parsed URL goes with the transfer. The share stays for the
        // session's next exchange (forgetShare detaches it before its end).
        curl_easy_setopt(easy, CURLOPT_CURLU, nullptr);
    }
    auto& idle = idle_[kept->cookies];
    if (idle.size() < kIdleHandles) idle.push_back(std::move(kept));
}

void EasyHandlePool::forgetShare(CURLSH* share) {
    for (auto& idle : idle_) {
        for (auto& kept : idle) {
            if (kept->share != share) continue;
            curl_easy_setopt(kept->easy, CURLOPT_SHARE, nullptr);
            kept->share = nullptr;
        }
    }
}

} // namespace platform::http_detail
