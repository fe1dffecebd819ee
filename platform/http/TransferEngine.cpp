#include "platform/http/TransferEngine.h"
#include "platform/foundation/Mutex.h"

#include "platform/foundation/Clock.h"
#include "platform/http/ContentDecoder.h"
#include "platform/http/DefaultServerTrust.h"
#include "platform/http/DelegateEvents.h"
#include "platform/http/HTTPHeaders.h"
#include "platform/http/RequestResend.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <thread>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <map>
#include <optional>
#include <pthread.h>
#include <unordered_map>
#include <sys/socket.h>
#include <sys/stat.h>

namespace platform::http_detail {

class ConnectionPool {
public:
    ConnectionPool() : share_(curl_share_init()) {
        // Only the worker thread touches the share, so it needs no lock callbacks.
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    // The last transfer using the pool has been cleaned up when this runs,
    // on the worker thread (TransferEngine::makePool).
    ~ConnectionPool() { curl_share_cleanup(share_); }
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    CURLSH* share() const { return share_; }

private:
    CURLSH* share_;
};

namespace {

constexpr size_t kMaxHeaderLines = 1000;
constexpr long kUploadBufferSize = 512 * 1024;
constexpr long kReceiveBufferSize = 256 * 1024;

} // namespace

std::string resolveURL(const std::string& base, const std::string& reference) {
    std::string resolved;
    CURLU* parsed = curl_url();
    char* text = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(parsed, CURLUPART_URL, reference.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK) {
        resolved = text;
    }
    curl_free(text);
    curl_url_cleanup(parsed);
    return resolved;
}

int portOf(const std::string& url) {
    int port = 0;
    CURLU* parsed = curl_url();
    char* text = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &text, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        port = std::atoi(text);
    }
    curl_free(text);
    curl_url_cleanup(parsed);
    return port;
}

URLFacts examineURL(const std::string& url) {
    URLFacts facts;
    if (url.empty()) return facts;
    ParsedURL parsed(curl_url(), curl_url_cleanup);
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    // Parsed as the worker would parse the request's URL (its path sent as
    // the URL holds it: CURLOPT_PATH_AS_IS), so that the parse can go with
    // the request in place of the text.
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            facts.host = host;
            if (facts.host.size() > 2 && facts.host.front() == '[' && facts.host.back() == ']')
                facts.host = facts.host.substr(1, facts.host.size() - 2);
            if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
                // Built in one piece and lowered by ASCII rule: a request's
                // check runs on the caller's thread, often an app's main one.
                const std::string_view parts[] = {scheme, "://", host, ":", port};
                size_t length = 0;
                for (const std::string_view part : parts) length += part.size();
                facts.origin.reserve(length);
                for (const std::string_view part : parts) facts.origin.append(part);
                for (char& c : facts.origin) {
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                }
            }
        }
        const std::string_view name(scheme);
        facts.check = (name == "http" || name == "https") && !facts.host.empty() ? URLCheck::Valid : URLCheck::Unsupported;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    if (facts.check == URLCheck::Valid) facts.parsed = std::move(parsed);
    return facts;
}

bool sameOrigin(const std::string& a, const std::string& b) {
    const std::string first = examineURL(a).origin;
    return !first.empty() && (a == b || first == examineURL(b).origin);
}

URLCheck checkURL(const std::string& url) { return examineURL(url).check; }

// Named, not internal: the engine's worker holds the transfers.
struct Transfer {
    TransferEngine::TransferId id = 0;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    curl_slist* connectToList = nullptr;
    std::shared_ptr<TransferClient> client;
    std::shared_ptr<ConnectionPool> pool;
    TransferRequest request;
    std::string host;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    long pendingStatus = 0;
    HeaderList pendingHeaders;
    bool headDelivered = false;
    bool headerOverflow = false;
    bool rangeMismatch = false;

    // Undoes the response's Content-Encoding; null for a body sent as it is.
    std::unique_ptr<ContentDecoder> decoder;
    bool decodingFailed = false;

    int downloadFd = -1;
    bool fileWriteFailed = false;
    bool downloadTooLarge = false;
    bool bodyOpened = false;
    bool bodyFailed = false;
    // The request had to go out again and its body could not start over.
    bool bodyNotRewindable = false;
    // The request had to go out again, and it is not idempotent and has gone out in part or whole.
    bool answerLost = false;
    // Something of an answer (a status line) has come.
    bool answerStarted = false;
    // Sent once more on a new connection after its kept one broke.
    bool resent = false;
    // The exchange set an option of its own beyond those every exchange
    // sets (setOwnOption): its handle is reset before it is used again. A
    // pause is not such a setting: libcurl starts every exchange unpaused.
    bool handleNeedsReset = false;

