#pragma once
// An exchange's options from its request: the handle it takes from the pool
// and everything on it that is the exchange's own (URL, pool, callbacks'
// data, time limits, header lines, method and body, download file). What is
// the same for every exchange is on the handle already (EasyHandlePool).
// Runs on the worker, which owns the transfer by then.
// Internal to platform/http.

#include "platform/http/WorkerThread.h"

namespace platform::http_detail {

class EasyHandlePool;
struct Transfer;

// False when the exchange cannot start (its download file cannot be made
// ready); the transfer's handle is to go back to the pool then.
bool configureExchange(Transfer& transfer, EasyHandlePool& handles) WT_REQUIRES(workerThread);

} // namespace platform::http_detail
