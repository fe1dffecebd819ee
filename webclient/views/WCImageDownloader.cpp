/*
 * Turns many picture requests into few session tasks. downloadImage joins a task for the same URL,
 * answers from the image cache, or creates a suspended task that is started or queued according to
 * the active count. When a task ends, taskCompleted takes it out of the URL map, caches the
 * picture, posts the callbacks to the main queue and starts the next queued task. The map, the
 * queue and the count change only under lock_. A merged task's handlers change only while the map
 * still leads to it.
 */
#include "webclient/views/WCImageDownloader.h"

#include "platform/http/URLError.h"
#include "platform/runloop/DispatchQueue.h"
#include "webclient/WCLocalizedString.h"
#include "webclient/views/WCImageResponseSerializer.h"

using platform::ErrorPtr;
using platform::URLRequest;
using platform::Value;
using platform::ui::ImagePtr;
using ResponsePtr = std::shared_ptr<const platform::HTTPURLResponse>;

namespace {

// The reason text must contain "%@": without it find() gives npos and replace() throws.
ErrorPtr cancellationError(const std::string& url) {
    std::string reason = WCImageDownloader::kCancelledFailureReason;
    reason.replace(reason.find("%@"), 2, url);
    return platform::Error::make(platform::kURLErrorDomain, platform::kURLErrorCancelled,
                                 Value::makeDictionary({{platform::kLocalizedFailureReasonErrorKey, reason}}));
}

ErrorPtr noImageError() {
    return platform::Error::make(
        ResponseSerializationErrorDomain, platform::kURLErrorCannotDecodeContentData,
        Value::makeDictionary({{platform::kLocalizedDescriptionKey, WCLocalizedString("The response held no picture.")}}));
}

// The other policies skip the image cache lookup and go to the session; their pictures are still
// stored on completion.
bool cacheMayAnswer(platform::URLRequestCachePolicy policy) {
    using P = platform::URLRequestCachePolicy;
    return policy == P::UseProtocolCachePolicy || policy == P::ReturnCacheDataElseLoad || policy == P::ReturnCacheDataDontLoad;
}

// Posting rather than calling keeps callers' code off the stack of functions that hold lock_, so a
// callback may call the downloader again.
void onMain(std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); }

} // namespace

// Moves the handler out before erase() shifts the later ones down, and returns at once because the
// iterator is no longer valid. The remaining handlers keep their order.
std::optional<WCImageDownloaderResponseHandler> WCImageDownloaderMergedTask::removeResponseHandler(const platform::UUID& uuid) {
    for (auto it = responseHandlers.begin(); it != responseHandlers.end(); ++it) {
        if (it->uuid == uuid) {
            auto handler = std::move(*it);
            responseHandlers.erase(it);
            return handler;
        }
    }
    return std::nullopt;
}

const std::shared_ptr<WCImageDownloader>& WCImageDownloader::defaultInstance() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* instance = new std::shared_ptr<WCImageDownloader>(create());
    return *instance;
}

const std::shared_ptr<platform::URLCache>& WCImageDownloader::defaultURLCache() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* cache = new auto(
        std::make_shared<platform::URLCache>(kURLCacheMemoryCapacity, kURLCacheDiskCapacity, kURLCacheDiskPath));
    return *cache;
}

platform::URLSessionConfiguration WCImageDownloader::defaultURLSessionConfiguration() {
    auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
    configuration.setHTTPShouldSetCookies(true);
    configuration.setRequestCachePolicy(platform::URLRequestCachePolicy::UseProtocolCachePolicy);
    configuration.setAllowsCellularAccess(true);
    configuration.setTimeoutIntervalForRequest(60);
    configuration.setURLCache(defaultURLCache());
    return configuration;
}

std::shared_ptr<WCImageDownloader> WCImageDownloader::create() {
    auto manager = WCHTTPSessionManager::create(std::nullopt, defaultURLSessionConfiguration());
    manager->setResponseSerializer(WCImageResponseSerializer::serializer());
    return create(std::move(manager), WCImageDownloadPrioritization::FIFO, 4, std::make_shared<WCAutoPurgingImageCache>());
}

// The constructor is private, so make_shared can't reach it. Shared ownership is required:
// downloadImage takes weak_from_this(), which would be empty for an instance not held by a
// shared_ptr.
std::shared_ptr<WCImageDownloader> WCImageDownloader::create(std::shared_ptr<WCHTTPSessionManager> sessionManager,
                                                             WCImageDownloadPrioritization prioritization,
                                                             int32_t maximumActiveDownloads,
                                                             std::shared_ptr<WCImageRequestCache> imageCache) {
    return std::shared_ptr<WCImageDownloader>(
        new WCImageDownloader(std::move(sessionManager), prioritization, maximumActiveDownloads, std::move(imageCache)));
}