    // The chain of a new connection that waits for the task's decision.
    bool trustPending = false;
    std::vector<Bytes> presentedChain;

    int64_t sent = 0;
    int64_t received = 0;
    bool receivedUnreported = false;
    int64_t lastActivity = 0;
    bool suspended = false;
    bool backpressured = false;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(headerList);
        curl_slist_free_all(connectToList);
        if (downloadFd >= 0) ::close(downloadFd);
        if (request.body && bodyOpened) request.body->close();
    }

    void touch() { lastActivity = Clock::realMonotonicNanos(); }
    // What the download file holds: the kept part of a continued download
    // (unless the server sends the whole body again), then what came.
    int64_t fileBytes() const { return (pendingStatus == 206 ? request.downloadOffset : 0) + received; }
    void reportProgress() {
        receivedUnreported = false;
        client->transferProgress(sent, received);
    }
    // Body bytes are told once per pass of the worker, not per piece the
    // library hands over (16 KB each): one report, and one delegate event,
    // for all that a pass read.
    void reportReceived() {
        if (receivedUnreported) reportProgress();
    }

    // Hands decoded bytes on: to the file, or to the client (which takes them
    // all and may ask for a pause). False to stop decoding for now.
    bool deliver(const uint8_t* bytes, size_t length) {
        if (downloadFd >= 0) {
            if (request.downloadLimit > 0 && fileBytes() + static_cast<int64_t>(length) > request.downloadLimit) {
                downloadTooLarge = true;
                return false;
            }
            size_t written = 0;
            while (written < length) {
                const ssize_t result = ::write(downloadFd, bytes + written, length - written);
                if (result < 0 && errno == EINTR) continue;
                if (result <= 0) {
                    fileWriteFailed = true;
                    return false;
                }
                written += static_cast<size_t>(result);
            }
            received += static_cast<int64_t>(length);
            receivedUnreported = true;
            return true;
        }
        const bool more = client->transferReceivedBody(bytes, length);
        received += static_cast<int64_t>(length);
        receivedUnreported = true;
        if (!more) backpressured = true;
        return more;
    }
    // Decodes (or passes on) a piece of the body; false aborts the exchange.
    bool receive(const uint8_t* bytes, size_t length) {
        const auto sink = [this](const uint8_t* piece, size_t size) { return deliver(piece, size); };
        if (!decoder) {
            sink(bytes, length);
        } else if (decoder->decode({bytes, length}, sink) == ContentDecoder::Status::Failed) {
            decodingFailed = true;
        }
        return !decodingFailed && !fileWriteFailed && !downloadTooLarge;
    }
    // Whatever the decoder still holds, handed on when a pause ends; true
    // when nothing is left.
    bool drainDecoder(bool force) {
        if (!decoder || !decoder->hasPending()) return true;
        const auto sink = [this, force](const uint8_t* piece, size_t size) { return deliver(piece, size) || force; };
        while (decoder->hasPending()) {
            const auto status = decoder->resume(sink);
            if (status == ContentDecoder::Status::Failed) {
                decodingFailed = true;
                return true;
            }
            if (status == ContentDecoder::Status::Stopped && !force) return false;
            if (fileWriteFailed || downloadTooLarge) return true;
        }
        return true;
    }
};

namespace {

// An option that only some exchanges set (a method, a body, a limit): the
// handle is reset once the exchange is over, so that no later exchange on
// it inherits the option.
template <typename Value>
void setOwnOption(Transfer& transfer, CURLoption option, Value value) {
    curl_easy_setopt(transfer.easy, option, value);
    transfer.handleNeedsReset = true;
}

// "bytes first-last/total": the first byte's offset.
std::optional<int64_t> contentRangeStart(const HeaderList& headers) {
    for (const auto& [name, value] : headers) {
        if (!HTTPHeaders::namesEqual(name, "Content-Range")) continue;
        std::string_view text(value);
        if (!text.starts_with("bytes ")) return std::nullopt;
        text.remove_prefix(6);
        int64_t first = -1;
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), first);
        if (parsed.ec != std::errc() || parsed.ptr == text.data() + text.size() || *parsed.ptr != '-') return std::nullopt;
        return first;
    }
    return std::nullopt;
}

std::optional<std::string> headerValue(const HeaderList& headers, std::string_view wanted) {
    for (const auto& [name, value] : headers) {
        if (HTTPHeaders::namesEqual(name, wanted)) return value;
    }
    return std::nullopt;
}

