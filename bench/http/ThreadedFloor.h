#pragma once
// The yardstick the URL session is held to when several requests are out:
// the least a design with one owner of every socket can do. A bare libcurl
// multi loop runs on a transfer thread of its own; the caller posts each
// request to it (a list under a lock, then curl_multi_wakeup) and is told
// of each completion on its own thread (a list under a lock, then an
// eventfd it sleeps on in poll), where it starts the next request. Each
// request thus crosses threads twice, as the session's do, and nothing
// else is done: no request object, no response object, no delegate, no
// cache, no task bookkeeping. Easy handles are kept and reused, and a
// pass in which an exchange left the multi handle is followed at once by
// another while exchanges remain (a request waiting for a connection
// moves only in a later perform), as the session's transfer thread does.

#include <string>

namespace bench {

// `requests` GETs of `url`, `outstanding` of them out at every moment, at
// most `connectionsPerHost` connections to the host. True when every one
// was answered 200 and the bodies came to `bodyBytes` each.
bool threadedFloorRun(const std::string& url, int outstanding, int requests, long connectionsPerHost,
    size_t bodyBytes);

} // namespace bench
