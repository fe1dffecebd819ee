#pragma once
// The worker's easy handles, kept for the next exchanges (out of any multi
// handle): making one costs more than a small request's own work on the
// worker, and so does setting every option again on every exchange.
//
// The rule of options: every handle carries the options that are the same
// for every exchange from its making on (applied once, here), and its
// callbacks' data is its own record (KeptHandle), which names the exchange
// it runs. Options that differ from one exchange to the next are set only
// where they differ from what the handle carries: the record keeps what it
// set last (the pool's share, the time limits, the header lines), and the
// next exchange compares. Options that only some exchanges set (a method, a
// body, a limit, where to connect) go through setOwnOption, which has the
// handle reset and set up again once the exchange is over, and the record
// forgets what it carried. A handle that has had its cookie engine on keeps
// it through a reset, so handles with and without cookies are kept apart.
//
// Every member is the worker thread's alone (WorkerThread.h); the pool is
// destroyed with the worker, or on the thread that made it when never used.
// Internal to platform/http.

#include "platform/http/Transfer.h"

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform::http_detail {

// A kept handle and what it carries from one exchange to the next.
struct KeptHandle {
    explicit KeptHandle(bool cookies);
    ~KeptHandle();
    KeptHandle(const KeptHandle&) = delete;
    KeptHandle& operator=(const KeptHandle&) = delete;
    // Sets the options every exchange shares; again after a reset.
    void applyCommonOptions();
    // After a reset: the handle carries nothing of an exchange any more.
    void forgetExchangeOptions();

    CURL* const easy;
    const bool cookies;
    // The exchange the handle runs, while it runs one: the callbacks' target.
    Transfer* transfer = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // What the handle carries now, as the last exchange set it (unknown: -1).
    CURLSH* share = nullptr;
    long connectTimeoutMillis = -1;
    long timeoutMillis = -1;
    // The header lines as given to the library, each ended by '\0', and
    // the list made of them.
    std::string headerLines;
    curl_slist* headerList = nullptr;
    // Where an exchange writes its lines to compare them with those: the
    // memory stays for the next exchange.
    std::string nextHeaderLines;
};

// An option that only some exchanges set: the handle is reset once the
// exchange is over, so that no later exchange on it inherits the option.
template <typename Value>
void setOwnOption(Transfer& transfer, CURLoption option, Value value) WT_REQUIRES(workerThread) {
    curl_easy_setopt(transfer.easy, option, value);
    transfer.handleNeedsReset = true;
}

class EasyHandlePool {
public:
    EasyHandlePool() = default;
    ~EasyHandlePool();
    EasyHandlePool(const EasyHandlePool&) = delete;
    EasyHandlePool& operator=(const EasyHandlePool&) = delete;

    // Gives the transfer a handle with the common options set, its
    // callbacks aimed at the transfer; false when none can be made.
    bool lend(Transfer& transfer) WT_REQUIRES(workerThread);
    // Takes the transfer's handle back, out of the multi handle by now.
    void recycle(Transfer& transfer) WT_REQUIRES(workerThread);
    // A connection pool's share is about to be cleaned up: no kept handle
    // may still name it (a share in use is not cleaned up at all).
    void forgetShare(CURLSH* share) WT_REQUIRES(workerThread);

private:
    // As many as a screen keeps in flight at once: with fewer, a burst of
    // exchanges ending in the worker's passes before the caller starts the
    // next ones had handles closed and made again (half the requests at 64
    // outstanding). An idle handle holds a few tens of KiB (its state and
    // its receive buffer): at most a few MiB for the whole pool.
    static constexpr size_t kIdleHandles = 64;
    std::vector<std::unique_ptr<KeptHandle>> idle_[2] WT_GUARDED_BY(workerThread); // without, with cookies
};

} // namespace platform::http_detail