size_t onHeader(char* buffer, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const size_t length = size * count;
    transfer->touch();
    if (transfer->headDelivered) return length; // trailers
    const std::string_view line(buffer, length);
    transfer->answerStarted = true;
    if (line.starts_with("HTTP/")) {
        transfer->pendingHeaders.clear();
        transfer->pendingStatus = 0;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            const auto code = line.substr(space + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), transfer->pendingStatus);
        }
        return length;
    }
    const std::string_view text = HTTPHeaders::trimmed(line);
    if (text.empty()) {
        if (transfer->pendingStatus >= 200) {
            transfer->headDelivered = true;
            if (transfer->downloadFd >= 0 && transfer->request.downloadOffset > 0 && transfer->pendingStatus != 206) {
                // The server sends the whole body again: start the file over.
                if (::ftruncate(transfer->downloadFd, 0) != 0 || ::lseek(transfer->downloadFd, 0, SEEK_SET) != 0) {
                    transfer->fileWriteFailed = true;
                    return 0;
                }
            }
            if (transfer->downloadFd >= 0 && transfer->request.downloadOffset > 0 && transfer->pendingStatus == 206 &&
                contentRangeStart(transfer->pendingHeaders) != transfer->request.downloadOffset) {
                // A part that does not continue the file would be appended at
                // the wrong place: the download starts over instead.
                transfer->rangeMismatch = true;
                return 0;
            }
            if (const auto encoding = transfer->request.decodeContent ? headerValue(transfer->pendingHeaders, "Content-Encoding")
                                                                     : std::nullopt) {
                if (const auto coding = ContentDecoder::codingFor(*encoding)) transfer->decoder = std::make_unique<ContentDecoder>(*coding);
            }
            TransferHead head;
            head.status = transfer->pendingStatus;
            head.headers = std::move(transfer->pendingHeaders);
            char* effective = nullptr;
            curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &effective);
            head.url = effective ? effective : transfer->request.url;
            transfer->client->transferReceivedHead(std::move(head));
        }
        return length;
    }
    if (transfer->pendingHeaders.size() >= kMaxHeaderLines) {
        transfer->headerOverflow = true;
        return 0; // aborts the exchange
    }
    if ((line.front() == ' ' || line.front() == '\t') && !transfer->pendingHeaders.empty()) {
        transfer->pendingHeaders.back().second.append(" ").append(text); // folded continuation line
        return length;
    }
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return length; // not a header; ignored
    transfer->pendingHeaders.emplace_back(HTTPHeaders::trimmed(text.substr(0, colon)), HTTPHeaders::trimmed(text.substr(colon + 1)));
    return length;
}

size_t onBody(char* buffer, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const size_t length = size * count;
    transfer->touch();
    // A paused client has taken what it was given; these bytes wait in the
    // library until the pause ends.
    if (transfer->backpressured) return CURL_WRITEFUNC_PAUSE;
    return transfer->receive(reinterpret_cast<const uint8_t*>(buffer), length) ? length : 0;
}

size_t onReadBody(char* buffer, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    // Opened at the first read: an exchange that ends before sending (a
    // connection waiting for a trust decision) leaves the stream untouched.
    if (!transfer->bodyOpened) {
        transfer->bodyOpened = true;
        if (!transfer->request.body->open()) {
            transfer->bodyFailed = true;
            return CURL_READFUNC_ABORT;
        }
    }
    const ptrdiff_t result = transfer->request.body->read(reinterpret_cast<uint8_t*>(buffer), size * count);
    transfer->touch();
    if (result < 0) {
        transfer->bodyFailed = true;
        return CURL_READFUNC_ABORT;
    }
    return static_cast<size_t>(result);
}

// The transport sends a request again on a new connection when the kept one
// it went out on turns out closed before any answer: the body starts over.
int onSeekBody(void* context, curl_off_t offset, int origin) {
    auto* transfer = static_cast<Transfer*>(context);
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    if (!transfer->bodyOpened) return CURL_SEEKFUNC_OK;
    // Body bytes went out: a request that is not idempotent may have been carried out.
    if (!isIdempotentMethod(transfer->request.method)) {
        transfer->answerLost = true;
        return CURL_SEEKFUNC_CANTSEEK;
    }
    if (transfer->request.body->rewind()) return CURL_SEEKFUNC_OK;
    transfer->bodyNotRewindable = true;
    return CURL_SEEKFUNC_CANTSEEK;
}

int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(context);
    // A request sent again is counted from 0 again: the bytes sent stay as
    // they were until the new count passes them, so none counts twice.
    if (uploaded > transfer->sent) {
        transfer->sent = uploaded;
        transfer->touch();
        transfer->reportProgress();
    }
    return 0;
}

