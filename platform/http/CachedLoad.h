#pragma once
// The URL cache's part in one data task. When the task starts, its cache
// policy decides: answer from the kept response (response, data and
// completion reach the delegate as for a load), fail without loading, load
// with the kept response's validators (a 304 then answers from the kept
// body, with the refreshed header fields), or simply load. After a complete,
// successful load the response is kept, when HTTP allows it and the delegate
// agrees. Internal to platform/http.

#include "platform/foundation/Mutex.h"
#include "platform/http/URLCache.h"
#include "platform/http/URLSession.h"

#include <memory>
#include <mutex>
#include <optional>

namespace platform::http_detail {

class CachedLoad {
public:
    using SessionPtr = std::shared_ptr<URLSession>;
    using TaskPtr = std::shared_ptr<URLSessionTask>;

    // When a task starts. True when the cache took it over (answered it, or
    // failed it because nothing is kept and loading is not allowed).
    static bool start(const SessionPtr& session, const TaskPtr& task);
    // The task's cached load; null when its session uses no cache.
    static std::shared_ptr<CachedLoad> of(const TaskPtr& task);

    // The final (not redirecting) response head of an exchange, on the
    // worker. A 304 to the cache's own revalidation is replaced by the kept
    // response with refreshed fields, and the kept body is returned for delivery.
    std::optional<Data> responseArrived(const TaskPtr& task, std::shared_ptr<const HTTPURLResponse>& response);
    // Body bytes of that response, kept while they fit the cache.
    void bodyArrived(const uint8_t* bytes, size_t length);
    // On the delegate queue after the last data, before the completion of a
    // task that succeeded.
    void completed(const SessionPtr& session, const TaskPtr& task, URLSessionDelegate* delegate) WT_EXCLUDES(mutex_);

    CachedLoad(std::shared_ptr<URLCache> cache, URLRequest request, double requestDate, int64_t maxBodyBytes)
        : cache_(std::move(cache)), request_(std::move(request)), requestDate_(requestDate), maxBodyBytes_(maxBodyBytes) {}

private:
    static void answer(const SessionPtr& session, const TaskPtr& task, std::shared_ptr<const CachedURLResponse> cached);

    const std::shared_ptr<URLCache> cache_;
    // The task's request with the session's extra fields: the key of lookups
    // and of the kept response.
    const URLRequest request_;
    const double requestDate_;
    const int64_t maxBodyBytes_;

    platform::Mutex mutex_;
    bool answeredFromCache_ WT_GUARDED_BY(mutex_) = false;
    std::shared_ptr<const CachedURLResponse> revalidating_ WT_GUARDED_BY(mutex_);
    std::shared_ptr<const HTTPURLResponse> response_ WT_GUARDED_BY(mutex_); // the last final response head
    double responseDate_ WT_GUARDED_BY(mutex_) = 0;
    bool notModified_ WT_GUARDED_BY(mutex_) = false;
    bool recording_ WT_GUARDED_BY(mutex_) = false;
    Data body_ WT_GUARDED_BY(mutex_);
};

} // namespace platform::http_detail