WCImageDownloader::WCImageDownloader(std::shared_ptr<WCHTTPSessionManager> sessionManager, WCImageDownloadPrioritization prioritization,
                                     int32_t maximumActiveDownloads, std::shared_ptr<WCImageRequestCache> imageCache)
    : sessionManager_(std::move(sessionManager)), prioritization_(prioritization), maximumActiveDownloads_(maximumActiveDownloads),
      imageCache_(std::move(imageCache)) {}

WCImageDownloader::~WCImageDownloader() = default;

int32_t WCImageDownloader::activeRequestCount() const {
    platform::MutexLock lock(lock_);
    return activeRequestCount_;
}

// Includes tasks cancelled while queued; they stay in the queue until startNextTaskIfNecessary
// pops them.
size_t WCImageDownloader::queuedTaskCount() const {
    platform::MutexLock lock(lock_);
    return queuedMergedTasks_.size();
}

WCImageDownloadReceiptPtr WCImageDownloader::downloadImage(const URLRequest& request, WCImageDownloadSuccess success,
                                                           WCImageDownloadFailure failure) {
    return downloadImage(request, platform::UUID(), std::move(success), std::move(failure));
}

// The lock is held from the lookup to the registration, so two simultaneous calls for one URL
// can't both create a task.
WCImageDownloadReceiptPtr WCImageDownloader::downloadImage(const URLRequest& request, const platform::UUID& receiptID,
                                                           WCImageDownloadSuccess success, WCImageDownloadFailure failure) {
    platform::MutexLock lock(lock_);
    const std::string identifier = request.url();
    if (const auto existing = mergedTasks_.find(identifier); existing != mergedTasks_.end()) {
        // A queued task that was cancelled is only waiting for its completion:
        // a new caller gets a task of its own rather than that cancellation.
        const auto state = existing->second->task->state();
        // A task not yet started is normally Suspended; any other state means it was cancelled
        // while waiting in the queue.
        const bool withdrawn = !existing->second->started && state != platform::URLSessionTaskState::Suspended;
        if (!withdrawn) {
            existing->second->addResponseHandler({receiptID, std::move(success), std::move(failure)});
            // Callers that joined share the task and differ only by receiptID, which is what
            // cancelTask uses to pick out one of them.
            return std::make_shared<WCImageDownloadReceipt>(existing->second->task, receiptID);
        }
    }

    if (imageCache_ && cacheMayAnswer(request.cachePolicy())) {
        if (auto cached = imageCache_->image(request, std::nullopt)) {
            // A null response accompanies a picture from the cache.
            if (success) onMain([success, request, cached] { success(request, nullptr, cached); });
            return nullptr;
        }
    }

    // Weak, so a pending task doesn't keep the downloader alive; a completion that finds it gone
    // does nothing.
    std::weak_ptr<WCImageDownloader> weakSelf = weak_from_this();
    // The completion block needs the merged task, which can't exist before the session task it
    // wraps. The holder is therefore captured empty and filled below, before the task is resumed.
    // Its pointer is weak because a strong one would form a cycle from task to block to merged
    // task and back; the map and the queue keep the merged task alive.
    auto mergedHolder = std::make_shared<std::weak_ptr<WCImageDownloaderMergedTask>>();
    auto task = sessionManager_->dataTaskWithRequest(
        request, [weakSelf, request, mergedHolder](ResponsePtr response, Value object, ErrorPtr error) {
            // taskCompleted takes lock_, while cancelTask calls cancel() with that lock held. The
            // hop to another queue keeps a completion from running inside that call, and also
            // moves the work off the session's callback.
            platform::DispatchQueue::global()->async([weakSelf, request, mergedHolder, response, object, error] {
                auto self = weakSelf.lock();
                auto merged = mergedHolder->lock();
                if (self && merged) self->taskCompleted(merged, request, response, object, error);
            });
        });
    if (!task) {
        // The session is gone (invalidated): nothing can be fetched.
        if (failure) {
            onMain([failure, request] {
                failure(request, nullptr,
                        platform::Error::make(platform::kURLErrorDomain, platform::kURLErrorUnknown,
                                              Value::makeDictionary({{platform::kLocalizedDescriptionKey,
                                                                      WCLocalizedString("The image downloader's session is no longer valid.")}})));
            });
        }
        return nullptr;
    }
    auto merged = std::make_shared<WCImageDownloaderMergedTask>(identifier, task);
    *mergedHolder = merged;
    merged->addResponseHandler({receiptID, std::move(success), std::move(failure)});
    // Replaces the entry of a withdrawn task for this URL, if there is one. That task's own
    // completion then leaves the new entry alone.
    mergedTasks_[identifier] = merged;
    // With a maximum of 4 and 4 tasks running, 4 < 4 is false and the fifth waits in the queue,
    // still suspended.
    if (isActiveRequestCountBelowMaximumLimit()) {
        startMergedTask(merged);
    } else {
        enqueueMergedTask(merged);
    }
    return std::make_shared<WCImageDownloadReceipt>(task, receiptID);
}

