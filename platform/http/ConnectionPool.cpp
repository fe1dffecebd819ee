#include "platform/http/ConnectionPool.h"

#include "platform/foundation/ThreadCheckAbort.h"
#include "platform/http/WorkerThread.h"

#include <iterator>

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

OriginTurns& ConnectionPool::turnsFor(const std::string& origin) {
    if (auto found = turns_.find(origin); found != turns_.end()) return found->second;
    if (turns_.size() >= kIdleOrigins) {
        std::erase_if(turns_, [](const auto& entry) { return entry.second.inMulti == 0 && entry.second.waiting.empty(); });
    }
    return turns_[origin];
}

} // namespace platform::http_detail
