#pragma once
// The HTTP worker thread as a capability of the lock analysis
// (platform/foundation/ThreadSafety.h). What only the worker may touch is
// WT_GUARDED_BY(workerThread), what runs only there WT_REQUIRES(workerThread):
// the worker's pass, the commands posted to it (lambdas so marked) and
// libcurl's callbacks, which it calls inside the worker's calls. Code on any
// other thread that reaches for the worker's state then fails to build under
// the analysis, instead of racing it. Nothing is locked: the capability is a
// name for the analysis and costs nothing at run time (a ThreadRole).
// Internal to platform/http.

#include "platform/foundation/ThreadSafety.h"

namespace platform::http_detail {

// The platform's thread role: its runsHere() is said once, where the worker
// thread starts, which then holds the capability for its whole life.
using WorkerThread = platform::ThreadRole;

// True on the worker thread alone: for the run-time checks of what the
// analysis cannot see (a destructor reached through a shared pointer).
bool onWorkerThread();

inline constexpr WorkerThread workerThread;

} // namespace platform::http_detail
