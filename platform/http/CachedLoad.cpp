/*
 * Decides whether a data task is served from the URL cache, and keeps what a load brings back.
 * start() hangs a CachedLoad on the task's runtime, then answers, fails the task or lets it load.
 * During a load responseArrived() notes the head and whether to record, bodyArrived() collects the
 * pieces, and completed() offers the result to the delegate and stores it. The state these steps
 * share is guarded by mutex_, since they run on different threads.
 */
#include "platform/http/CachedLoad.h"

#include "platform/foundation/Clock.h"
#include "platform/http/AnswerOnce.h"
#include "platform/http/HTTPCacheRules.h"
#include "platform/http/TaskDriver.h"
#include "platform/http/URLError.h"

#include <algorithm>

namespace platform::http_detail {

namespace {

// The cache policy in force: the request's own, unless it leaves it to the protocol and the session says otherwise.
URLRequestCachePolicy policyOf(const URLRequest& request, const URLSessionConfiguration& configuration) {
    return request.cachePolicy() == URLRequestCachePolicy::UseProtocolCachePolicy ? configuration.requestCachePolicy()
                                                                                  : request.cachePolicy();
}

// Methods after whose success a kept GET response for the URL is out of date.
bool changesResource(const std::string& method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS" && method != "TRACE";
}

// The caller asks a question of its own (a range, a condition): its answer is the caller's business.
bool asksItsOwnQuestion(const URLRequest& request) {
    for (const char* field : {"Range", "If-Range", "If-None-Match", "If-Modified-Since", "If-Match", "If-Unmodified-Since"}) {
        if (request.valueForHTTPHeaderField(field)) return true;
    }
    return false;
}

// Changes the current request only. The cache key was built from the original one, so it stays
// without these fields.
void addFields(const std::shared_ptr<URLSessionTask>& task, const HTTPHeaders& fields) {
    URLRequest current = task->currentRequest();
    for (const auto& [name, value] : fields.fields()) current.setValue(value, name);
    TaskDriver::setCurrentRequest(task, std::move(current));
}

} // namespace

// The shared pointer keeps the load alive after the task's mutex is released.
std::shared_ptr<CachedLoad> CachedLoad::of(const TaskPtr& task) {
    platform::MutexLock lock(TaskDriver::mutex(task));
    return TaskDriver::runtime(task).cache;
}

bool CachedLoad::start(const SessionPtr& session, const TaskPtr& task) {
    const URLSessionConfiguration& configuration = session->configuration();
    if (task->kind() != URLSessionTaskKind::Data || !configuration.usesURLCache()) return false;
    auto cache = configuration.urlCache();
    if (!cache) return false;

    URLRequest request = task->originalRequest();
    request.setHTTPBody(std::nullopt); // the cache never looks at bodies: not worth holding
    request.setHTTPBodyStream(nullptr);
    // A field the request sets itself wins over the session's.
    for (const auto& [name, value] : configuration.httpAdditionalHeaders().fields()) {
        if (!request.valueForHTTPHeaderField(name)) request.setValue(value, name);
    }
    // The larger of a tenth of the memory and a twentieth of the disk capacity: 4,000,000 and
    // 20,000,000 bytes give max(400,000, 1,000,000) = 1,000,000. When both are 0 the limit is 0,
    // and responseArrived() records nothing.
    const int64_t maxBody = std::max(cache->memoryCapacity() / 10, cache->diskCapacity() / 20);
    auto load = std::make_shared<CachedLoad>(cache, request, Clock::unixNow(), maxBody);
    {
        // Attached before the early returns below: a load that skips the look-up can still be
        // recorded, and a successful POST can still drop the kept response.
        platform::MutexLock lock(TaskDriver::mutex(task));
        TaskDriver::runtime(task).cache = load;
    }
    if (request.httpMethod() != "GET" || asksItsOwnQuestion(request) || cacheDirectives(request.allHTTPHeaderFields()).noStore) {
        return false;
    }

    const URLRequestCachePolicy policy = policyOf(request, configuration);
    switch (policy) {
    case URLRequestCachePolicy::ReloadIgnoringLocalCacheData: return false;
    case URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData:
        addFields(task, HTTPHeaders{{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}});
        return false;
    case URLRequestCachePolicy::UseProtocolCachePolicy:
    case URLRequestCachePolicy::ReturnCacheDataElseLoad:
    case URLRequestCachePolicy::ReturnCacheDataDontLoad: break;
    }

    auto cached = cache->cachedResponseForRequest(request);
    const int64_t bodyLimit = task->maximumResponseBodyBytes();
    // A kept body over the task's own limit counts as not kept; a limit of 0 or less sets no
    // bound.
    if (cached && bodyLimit > 0 && static_cast<int64_t>(cached->data().size()) > bodyLimit) cached.reset();
    // The two policies left here take a kept response whatever its age, so freshness is not looked
    // at.
    if (policy != URLRequestCachePolicy::UseProtocolCachePolicy) {
        if (cached) {
            answer(session, task, std::move(cached));
            return true;
        }
        if (policy == URLRequestCachePolicy::ReturnCacheDataElseLoad) return false;
        TaskDriver::finish(session, task, makeURLError(kURLErrorResourceUnavailable, request.url()));
        return true;
    }
    if (!cached) return false;
    if (isFresh(*cached, request, Clock::unixNow())) {
        answer(session, task, std::move(cached));
        return true;
    }
    // Stale, but it may still be good: the request becomes conditional, and revalidating_ tells
    // responseArrived() that a 304 answers the cache's question, not the caller's. Without
    // validators the task loads in full.
    if (const auto conditions = conditionalHeaders(*cached)) {
        {
            platform::MutexLock lock(load->mutex_);
            load->revalidating_ = cached;
        }
        addFields(task, *conditions);
    }
    return false;
}

void CachedLoad::answer(const SessionPtr& session, const TaskPtr& task, std::shared_ptr<const CachedURLResponse> cached) {
    if (const auto load = of(task)) {
        platform::MutexLock lock(load->mutex_);
        // Keeps completed() from storing again what came out of the cache.
        load->answeredFromCache_ = true;
    }
    auto response = std::make_shared<const HTTPURLResponse>(cached->response());
    const auto size = static_cast<int64_t>(cached->data().size());
    TaskDriver::setResponse(task, response);
    TaskDriver::setCounter(task, TaskCounter::BytesExpectedToReceive, size);
    TaskDriver::setCounter(task, TaskCounter::BytesReceived, size);
    TaskDriver::post(session, [session, task, cached, response](URLSessionDelegate* delegate) {
        if (task->state() == URLSessionTaskState::Canceling) return;
        // A second call of the completion would deliver the data and finish the task twice.
        auto completion = answerOnce([session, task, cached](URLSessionResponseDisposition disposition) {
            if (disposition != URLSessionResponseDisposition::Allow) {
                task->cancel();
                return;
            }
            // The data is posted before finish() is called; an empty body brings no data call at
            // all.
            if (!cached->data().empty()) {
                TaskDriver::post(session, [session, task, cached](URLSessionDelegate* delegate) {
                    if (delegate && task->state() != URLSessionTaskState::Canceling) delegate->didReceiveData(session, task, cached->data());
                });
            }
            TaskDriver::finish(session, task, nullptr);
        });
        // With no delegate, or one that returns false, the response is allowed. If the completion
        // was called already, this call does nothing.
        if (!delegate || !delegate->didReceiveResponse(session, task, *response, completion)) {
            completion(URLSessionResponseDisposition::Allow);
        }
    });
}

std::optional<Data> CachedLoad::responseArrived(const TaskPtr& task, std::shared_ptr<const HTTPURLResponse>& response) {
    // After a redirect the answer belongs to another URL than the key in request_, so it is
    // neither matched with the kept response nor recorded.
    const bool redirected = task->currentRequest().url() != task->originalRequest().url();
    platform::UniqueLock lock(mutex_);
    responseDate_ = Clock::unixNow();
    // Each final head starts the record afresh, so bytes of an earlier exchange cannot mix with
    // this one's.
    body_.clear();
    notModified_ = false;
    recording_ = false;
    if (revalidating_ && !redirected && response->statusCode() == 304) {
        // Replaces the caller's pointer as well, so the delegate does not see the bare 304.
        response = std::make_shared<const HTTPURLResponse>(refreshedResponse(*revalidating_, *response));
        response_ = response;
        notModified_ = true;
        Data body = revalidating_->data();
        lock.unlock();
        TaskDriver::setCounter(task, TaskCounter::BytesReceived, static_cast<int64_t>(body.size()));
        return body;
    }
    response_ = response;
    recording_ = !redirected && maxBodyBytes_ > 0 && isStorable(request_, *response);
    return std::nullopt;
}

void CachedLoad::bodyArrived(const uint8_t* bytes, size_t length) {
    platform::MutexLock lock(mutex_);
    if (!recording_) return;
    if (static_cast<int64_t>(body_.size() + length) > maxBodyBytes_) {
        recording_ = false; // too large to keep: not worth holding any longer
        // clear() would keep the capacity; the swap gives the memory back.
        Data().swap(body_);
        return;
    }
    body_.insert(body_.end(), bytes, bytes + length);
}

void CachedLoad::completed(const SessionPtr& session, const TaskPtr& task, URLSessionDelegate* delegate) {
    const auto response = task->response();
    std::optional<CachedURLResponse> proposed;
    {
        platform::MutexLock lock(mutex_);
        // Compared by pointer: the record is used only if the task still holds the very head that
        // responseArrived() noted.
        if (answeredFromCache_ || !response || response != response_) return;
        if (changesResource(request_.httpMethod())) {
            // A PUT answered with 204 drops the kept response; one answered with 404 or 500 leaves
            // it.
            if (response->statusCode() < 400) cache_->removeCachedResponseForRequest(request_);
            return;
        }
        if (notModified_) {
            // The refreshed fields may forbid keeping what was allowed before, so the old entry
            // goes.
            if (!isStorable(request_, *response)) {
                cache_->removeCachedResponseForRequest(request_);
                return;
            }
            proposed.emplace(*response, revalidating_->data());
        } else if (recording_) {
            proposed.emplace(*response, std::move(body_));
            recording_ = false;
        } else {
            return;
        }
        // The constructor set both dates to now, after the body came in; the age must count from
        // the request and the arrival of the head.
        proposed->setDates(requestDate_, responseDate_);
    }
    // Holds copies of the cache pointer and the key, not this, because the delegate may call the
    // completion after the load is gone.
    auto store = [cache = cache_, request = request_](const std::optional<CachedURLResponse>& chosen) {
        if (chosen) cache->storeCachedResponse(*chosen, request);
    };
    if (delegate) {
        auto completion = answerOnce([store](std::optional<CachedURLResponse> chosen) { store(chosen); });
        // True means the delegate answers through the completion, where an empty choice stores
        // nothing; on false the proposal is stored as it is.
        if (delegate->willCacheResponse(session, task, *proposed, completion)) return;
    }
    store(proposed);
}

} // namespace platform::http_detail
