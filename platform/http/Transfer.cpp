#include "platform/http/Transfer.h"

#include "platform/foundation/Clock.h"
#include "platform/http/EasyHandlePool.h"
#include "platform/http/HTTPHeaders.h"
#include "platform/http/RequestResend.h"
#include "platform/http/SpareBlocks.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::http_detail {

namespace {

// "bytes first-last/total": the first byte's offset.
std::optional<int64_t> contentRangeStart(const HTTPHeaders& headers) {
    std::string_view text = headers.find("Content-Range").value_or(std::string_view());
    if (!text.starts_with("bytes ")) return std::nullopt;
    text.remove_prefix(6);
    int64_t first = -1;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), first);
    if (parsed.ec != std::errc() || parsed.ptr == text.data() + text.size() || *parsed.ptr != '-') return std::nullopt;
    return first;
}

} // namespace

namespace {
SpareBlocks& spareTransferBlocks() {
    // Never destroyed: transfers may end on the worker until the process does.
    static auto* blocks = new SpareBlocks(sizeof(Transfer), Transfer::kSpareBlocks);
    return *blocks;
}
} // namespace

void* Transfer::operator new(size_t size) {
    return size == sizeof(Transfer) ? spareTransferBlocks().take() : ::operator new(size);
}

void Transfer::operator delete(void* memory, size_t size) noexcept {
    if (size == sizeof(Transfer)) {
        spareTransferBlocks().give(memory);
    } else {
        ::operator delete(memory);
    }
}

Transfer::Transfer(TransferEngine::TransferId id, TransferRequest&& request, std::shared_ptr<TransferClient> client,
                   std::shared_ptr<ConnectionPool> pool)
    : id(id), request(std::move(request)), client(std::move(client)), pool(std::move(pool)) {}

Transfer::~Transfer() {
    // A handle of the pool goes with its record; one set by hand is the transfer's.
    if (easy && !kept) curl_easy_cleanup(easy);
    curl_slist_free_all(connectToList);
    if (downloadFd >= 0) ::close(downloadFd);
    if (request.body && bodyOpened) request.body->close();
}

void Transfer::applyPause() {
    touch();
    // One waiting for a connection is paused as it enters the multi handle.
    if (easy) curl_easy_pause(easy, suspended || backpressured ? CURLPAUSE_ALL : CURLPAUSE_CONT);
}

int64_t Transfer::resourceDeadline() const {
    return request.resourceTimeout > 0 ? deadlineAfter(startedAt, request.resourceTimeout) : std::numeric_limits<int64_t>::max();
}

int64_t Transfer::dueAt() const {
    const int64_t idle = idleWatched() ? idleDeadline() : std::numeric_limits<int64_t>::max();
    return std::min(idle, resourceDeadline());
}

double Transfer::resourceSecondsLeft() const {
    if (!(request.resourceTimeout > 0)) return 0;
    // One that goes in in the pass that took it up waited for nothing; one
    // that waited may have its place late in a long pass: the clock then.
    if (startedAt == thisPassBegan()) return request.resourceTimeout;
    const double waited = static_cast<double>(Clock::realMonotonicNanos() - startedAt) / 1e9;
    if (waited <= 0) return request.resourceTimeout;
    constexpr double kLeastLimit = 0.001; // the library's least: 0 would be none
    return std::max(request.resourceTimeout - waited, kLeastLimit);
}

bool Transfer::openDownloadFile() {
    // No O_TRUNC: the file is new and empty as a rule, and a file
    // truncated on opening is written back by the file system as it
    // is closed (it takes it for a file being replaced), on this
    // thread; only a file that holds more than is kept is cut.
    downloadFd = ::open(request.downloadFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (downloadFd < 0) return false;
    struct stat file {};
    if (::fstat(downloadFd, &file) != 0) return false;
    if (file.st_size != request.downloadOffset && ::ftruncate(downloadFd, request.downloadOffset) != 0) return false;
    return ::lseek(downloadFd, 0, SEEK_END) == request.downloadOffset;
}

void Transfer::reportProgress() {
    receivedUnreported = false;
    client->transferProgress(sent, received);
}

void Transfer::reportReceived() {
    if (receivedUnreported) reportProgress();
}

void Transfer::noteReceived(size_t length) {
    received += static_cast<int64_t>(length);
    if (receivedUnreported) return;
    receivedUnreported = true;
    reportAfterThisPass(id);
}

bool Transfer::deliver(const uint8_t* bytes, size_t length) {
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
        noteReceived(length);
        return true;
    }
    const bool more = client->transferReceivedBody(bytes, length);
    noteReceived(length);
    if (!more) backpressured = true;
    return more;
}

