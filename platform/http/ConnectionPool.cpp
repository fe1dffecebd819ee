#include "platform/http/ConnectionPool.h"

namespace platform::http_detail {

ConnectionPool::ConnectionPool() : share_(curl_share_init()) {
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

ConnectionPool::~ConnectionPool() { curl_share_cleanup(share_); }

} // namespace platform::http_detail