Transfer* findTransfer(TransferEngine::TransferId id);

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

// The argument is the id of the transfer that opened the connection, never a
// pointer: the connection may outlive that transfer in the pool, and a later
// verification (a renegotiation) then finds no transfer and refuses.
int verifyPeer(X509_STORE_CTX* context, void* argument) {
    Transfer* transfer = findTransfer(static_cast<TransferEngine::TransferId>(reinterpret_cast<uintptr_t>(argument)));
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

CURLcode onSSLContext(CURL*, void* sslContext, void* argument) {
    auto* context = static_cast<SSL_CTX*>(sslContext);
    // The default evaluation or the task's decision rules on the chain;
    // until the task has decided, the handshake fails.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, verifyPeer, argument);
    return CURLE_OK;
}

} // namespace

class TransferEngine::Worker {
public:
    // The worker's name among the process's threads (debuggers, /proc).
    static constexpr const char* kThreadName = "http-worker";

    static Worker*& instance() {
        static Worker* worker = nullptr;
        return worker;
    }

    Worker() : multi_(curl_multi_init()), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "HTTP worker wake-up");
        instance() = this;
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
        std::thread([this] {
            pthread_setname_np(pthread_self(), kThreadName);
            run();
        }).detach(); // lives as long as the process
    }

    // Any thread: the command runs on the worker, in the order posted. It is
    // the only way to reach the transfers.
    void post(std::function<void()> command) {
        {
            platform::MutexLock lock(mutex_);
            commands_.push_back(std::move(command));
            hasCommands_.store(true, std::memory_order_seq_cst);
        }
        // Only a worker asleep in its poll needs the wake-up call: a busy one
        // sees the flag by itself before it sleeps.
        if (sleeping_.exchange(false, std::memory_order_seq_cst)) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
        }
    }

    TransferId nextId() { return ++lastId_; }
    void start(std::unique_ptr<Transfer> transfer) {
        if (!configure(*transfer)) {
            TransferOutcome outcome;
            outcome.failure = TransferOutcome::Failure::FileWrite;
            outcome.message = "cannot create the download file";
            recycle(*transfer);
            transfer->client->transferFinished(outcome);
            return;
        }
        transfer->touch();
        curl_multi_add_handle(multi_, transfer->easy);
        transfers_.emplace(transfer->id, std::move(transfer));
    }

    void cancel(TransferId id) {
        auto found = transfers_.find(id);
        if (found == transfers_.end()) return;
        curl_multi_remove_handle(multi_, found->second->easy);
        recycle(*found->second);
        transfers_.erase(found);
    }

    void setSuspended(TransferId id, bool suspended) {
        if (Transfer* transfer = find(id)) {
            transfer->suspended = suspended;
            updatePause(*transfer);
        }
    }

    void resumeReceiving(TransferId id) {
        if (Transfer* transfer = find(id)) {
            transfer->backpressured = false;
            // What the decoder kept from before the pause comes first.
            if (!transfer->drainDecoder(false)) return;
            updatePause(*transfer);
        }
    }

    void after(double seconds, std::function<void()> work) {
        timers_.emplace(Clock::realMonotonicNanos() + static_cast<int64_t>(seconds * 1e9), std::move(work));
    }

    Transfer* find(TransferId id) {
        auto found = transfers_.find(id);
        return found == transfers_.end() ? nullptr : found->second.get();
    }

