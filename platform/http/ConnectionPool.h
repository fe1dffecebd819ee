#pragma once
// The connections (and cookies and resolved names) one URL session keeps,
// as a libcurl share its exchanges' handles join; sessions never share them.
// Made on any thread, then used and destroyed on the worker alone (the share
// has no lock callbacks): TransferEngine::makePool posts the destruction
// there, and the last exchange using the pool has left it by then. Debug
// builds abort a destruction on any other thread.
//
// The pool also keeps its exchanges' turns for connections, per origin
// (OriginTurns): the worker lets at most kConnectionsPerOrigin exchanges of
// one origin into its multi handle, and keeps the others waiting, out of
// the library, until one of them leaves. The library would hold them in a
// queue of its own, and take each up again, to find no connection free, on
// every exchange's move (its proxy look-up and URL reads each time): with
// many requests to one host that cost each request more than its own work.
// Internal to platform/http.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace platform::http_detail {

// The exchanges of one origin (scheme, host and port) in the worker's multi
// handle, and those waiting for a place among them in the order they
// started. The worker's alone.
struct OriginTurns {
    size_t inMulti = 0;
    std::deque<uint64_t> waiting; // transfer ids
};

class ConnectionPool {
public:
    // The library's own limit is the same (TransferEngine.cpp): it still
    // holds back an exchange of another origin that dials the same host (a
    // connect-to entry, a proxy), which the turns do not count together.
    static constexpr size_t kConnectionsPerOrigin = 6;

    ConnectionPool();
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    CURLSH* share() const { return share_; }

    // The origin's turns (the worker's alone). The reference stays good
    // while the origin has exchanges in the multi handle or waiting: only
    // an origin with none is forgotten, once the pool has many such.
    OriginTurns& turnsFor(const std::string& origin);

private:
    // Origins kept with nothing in them, at most: a session that reaches many
    // hosts keeps a bounded table.
    static constexpr size_t kIdleOrigins = 32;

    CURLSH* share_;
    std::unordered_map<std::string, OriginTurns> turns_;
};

} // namespace platform::http_detail
