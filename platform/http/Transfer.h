#pragma once
// One exchange on the worker: its request, the handle it runs on, what has
// come of its answer so far, and the libcurl callbacks that feed it.
//
// TransferEngine::start makes a Transfer on the caller's thread, with what
// never changes after, and hands it to the worker in a command; every other
// member is the worker's alone (WorkerThread.h). libcurl calls the callbacks
// below inside the worker's calls, with the Transfer as their data, so they
// too run on the worker only. Every call to the client is made there
// (TransferClient).
//
// Invariants: kept (and easy, its handle) is the Transfer's from configuring
// until it is recycled (EasyHandlePool::recycle), and in the worker's multi
// handle only while the worker lists the Transfer as running; downloadFd and
// connectToList are the Transfer's own and go with it; headDelivered turns
// true once, with the final head handed to the client.
// Internal to platform/http.

#include "platform/http/ContentDecoder.h"
#include "platform/http/Deadlines.h"
#include "platform/http/HeadLines.h"
#include "platform/http/TransferEngine.h"
#include "platform/http/WorkerThread.h"

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::http_detail {

struct KeptHandle;
struct OriginTurns;

// The worker reports the received bytes of these transfers once its pass
// over the sockets is over (TransferEngine.cpp): one report per transfer
// and pass, without a look over every transfer in flight.
void reportAfterThisPass(Transport::TransferId id) WT_REQUIRES(workerThread);
// When the worker's pass in progress began (realMonotonicNanos), read once
// per pass: the clock read on every callback of an exchange (each line of
// a response head) cost more than the rest of the bookkeeping of a line.
int64_t thisPassBegan() WT_REQUIRES(workerThread);
struct Transfer;
// Notes that the exchange moved in the pass in progress. It counts from the
// pass's start until the pass ends, then from its end: a pass may last
// (a body read that blocks, a download written to a slow disk), and an
// exchange that moved late in a long pass has not been idle since its start.
void noteProgress(Transfer& transfer) WT_REQUIRES(workerThread);
// The worker's passes begun (the one in progress is the last): kept where
// every callback can compare without a call, since one that moved in the
// pass in progress needs no second note (each line of a head is a callback).
extern uint64_t workerPassesBegun WT_GUARDED_BY(workerThread);

struct Transfer {
    // Given at the making, on the caller's thread, and never changed; but
    // the request's URL, which the final head takes once it has gone out
    // as asked (headEnded): nothing reads it after that.
    const TransferEngine::TransferId id;
    TransferRequest request;
    const std::shared_ptr<TransferClient> client;
    const std::shared_ptr<ConnectionPool> pool;

    // Every member below is the worker's alone.
    // The pool's handle the exchange runs on (EasyHandlePool.h), and its
    // library handle.
    std::unique_ptr<KeptHandle> kept WT_GUARDED_BY(workerThread);
    CURL* easy WT_GUARDED_BY(workerThread) = nullptr;
    curl_slist* connectToList WT_GUARDED_BY(workerThread) = nullptr;
    std::string host WT_GUARDED_BY(workerThread);
    // The origin's turns for connections in the pool (ConnectionPool.h),
    // and where the exchange stands in them: in the worker's multi handle
    // (with a handle), waiting for a place there (without one), or out.
    enum class Place { Out, Waiting, InMulti };
    OriginTurns* turns WT_GUARDED_BY(workerThread) = nullptr;
    Place place WT_GUARDED_BY(workerThread) = Place::Out;
    // The URL's origin, when the request came without it.
    std::string examinedOrigin WT_GUARDED_BY(workerThread);
    // When the worker took the exchange up (realMonotonicNanos).
    int64_t startedAt WT_GUARDED_BY(workerThread) = 0;

    // The head being read; the final one goes to the client once it ends.
    HeadLines head WT_GUARDED_BY(workerThread);
    bool headDelivered WT_GUARDED_BY(workerThread) = false;
    bool headerOverflow WT_GUARDED_BY(workerThread) = false;
    bool rangeMismatch WT_GUARDED_BY(workerThread) = false;

    // Undoes the response's Content-Encoding; null for a body sent as it is.
    std::unique_ptr<ContentDecoder> decoder WT_GUARDED_BY(workerThread);
    bool decodingFailed WT_GUARDED_BY(workerThread) = false;

    int downloadFd WT_GUARDED_BY(workerThread) = -1;
    bool fileWriteFailed WT_GUARDED_BY(workerThread) = false;
    bool downloadTooLarge WT_GUARDED_BY(workerThread) = false;
    bool bodyOpened WT_GUARDED_BY(workerThread) = false;
    bool bodyFailed WT_GUARDED_BY(workerThread) = false;
    // The request had to go out again and its body could not start over.
    bool bodyNotRewindable WT_GUARDED_BY(workerThread) = false;
    // The request had to go out again, and it is not idempotent and has gone out in part or whole.
    bool answerLost WT_GUARDED_BY(workerThread) = false;
    // Something of an answer (a status line) has come.
    bool answerStarted WT_GUARDED_BY(workerThread) = false;
    // Sent once more on a new connection after its kept one broke.
    bool resent WT_GUARDED_BY(workerThread) = false;
    // Times the request has been about to go out (the library's own sends
    // again included), and whether bytes of it reached the network on an
    // earlier one: what decides whether a request that is not idempotent
    // may go out again.
    int sendsStarted WT_GUARDED_BY(workerThread) = 0;
    bool requestWritten WT_GUARDED_BY(workerThread) = false;
    // The exchange set an option of its own beyond those every exchange
    // sets (setOwnOption): its handle is reset before it is used again. A
    // pause is not such a setting: libcurl starts every exchange unpaused.
    bool handleNeedsReset WT_GUARDED_BY(workerThread) = false;

    // The chain of a new connection that waits for the task's decision.
    bool trustPending WT_GUARDED_BY(workerThread) = false;
    std::vector<Bytes> presentedChain WT_GUARDED_BY(workerThread);

    int64_t sent WT_GUARDED_BY(workerThread) = 0;
    int64_t received WT_GUARDED_BY(workerThread) = 0;
    bool receivedUnreported WT_GUARDED_BY(workerThread) = false;
    int64_t lastActivity WT_GUARDED_BY(workerThread) = 0;
    // The worker's pass in which it last moved (noteProgress).
    uint64_t progressPass WT_GUARDED_BY(workerThread) = 0;
    bool suspended WT_GUARDED_BY(workerThread) = false;
    bool backpressured WT_GUARDED_BY(workerThread) = false;

    Transfer(TransferEngine::TransferId id, TransferRequest&& request, std::shared_ptr<TransferClient> client,
             std::shared_ptr<ConnectionPool> pool);
    // A transfer is made on a caller's thread and destroyed on the worker:
    // its memory is kept for the next one (SpareBlocks.h), at most as many
    // blocks as the worker keeps handles.
    static void* operator new(size_t size);
    static void operator delete(void* memory, size_t size) noexcept;
    static constexpr size_t kSpareBlocks = 64;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer();

    void touch() WT_REQUIRES(workerThread) {
        if (progressPass != workerPassesBegun) noteProgress(*this);
    }
    const std::string& origin() const WT_REQUIRES(workerThread) { return request.origin.empty() ? examinedOrigin : request.origin; }
    // The seconds left of the whole exchange's limit (0: none), of which
    // the wait for a connection took its part: never none for a limit run
    // out, the library ends the exchange at once then.
    double resourceSecondsLeft() const WT_REQUIRES(workerThread);
    // Whether the idle time-out runs: not while the task or its client holds the exchange.
    bool idleWatched() const WT_REQUIRES(workerThread) { return !suspended && !backpressured; }
    // When the exchange times out for want of progress (realMonotonicNanos).
    int64_t idleDeadline() const WT_REQUIRES(workerThread) { return deadlineAfter(lastActivity, request.idleTimeout); }
    // When the whole exchange's limit ends (the clock's end for none).
    int64_t resourceDeadline() const WT_REQUIRES(workerThread);
    // When the worker ends the exchange for a time-out of its own: for want
    // of progress while watched, and at its whole limit's end wherever it
    // stands; the clock's end for neither. The library counts the whole
    // limit too once it has the exchange, but anew when it sends the
    // request again by itself on a new connection (its kept one found
    // closed unanswered): only the worker's count spans every send.
    int64_t dueAt() const WT_REQUIRES(workerThread);
    // Pauses or resumes the handle as the task (suspended) and the client
    // (backpressured) want it.
    void applyPause() WT_REQUIRES(workerThread);
    // Opens the request's download file, keeping the part a continued
    // download keeps; false when it cannot be made ready.
    bool openDownloadFile() WT_REQUIRES(workerThread);

    // Body bytes are told once per pass of the worker, not per piece the
    // library hands over (16 KB each): one report, and one delegate event,
    // for all that a pass read.
    void reportReceived() WT_REQUIRES(workerThread);
    // Whatever the decoder still holds, handed on when a pause ends; true
    // when nothing is left. Forced: handed on even past a client's pause.
    bool drainDecoder(bool force) WT_REQUIRES(workerThread);

    // A request whose kept connection broke before any answer (reset where
    // the transport looks for a close, which it answers by itself) goes out
    // once more, on a new connection and with its body from the start, when
    // it is idempotent or none of its body went out. True when it is ready
    // to go again (the worker adds the handle back).
    bool prepareResend(CURLcode code) WT_REQUIRES(workerThread);
    // How the exchange ended, once libcurl is done with it: what the decoder
    // kept is handed on, the last progress told, the download file closed.
    TransferOutcome conclude(CURLcode code) WT_REQUIRES(workerThread);

    // libcurl's callbacks; their data is the Transfer.
    static size_t onHeader(char* buffer, size_t size, size_t count, void* context) WT_REQUIRES(workerThread);
    static size_t onBody(char* buffer, size_t size, size_t count, void* context) WT_REQUIRES(workerThread);
    static size_t onReadBody(char* buffer, size_t size, size_t count, void* context) WT_REQUIRES(workerThread);
    static int onSeekBody(void* context, curl_off_t offset, int origin) WT_REQUIRES(workerThread);
    static int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) WT_REQUIRES(workerThread);
    // Called before each send of the request, on a new or a kept connection;
    // refuses a second send of a request that is not idempotent once any of
    // it was written.
    static int onSendStarting(void* context, char*, char*, int, int) WT_REQUIRES(workerThread);

private:
    // Notes whether bytes of the request went out so far: the head bytes the
    // library wrote (its count of this exchange's requests) or any of the
    // body read for sending. True once they did.
    bool noteWhatWentOut() WT_REQUIRES(workerThread);
    // What the download file holds: the kept part of a continued download
    // (unless the server sends the whole body again), then what came.
    int64_t fileBytes() const WT_REQUIRES(workerThread) { return (head.status() == 206 ? request.downloadOffset : 0) + received; }
    void reportProgress() WT_REQUIRES(workerThread);
    // Counts body bytes taken; the first since the last report asks the
    // worker for one.
    void noteReceived(size_t length) WT_REQUIRES(workerThread);
    // Hands decoded bytes on: to the file, or to the client (which takes them
    // all and may ask for a pause). False to stop decoding for now.
    bool deliver(const uint8_t* bytes, size_t length) WT_REQUIRES(workerThread);
    // Decodes (or passes on) a piece of the body; false aborts the exchange.
    bool receive(const uint8_t* bytes, size_t length) WT_REQUIRES(workerThread);
    // A final head has ended: it goes to the client. False aborts the exchange.
    bool headEnded() WT_REQUIRES(workerThread);
};

} // namespace platform::http_detail