private:
    // Easy handles are kept for the next transfers (out of any multi and
    // share): making one costs more than a small request's own work on the
    // worker. Every handle carries the options that are the same for every
    // exchange from its making on (applyCommonOptions); an exchange sets
    // those that differ from one to the next (configure), and a handle is
    // reset only after an exchange that set options some exchanges leave
    // alone (setOwnOption): resetting and setting up again every handle cost
    // a small request as much as its own headers. A handle that has had its
    // cookie engine on keeps it through a reset, so handles with and without
    // cookies are kept apart.
    CURL* takeHandle(bool cookies) {
        auto& idle = idleHandles_[cookies];
        if (idle.empty()) {
            CURL* easy = curl_easy_init();
            if (easy) applyCommonOptions(easy);
            return easy;
        }
        CURL* easy = idle.back();
        idle.pop_back();
        return easy;
    }

    static void applyCommonOptions(CURL* easy) {
        // The path goes out as the URL holds it: a URL built from a relative
        // reference has had its dot segments resolved already, and any left
        // are part of a name (a storage key) that must not become another.
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
        // Large uploads cost per read of the body (one pass of the transfer
        // loop, one progress report each): half a megabyte per read keeps that
        // small next to the bytes themselves.
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
        // The same holds for large bodies coming in (one write to the file or
        // one hand-over to the delegate queue, one progress report per piece).
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // Compressed bodies are decoded here (ContentDecoder), so that the
        // end of the compressed stream can be checked.
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L); // verification is done in verifyPeer
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L); // every new connection meets the trust check
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
    }

    // The transfer's handle is out of the multi handle when this runs.
    void recycle(Transfer& transfer) {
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
        auto& idle = idleHandles_[transfer.request.cookies];
        if (idle.size() < kIdleHandles) {
            idle.push_back(easy);
        } else {
            curl_easy_cleanup(easy);
        }
    }

    void updatePause(Transfer& transfer) {
        transfer.touch();
        curl_easy_pause(transfer.easy, transfer.suspended || transfer.backpressured ? CURLPAUSE_ALL : CURLPAUSE_CONT);
    }

    bool configure(Transfer& transfer) {
        const TransferRequest& request = transfer.request;
        CURL* easy = transfer.easy = takeHandle(request.cookies);
        transfer.host = request.host.empty() ? examineURL(request.url).host : request.host;
        // A URL the caller parsed already to check it goes to libcurl parsed:
        // its own parse of the text would cost as much again. The text is
        // cleared when the parse is given, or a kept handle would go on
        // taking the previous exchange's URL for the one it reaches.
        curl_easy_setopt(easy, CURLOPT_CURLU, request.parsedURL.get());
        curl_easy_setopt(easy, CURLOPT_URL, request.parsedURL ? nullptr : request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
        curl_easy_setopt(easy, CURLOPT_SHARE, transfer.pool->share());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, reinterpret_cast<void*>(static_cast<uintptr_t>(transfer.id)));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.idleTimeout * 1000));
        // Set on every exchange (0: none): a session gives its own limit to every request.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, request.resourceTimeout > 0 ? static_cast<long>(request.resourceTimeout * 1000) : 0L);
        if (request.cookies) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
        for (const auto& entry : request.connectTo) transfer.connectToList = curl_slist_append(transfer.connectToList, entry.c_str());
        if (transfer.connectToList) setOwnOption(transfer, CURLOPT_CONNECT_TO, transfer.connectToList);

        std::optional<int64_t> declaredLength;
        bool declaredTransferEncoding = false;
        bool acceptEncodingGiven = false;
        for (const auto& [name, value] : request.headers) {
            // A caller's own Transfer-Encoding makes the library frame the body
            // itself; adding the library's line would send the field twice.
            if (HTTPHeaders::namesEqual(name, "Transfer-Encoding")) declaredTransferEncoding = true;
            if (HTTPHeaders::namesEqual(name, "Accept-Encoding")) acceptEncodingGiven = true;
            if (HTTPHeaders::namesEqual(name, "Content-Length")) {
                int64_t length = -1;
                const auto result = std::from_chars(value.data(), value.data() + value.size(), length);
                if (result.ec == std::errc() && length >= 0) declaredLength = length;
                continue; // the library writes its own from the length given below
            }
            // A blank value goes out as an empty field (the library's "name;"
            // form): "name:" with only spaces after it would remove the field
            // instead, and a field that was signed must reach the server.
            const std::string line = HTTPHeaders::trimmed(value).empty() ? name + ";" : name + ": " + value;
            transfer.headerList = curl_slist_append(transfer.headerList, line.c_str());
        }
        // The library asks to continue only before a body; a request without
        // one has no such line to strip, and an empty one costs every request
        // a pass over the list.
        if (request.body) transfer.headerList = curl_slist_append(transfer.headerList, "Expect:");
        if (!acceptEncodingGiven && request.decodeContent) transfer.headerList = curl_slist_append(transfer.headerList, "Accept-Encoding: gzip, deflate");

        if (request.method == "HEAD") {
            setOwnOption(transfer, CURLOPT_NOBODY, 1L);
        } else if (request.body) {
            const std::optional<int64_t> length = declaredLength ? declaredLength : request.body->length();
            setOwnOption(transfer, CURLOPT_POST, 1L);
            setOwnOption(transfer, CURLOPT_READFUNCTION, onReadBody);
            setOwnOption(transfer, CURLOPT_READDATA, &transfer);
            setOwnOption(transfer, CURLOPT_SEEKFUNCTION, onSeekBody);
            setOwnOption(transfer, CURLOPT_SEEKDATA, &transfer);
            // The progress callback reports bytes sent, so only an exchange
            // with a body has it called: libcurl's progress upkeep costs a
            // small GET more than the callback would do for it.
            setOwnOption(transfer, CURLOPT_XFERINFODATA, &transfer);
            setOwnOption(transfer, CURLOPT_NOPROGRESS, 0L);
            if (length) {
                setOwnOption(transfer, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(*length));
            } else if (!declaredTransferEncoding) {
                transfer.headerList = curl_slist_append(transfer.headerList, "Transfer-Encoding: chunked");
            }
            if (request.method != "POST") setOwnOption(transfer, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        } else if (request.method != "GET") {
            setOwnOption(transfer, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        // The library sends a request again by itself when a kept connection
        // dies before any answer, asking for the body to start over only if
        // some of it went out: a request with no body that is not idempotent
        // goes on a connection of its own, where that never happens.
        if (!request.body && !isIdempotentMethod(request.method)) setOwnOption(transfer, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headerList);

        if (!request.downloadFile.empty()) {
            // No O_TRUNC: the file is new and empty as a rule, and a file
            // truncated on opening is written back by the file system as it
            // is closed (it takes it for a file being replaced), on this
            // thread; only a file that holds more than is kept is cut.
            transfer.downloadFd = ::open(request.downloadFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (transfer.downloadFd < 0) return false;
            struct stat file {};
            if (::fstat(transfer.downloadFd, &file) != 0) return false;
            if (file.st_size != request.downloadOffset && ::ftruncate(transfer.downloadFd, request.downloadOffset) != 0) return false;
            if (::lseek(transfer.downloadFd, 0, SEEK_END) != request.downloadOffset) return false;
        }
        return true;
    }

    // A request whose kept connection broke before any answer (reset where
    // the transport looks for a close, which it answers by itself) goes out
    // once more, on a new connection and with its body from the start, when
    // it is idempotent or none of its body went out. True when it does.
    bool sendAgain(Transfer& transfer, CURLcode code) {
        if ((code != CURLE_SEND_ERROR && code != CURLE_RECV_ERROR) || transfer.answerStarted || transfer.resent) return false;
        long connects = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_NUM_CONNECTS, &connects);
        if (connects != 0) return false;
        transfer.resent = true;
        if (transfer.bodyOpened && !isIdempotentMethod(transfer.request.method)) {
            transfer.answerLost = true;
            return false;
        }
        if (transfer.bodyOpened && !transfer.request.body->rewind()) {
            transfer.bodyNotRewindable = true;
            return false;
        }
        setOwnOption(transfer, CURLOPT_FRESH_CONNECT, 1L);
        transfer.touch();
        curl_multi_add_handle(multi_, transfer.easy);
        return true;
    }

    void finish(CURL* easy, CURLcode code) {
        Transfer* pointer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &pointer);
        curl_multi_remove_handle(multi_, easy);
        if (sendAgain(*pointer, code)) return;
        auto found = transfers_.find(pointer->id);
        std::unique_ptr<Transfer> transfer = std::move(found->second);
        transfers_.erase(found);

        // Bytes the decoder kept through a pause belong to the body.
        if (code == CURLE_OK) transfer->drainDecoder(true);
        transfer->reportReceived();

        TransferOutcome outcome;
        outcome.curlCode = code;
        long osErrno = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
        outcome.osErrno = static_cast<int>(osErrno);
        outcome.message = transfer->errorBuffer[0] ? transfer->errorBuffer : curl_easy_strerror(code);
        if (transfer->trustPending) {
            outcome.failure = TransferOutcome::Failure::TrustDecisionNeeded;
            outcome.serverChain = std::move(transfer->presentedChain);
            outcome.host = transfer->host;
        } else if (transfer->answerLost) {
            outcome.failure = TransferOutcome::Failure::AnswerLost;
            outcome.message = "the connection closed before any answer to a request that is not sent twice";
        } else if (transfer->bodyNotRewindable) {
            outcome.failure = TransferOutcome::Failure::BodyNotRewindable;
            outcome.message = "the connection closed before any answer, and the request body cannot be sent again";
        } else if (transfer->bodyFailed) {
            outcome.failure = TransferOutcome::Failure::BodyStream;
            outcome.message = transfer->request.body->error();
        } else if (transfer->rangeMismatch) {
            outcome.failure = TransferOutcome::Failure::RangeMismatch;
        } else if (transfer->decodingFailed ||
                   (code == CURLE_OK && transfer->decoder && !transfer->decoder->isComplete())) {
            outcome.failure = TransferOutcome::Failure::ContentDecoding;
            outcome.message = "the compressed body is corrupt or cut short";
        } else if (transfer->downloadTooLarge) {
            outcome.failure = TransferOutcome::Failure::DownloadTooLarge;
        } else if (transfer->fileWriteFailed) {
            outcome.failure = TransferOutcome::Failure::FileWrite;
        } else if (code == CURLE_OK && !transfer->headDelivered) {
            outcome.failure = TransferOutcome::Failure::Transport;
            outcome.curlCode = CURLE_WEIRD_SERVER_REPLY;
        } else if (code != CURLE_OK || transfer->headerOverflow) {
            outcome.failure = TransferOutcome::Failure::Transport;
            if (transfer->headerOverflow) outcome.curlCode = CURLE_WEIRD_SERVER_REPLY;
        }
        if (transfer->downloadFd >= 0 && ::close(transfer->downloadFd) != 0 && outcome.failure == TransferOutcome::Failure::None) {
            outcome.failure = TransferOutcome::Failure::FileWrite;
        }
        transfer->downloadFd = -1;
        recycle(*transfer);
        auto client = transfer->client;
        transfer.reset();
        client->transferFinished(outcome);
    }

    void expireIdleTransfers() {
        const int64_t now = Clock::realMonotonicNanos();
        std::vector<TransferId> expired;
        for (const auto& [id, transfer] : transfers_) {
            if (transfer->suspended || transfer->backpressured) continue;
            if (now - transfer->lastActivity > static_cast<int64_t>(transfer->request.idleTimeout * 1e9)) expired.push_back(id);
        }
        for (TransferId id : expired) {
            auto found = transfers_.find(id);
            std::unique_ptr<Transfer> transfer = std::move(found->second);
            transfers_.erase(found);
            curl_multi_remove_handle(multi_, transfer->easy);
            recycle(*transfer);
            auto client = transfer->client;
            transfer.reset();
            TransferOutcome outcome;
            outcome.failure = TransferOutcome::Failure::IdleTimeout;
            outcome.message = "no progress within the time-out";
            client->transferFinished(outcome);
        }
    }

    void runDueTimers() {
        const int64_t now = Clock::realMonotonicNanos();
        while (!timers_.empty() && timers_.begin()->first <= now) {
            auto work = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            work();
        }
    }

    // The engine's own bound on the sleep: its next timer or idle time-out.
    // Curl shortens it to its own next timer by itself. With nothing in
    // flight and nothing scheduled only a command ends the sleep: it must
    // wake the worker, and a lost wake-up shows as a stalled exchange
    // instead of hiding behind a short sleep.
    int waitMillis() const {
        int64_t wait = kIdleSleepMillis;
        const int64_t now = Clock::realMonotonicNanos();
        if (!timers_.empty()) wait = std::min<int64_t>(wait, std::max<int64_t>(0, (timers_.begin()->first - now) / 1'000'000 + 1));
        for (const auto& [id, transfer] : transfers_) {
            if (transfer->suspended || transfer->backpressured) continue;
            const int64_t deadline = transfer->lastActivity + static_cast<int64_t>(transfer->request.idleTimeout * 1e9);
            wait = std::min<int64_t>(wait, std::max<int64_t>(0, (deadline - now) / 1'000'000 + 1));
        }
        return static_cast<int>(std::clamp<int64_t>(wait, 0, kIdleSleepMillis));
    }

    void run() {
        for (;;) {
            {
                // What a pass tells the sessions' delegates reaches each
                // delegate queue in one operation, once the pass is over.
                DelegateEvents::Batch events;
                pass();
            }
            sleepUntilWoken();
        }
    }

    // One pass over the commands, the transfers (curl reads and writes what
    // its sockets allow and runs its due timers), and the engine's timers.
    // A transfer started or unpaused by a command moves in the same pass: a
    // request is sent in the pass that starts it.
    void pass() {
        std::vector<std::function<void()>> commands;
        {
            platform::MutexLock lock(mutex_);
            commands.swap(commands_);
            hasCommands_.store(false, std::memory_order_relaxed);
        }
        for (auto& command : commands) command();
        int running = 0;
        curl_multi_perform(multi_, &running);
        for (const auto& [id, transfer] : transfers_) transfer->reportReceived();
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
        }
        expireIdleTransfers();
        runDueTimers();
    }

    // Connection sockets are made close-on-exec (curl makes them without),
    // so that a process this one starts never holds a connection open.
    static curl_socket_t onOpenSocket(void*, curlsocktype, curl_sockaddr* address) {
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    // Waits for the transfers' sockets, the next timer or a command. Curl
    // polls the sockets its transfers have open at this moment, asked anew
    // for every sleep: the worker keeps no list of descriptor numbers, so a
    // socket curl has closed (with or without a word) is never watched in
    // place of a new one given its number, and nothing is left to go stale.
    // The flag is raised before commands are looked at one last time, and a
    // poster looks at the flag after adding its command: one of the two sees
    // the other, so no command waits out the sleep.
    void sleepUntilWoken() {
        const int wait = waitMillis();
        sleeping_.store(true, std::memory_order_seq_cst);
        if (hasCommands_.load(std::memory_order_seq_cst)) {
            sleeping_.store(false, std::memory_order_relaxed);
            return;
        }
        // curl_multi_wait, not curl_multi_poll: the wake-up descriptor is
        // always there to sleep on, and curl's own wake-up pair, which
        // curl_multi_poll would add to every poll, is never written.
        curl_waitfd wake{wakeFd_, CURL_WAIT_POLLIN, 0};
        const CURLMcode polled = curl_multi_wait(multi_, &wake, 1, wait, nullptr);
        if (polled != CURLM_OK) {
            // Not a sleep curl could make (out of memory): the wake-up alone,
            // briefly, so that the worker neither spins nor holds the
            // transfers up for long.
            pollfd alone{wakeFd_, POLLIN, 0};
            wake.revents = ::poll(&alone, 1, std::min(wait, kFailedPollMillis)) > 0 ? CURL_WAIT_POLLIN : 0;
        }
        sleeping_.store(false, std::memory_order_relaxed);
        // Read back, or the descriptor would end every sleep from now on.
        if (wake.revents & CURL_WAIT_POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
        }
    }

private:
    CURLM* multi_;
    platform::Mutex mutex_;
    std::vector<std::function<void()>> commands_ WT_GUARDED_BY(mutex_);
    std::atomic<bool> hasCommands_{false};
    // Written to wake the worker from its poll; raised while it sleeps there.
    const int wakeFd_;
    std::atomic<bool> sleeping_{false};
    static constexpr int kIdleSleepMillis = 60'000;
    static constexpr int kFailedPollMillis = 10;
    std::atomic<TransferId> lastId_{0};
    // Every member below is the worker thread's alone.
    std::unordered_map<TransferId, std::unique_ptr<Transfer>> transfers_;
    static constexpr size_t kIdleHandles = 8;
    std::vector<CURL*> idleHandles_[2]; // without, with cookies
    std::multimap<int64_t, std::function<void()>> timers_;
};

