#pragma once
// The worker's easy handles, kept for the next exchanges (out of any multi
// handle and share): making one costs more than a small request's own work
// on the worker.
//
// The rule of options: every handle carries the options that are the same
// for every exchange from its making on (applied once, here); an exchange
// sets those that differ from one exchange to the next on every use
// (configureExchange), and those that only some exchanges set (a method, a
// body, a limit) through setOwnOption, which has the handle reset and set up
// again once the exchange is over: resetting every handle cost a small
// request as much as its own headers. A handle that has had its cookie
// engine on keeps it through a reset, so handles with and without cookies
// are kept apart.
//
// Every member is the worker thread's alone (WorkerThread.h); the pool is
// destroyed with the worker, or on the thread that made it when never used.
// Internal to platform/http.

#include "platform/http/Transfer.h"

#include <curl/curl.h>

#include <cstddef>
#include <vector>

namespace platform::http_detail {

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

    // A handle with the common options set; null when none can be made.
    CURL* take(bool cookies) WT_REQUIRES(workerThread);
    // Takes the transfer's handle back, out of the multi handle by now.
    void recycle(Transfer& transfer) WT_REQUIRES(workerThread);

private:
    static void applyCommonOptions(CURL* easy);

    // As many as a screen keeps in flight at once: with fewer, a burst of
    // exchanges ending in the worker's passes before the caller starts the
    // next ones had handles closed and made again (half the requests at 64
    // outstanding). An idle handle holds a few tens of KiB (its state and
    // its receive buffer): at most a few MiB for the whole pool.
    static constexpr size_t kIdleHandles = 64;
    std::vector<CURL*> idle_[2] WT_GUARDED_BY(workerThread); // without, with cookies
};

} // namespace platform::http_detail