// Works in three steps: unregister under the lock, deliver without it, then take it again to free
// the place and start another task. Every handler gets the request that created the task,
// including handlers that joined later.
void WCImageDownloader::taskCompleted(const MergedTaskPtr& merged, const URLRequest& request, const ResponsePtr& response,
                                      const Value& object, ErrorPtr error) {
    {
        platform::MutexLock lock(lock_);
        // A newer task may hold the URL already (this one was withdrawn while queued).
        if (const auto found = mergedTasks_.find(merged->identifier); found != mergedTasks_.end() && found->second == merged) {
            mergedTasks_.erase(found);
        }
    }
    const ImagePtr image = imageFromResponseObject(object);
    // A reply that gave no picture is a failure: nothing is cached, nobody is told of success.
    if (!error && !image) error = noImageError();
    if (error) {
        // Read without the lock: once the map no longer leads to this task, neither downloadImage
        // nor cancelTask can reach its handlers.
        for (const auto& handler : merged->responseHandlers) {
            if (handler.failureBlock) onMain([failure = handler.failureBlock, request, response, error] { failure(request, response, error); });
        }
    } else {
        // Stored before the callbacks are posted, so a caller that asks again from its success
        // block can already be answered from the cache. The key has no additional identifier, just
        // as in downloadImage's lookup.
        if (imageCache_) imageCache_->addImage(image, request, std::nullopt);
        for (const auto& handler : merged->responseHandlers) {
            if (handler.successBlock) onMain([success = handler.successBlock, request, response, image] { success(request, response, image); });
        }
    }
    platform::MutexLock lock(lock_);
    // A task cancelled while queued was never counted, so it gives no place back.
    if (merged->started) activeRequestCount_ = std::max(0, activeRequestCount_ - 1);
    startNextTaskIfNecessary();
}

// Has no effect once the task has completed or when the UUID was already withdrawn, so cancelling
// twice reports only one failure.
void WCImageDownloader::cancelTask(const WCImageDownloadReceiptPtr& receipt) {
    if (!receipt || !receipt->task) return;
    platform::MutexLock lock(lock_);
    const std::string identifier = receipt->task->originalRequest().url();
    const auto found = mergedTasks_.find(identifier);
    // Comparing the task as well as the URL keeps an old receipt from touching a newer task for
    // the same URL.
    if (found == mergedTasks_.end() || found->second->task != receipt->task) return;
    const auto& merged = found->second;
    if (auto handler = merged->removeResponseHandler(receipt->receiptID); handler && handler->failureBlock) {
        onMain([failure = handler->failureBlock, request = receipt->task->originalRequest(), error = cancellationError(identifier)] {
            failure(request, nullptr, error);
        });
    }
    // Suspended here means still queued. If two callers wait for a queued task, the first
    // withdrawal leaves it alone and the second cancels it. The cancelled task stays in the map
    // until its completion arrives or a new request replaces it.
    if (merged->responseHandlers.empty() && merged->task->state() == platform::URLSessionTaskState::Suspended) merged->task->cancel();
}

// started and the count change together; taskCompleted relies on the flag to decide whether to
// count down.
void WCImageDownloader::startMergedTask(const MergedTaskPtr& merged) {
    merged->started = true;
    merged->task->resume();
    ++activeRequestCount_;
}

// Tasks are always taken from the front, so the end chosen here sets the order: A, B, C queued in
// turn run as A, B, C with FIFO and as C, B, A with LIFO.
void WCImageDownloader::enqueueMergedTask(const MergedTaskPtr& merged) {
    if (prioritization_ == WCImageDownloadPrioritization::LIFO) {
        queuedMergedTasks_.push_front(merged);
    } else {
        queuedMergedTasks_.push_back(merged);
    }
}

// Starts one task at most, as each completion frees at most one place: with 4 running, one ends,
// the count drops to 3 and the next start makes it 4 again. Entries cancelled while waiting are
// dropped on the way.
void WCImageDownloader::startNextTaskIfNecessary() {
    if (!isActiveRequestCountBelowMaximumLimit()) return;
    while (!queuedMergedTasks_.empty()) {
        auto next = queuedMergedTasks_.front();
        queuedMergedTasks_.pop_front();
        if (next->task->state() == platform::URLSessionTaskState::Suspended) {
            startMergedTask(next);
            return;
        }
    }
}
