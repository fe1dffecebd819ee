#pragma once
// The connections (and cookies and resolved names) one URL session keeps,
// as a libcurl share its exchanges' handles join; sessions never share them.
// Made on any thread, then used and destroyed on the worker alone (the share
// has no lock callbacks): TransferEngine::makePool posts the destruction
// there, and the last exchange using the pool has left it by then. Debug
// builds abort a destruction on any other thread.
// Internal to platform/http.

#include <curl/curl.h>

namespace platform::http_detail {

class ConnectionPool {
public:
    ConnectionPool();
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    CURLSH* share() const { return share_; }

private:
    CURLSH* share_;
};

} // namespace platform::http_detail
