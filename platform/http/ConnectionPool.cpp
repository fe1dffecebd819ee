#include "platform/http/ConnectionPool.h"

#include "platform/foundation/ThreadCheckAbort.h"
#include "platform/http/WorkerThread.h"

namespace platform::http_detail {

ConnectionPool::ConnectionPool() : share_(curl_share_init()) {
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

ConnectionPool::~ConnectionPool() {
#if WT_SEQUENCE_CHECKS
    // The share has no lock callbacks: the worker's handles use it unlocked,
    // and its cleanup closes the connections they may be using.
    if (!onWorkerThread()) abortThreadCheck("ConnectionPool", "~ConnectionPool", "belongs to", "the HTTP worker");
#endif
    curl_share_cleanup(share_);
}

} // namespace platform::http_detail
