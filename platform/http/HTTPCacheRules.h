#pragma once
// HTTP's caching rules as a private cache applies them: which responses may
// be kept, how long a kept one stays fresh, how it is revalidated.
// Internal to platform/http.

#include "platform/http/CachedURLResponse.h"
#include "platform/http/URLRequest.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform::http_detail {

// The Cache-Control directives the cache acts on ("Pragma: no-cache" counts
// as no-cache when there is no Cache-Control field).
struct CacheDirectives {
    bool noStore = false;
    bool noCache = false;
    // Malformed values count as 0 (stale at once).
    std::optional<int64_t> maxAge;
};
CacheDirectives cacheDirectives(const HTTPHeaders& headers);

// An HTTP date in any of its three forms, as seconds since 1970.
std::optional<double> parseHTTPDate(const std::string& text);

// Whether a response to the request may be kept: a 200 answer to a GET whose
// request and response allow storing, and not a partial load.
bool isStorable(const URLRequest& request, const HTTPURLResponse& response);

// Seconds the response stays fresh: max-age, else Expires less Date, else a
// tenth of the time since Last-Modified (a day at most), else 0.
double freshnessLifetime(const CachedURLResponse& cached);
// Seconds since the origin produced the response, at the given time.
double currentAge(const CachedURLResponse& cached, double now);
// Whether the kept response may answer the request without asking the origin.
bool isFresh(const CachedURLResponse& cached, const URLRequest& request, double now);

// If-None-Match and If-Modified-Since from the kept response's validators;
// nothing when it has neither.
std::optional<HTTPHeaders> conditionalHeaders(const CachedURLResponse& cached);
// The kept response with the header fields of a 304 answer laid over it
// (those describing the body excepted).
HTTPURLResponse refreshedResponse(const CachedURLResponse& cached, const HTTPURLResponse& notModified);

} // namespace platform::http_detail