namespace {
Transfer* findTransfer(TransferEngine::TransferId id) { return TransferEngine::Worker::instance()->find(id); }
} // namespace

TransferEngine::TransferEngine() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    worker_ = new Worker(); // never destroyed: the worker thread runs until the process ends
}

TransferEngine& TransferEngine::shared() {
    static TransferEngine* engine = new TransferEngine();
    return *engine;
}

// A pool's kept connections are closed on the worker, the one thread that
// touches curl's handles and sockets (the share has no lock callbacks).
// Posted even from the worker itself, so that no pool goes inside one of
// curl's calls.
std::shared_ptr<ConnectionPool> TransferEngine::makePool() {
    return std::shared_ptr<ConnectionPool>(new ConnectionPool(), [this](ConnectionPool* pool) { worker_->post([pool] { delete pool; }); });
}

TransferEngine::TransferId TransferEngine::start(TransferRequest request, std::shared_ptr<TransferClient> client,
                                                 std::shared_ptr<ConnectionPool> pool) {
    auto transfer = std::make_unique<Transfer>();
    transfer->id = worker_->nextId();
    transfer->request = std::move(request);
    transfer->client = std::move(client);
    transfer->pool = std::move(pool);
    const TransferId id = transfer->id;
    auto box = std::make_shared<std::unique_ptr<Transfer>>(std::move(transfer));
    worker_->post([this, box] { worker_->start(std::move(*box)); });
    return id;
}

void TransferEngine::cancel(TransferId id) { worker_->post([this, id] { worker_->cancel(id); }); }
void TransferEngine::setSuspended(TransferId id, bool suspended) {
    worker_->post([this, id, suspended] { worker_->setSuspended(id, suspended); });
}
void TransferEngine::resumeReceiving(TransferId id) { worker_->post([this, id] { worker_->resumeReceiving(id); }); }

void TransferEngine::after(double seconds, std::function<void()> work) {
    worker_->post([this, seconds, work = std::move(work)]() mutable { worker_->after(seconds, std::move(work)); });
}

} // namespace platform::http_detail