bool Transfer::receive(const uint8_t* bytes, size_t length) {
    const auto sink = [this](const uint8_t* piece, size_t size) WT_REQUIRES(workerThread) { return deliver(piece, size); };
    if (!decoder) {
        sink(bytes, length);
    } else if (decoder->decode({bytes, length}, sink) == ContentDecoder::Status::Failed) {
        decodingFailed = true;
    }
    return !decodingFailed && !fileWriteFailed && !downloadTooLarge;
}

bool Transfer::drainDecoder(bool force) {
    if (!decoder || !decoder->hasPending()) return true;
    const auto sink = [this, force](const uint8_t* piece, size_t size) WT_REQUIRES(workerThread) { return deliver(piece, size) || force; };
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

bool Transfer::headEnded() {
    headDelivered = true;
    if (downloadFd >= 0 && request.downloadOffset > 0 && head.status() != 206) {
        // The server sends the whole body again: start the file over.
        if (::ftruncate(downloadFd, 0) != 0 || ::lseek(downloadFd, 0, SEEK_SET) != 0) {
            fileWriteFailed = true;
            return false;
        }
    }
    if (downloadFd >= 0 && request.downloadOffset > 0 && head.status() == 206 &&
        contentRangeStart(head.fields()) != request.downloadOffset) {
        // A part that does not continue the file would be appended at
        // the wrong place: the download starts over instead.
        rangeMismatch = true;
        return false;
    }
    if (const auto encoding = request.decodeContent ? head.fields().find("Content-Encoding") : std::nullopt) {
        if (const auto coding = ContentDecoder::codingFor(*encoding)) decoder = std::make_unique<ContentDecoder>(*coding);
    }
    TransferHead final;
    final.status = head.status();
    final.headers = head.takeFields();
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    // The URL as asked is the head's as a rule: it moves there, a block made
    // and freed on the caller's thread, where a copy would be made here and
    // freed there. The library's word differs only where it wrote the URL
    // otherwise.
    if (!effective || request.url == effective) {
        final.url = std::move(request.url);
    } else {
        final.url = effective;
    }
    client->transferReceivedHead(std::move(final));
    return true;
}

size_t Transfer::onHeader(char* buffer, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const size_t length = size * count;
    transfer->touch();
    if (transfer->headDelivered) return length; // trailers
    transfer->answerStarted = true;
    switch (transfer->head.add({buffer, length})) {
    case HeadLines::Step::More:
        return length;
    case HeadLines::Step::Ended:
        return transfer->headEnded() ? length : 0;
    case HeadLines::Step::Refused:
        transfer->headerOverflow = true;
        return 0; // aborts the exchange
    }
    return 0;
}

size_t Transfer::onBody(char* buffer, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const size_t length = size * count;
    transfer->touch();
    // A paused client has taken what it was given; these bytes wait in the
    // library until the pause ends.
    if (transfer->backpressured) return CURL_WRITEFUNC_PAUSE;
    return transfer->receive(reinterpret_cast<const uint8_t*>(buffer), length) ? length : 0;
}

size_t Transfer::onReadBody(char* buffer, size_t size, size_t count, void* context) {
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
int Transfer::onSeekBody(void* context, curl_off_t offset, int origin) {
    auto* transfer = static_cast<Transfer*>(context);
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    if (!transfer->bodyOpened) return CURL_SEEKFUNC_OK;
    // Body bytes went out: a request that is not idempotent may have been
    // carried out (onSendStarting refuses its next send too).
    if (!isIdempotentMethod(transfer->request.method)) {
        transfer->answerLost = true;
        return CURL_SEEKFUNC_CANTSEEK;
    }
    if (transfer->request.body->rewind()) return CURL_SEEKFUNC_OK;
    transfer->bodyNotRewindable = true;
    return CURL_SEEKFUNC_CANTSEEK;
}

int Transfer::onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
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

bool Transfer::noteWhatWentOut() {
    // The library counts the head bytes it wrote for every send of this
    // exchange (its own sends again included), from the first byte the
    // network took; the count starts over when the handle is added again,
    // so it is kept here too. A body read for sending was preceded by its
    // head.
    long written = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &written);
    if (written > 0 || bodyOpened) requestWritten = true;
    return requestWritten;
}

int Transfer::onSendStarting(void* context, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(context);
    // The first send, or one after nothing of the request reached the
    // network (its connection was found closed before it was written).
    if (++transfer->sendsStarted == 1 || isIdempotentMethod(transfer->request.method) || !transfer->noteWhatWentOut()) {
        return CURL_PREREQFUNC_OK;
    }
    transfer->answerLost = true;
    return CURL_PREREQFUNC_ABORT;
}

bool Transfer::prepareResend(CURLcode code) {
    if ((code != CURLE_SEND_ERROR && code != CURLE_RECV_ERROR) || answerStarted || resent) return false;
    long connects = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    if (connects != 0) return false;
    resent = true;
    if (noteWhatWentOut() && !isIdempotentMethod(request.method)) {
        answerLost = true;
        return false;
    }
    if (bodyOpened && !request.body->rewind()) {
        bodyNotRewindable = true;
        return false;
    }
    setOwnOption(*this, CURLOPT_FRESH_CONNECT, 1L);
    touch();
    return true;
}

TransferOutcome Transfer::conclude(CURLcode code) {
    // Bytes the decoder kept through a pause belong to the body.
    if (code == CURLE_OK) drainDecoder(true);
    reportReceived();

    TransferOutcome outcome;
    outcome.curlCode = code;
    // The library's words on a failure (the system's error, its message)
    // are read once a failure is known: an exchange that went well needs
    // neither. Those below that say why in their own words keep them.
    bool ownWords = false;
    long tunnelStatus = 0;
    if (code != CURLE_OK) curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
    if (trustPending) {
        outcome.failure = TransferOutcome::Failure::TrustDecisionNeeded;
        outcome.serverChain = std::move(presentedChain);
        outcome.host = host;
    } else if (answerLost) {
        outcome.failure = TransferOutcome::Failure::AnswerLost;
        outcome.message = "the connection closed before any answer to a request that is not sent twice";
        ownWords = true;
    } else if (bodyNotRewindable) {
        outcome.failure = TransferOutcome::Failure::BodyNotRewindable;
        outcome.message = "the connection closed before any answer, and the request body cannot be sent again";
        ownWords = true;
    } else if (bodyFailed) {
        outcome.failure = TransferOutcome::Failure::BodyStream;
        outcome.message = request.body->error();
        ownWords = true;
    } else if (rangeMismatch) {
        outcome.failure = TransferOutcome::Failure::RangeMismatch;
    } else if (decodingFailed || (code == CURLE_OK && decoder && !decoder->isComplete())) {
        outcome.failure = TransferOutcome::Failure::ContentDecoding;
        outcome.message = "the compressed body is corrupt or cut short";
        ownWords = true;
    } else if (downloadTooLarge) {
        outcome.failure = TransferOutcome::Failure::DownloadTooLarge;
    } else if (fileWriteFailed) {
        outcome.failure = TransferOutcome::Failure::FileWrite;
    } else if (code != CURLE_OK && tunnelStatus != 0 && tunnelStatus / 100 != 2) {
        outcome.failure = TransferOutcome::Failure::TunnelRefused;
        outcome.message = "the proxy refused the tunnel to the server (status " + std::to_string(tunnelStatus) + ")";
        ownWords = true;
    } else if (code == CURLE_OK && !headDelivered) {
        outcome.failure = TransferOutcome::Failure::Transport;
        outcome.curlCode = CURLE_WEIRD_SERVER_REPLY;
    } else if (code != CURLE_OK || headerOverflow) {
        outcome.failure = TransferOutcome::Failure::Transport;
        if (headerOverflow) outcome.curlCode = CURLE_WEIRD_SERVER_REPLY;
    }
    if (downloadFd >= 0 && ::close(downloadFd) != 0 && outcome.failure == TransferOutcome::Failure::None) {
        outcome.failure = TransferOutcome::Failure::FileWrite;
    }
    downloadFd = -1;
    if (outcome.failure != TransferOutcome::Failure::None) {
        long osErrno = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
        outcome.osErrno = static_cast<int>(osErrno);
        if (!ownWords) outcome.message = kept && kept->errorBuffer[0] ? kept->errorBuffer : curl_easy_strerror(code);
    }
    return outcome;
}

} // namespace platform::http_detail
