#pragma once
// Fetches pictures by request for many callers at once: answers from the
// image cache when the request's cache policy allows it, merges simultaneous
// requests for one URL into one task, runs at most maximumActiveDownloads
// tasks and queues the rest (first in first out, or last in first out),
// decodes with the session manager's serializer (pictures by default),
// caches what it decoded and calls every caller back on the main queue.
// Each request returns a receipt with which the caller withdraws again.
//
// The public operations may be called from any thread.

#include "platform/foundation/Mutex.h"
#include "platform/foundation/UUID.h"
#include "platform/http/URLCache.h"
#include "platform/ui/Image.h"
#include "webclient/WCHTTPSessionManager.h"
#include "webclient/views/WCAutoPurgingImageCache.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using WCImageDownloadSuccess = std::function<void(const platform::URLRequest& request,
                                                  const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                                  const platform::ui::ImagePtr& image)>;
using WCImageDownloadFailure = std::function<void(const platform::URLRequest& request,
                                                  const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                                  const platform::ErrorPtr& error)>;

class WCImageDownloaderResponseHandler {
public:
    WCImageDownloaderResponseHandler(platform::UUID uuid, WCImageDownloadSuccess success, WCImageDownloadFailure failure)
        : uuid(uuid), successBlock(std::move(success)), failureBlock(std::move(failure)) {}
    std::string description() const { return "<WCImageDownloaderResponseHandler>UUID: " + uuid.string(); }

    platform::UUID uuid;
    WCImageDownloadSuccess successBlock;
    WCImageDownloadFailure failureBlock;
};

class WCImageDownloaderMergedTask {
public:
    WCImageDownloaderMergedTask(std::string identifier, std::shared_ptr<platform::URLSessionTask> task)
        : identifier(std::move(identifier)), task(std::move(task)) {}
    void addResponseHandler(WCImageDownloaderResponseHandler handler) { responseHandlers.push_back(std::move(handler)); }
    // The handler with that UUID, taken out; nothing when there is none.
    std::optional<WCImageDownloaderResponseHandler> removeResponseHandler(const platform::UUID& uuid);

    std::string identifier;
    std::shared_ptr<platform::URLSessionTask> task;
    std::vector<WCImageDownloaderResponseHandler> responseHandlers;
    bool started = false;
};

class WCImageDownloadReceipt {
public:
    WCImageDownloadReceipt(std::shared_ptr<platform::URLSessionTask> task, platform::UUID receiptID)
        : task(std::move(task)), receiptID(receiptID) {}
    std::shared_ptr<platform::URLSessionTask> task;
    platform::UUID receiptID;
};
using WCImageDownloadReceiptPtr = std::shared_ptr<const WCImageDownloadReceipt>;

enum class WCImageDownloadPrioritization : int32_t { FIFO = 0, LIFO = 1 };

class WCImageDownloader : public std::enable_shared_from_this<WCImageDownloader> {
public:
    static constexpr const char* kCancelledFailureReason = "ImageDownloader cancelled URL request: %@";

    // The shared downloader, made once.
    static const std::shared_ptr<WCImageDownloader>& defaultInstance();
    // The pictures' URL cache: 20 MiB in memory, 150 MiB on disk in
    // "walkie.webclient.imagedownloader" (per-user Caches). One per process, so
    // that every downloader made with the defaults shares its directory.
    static constexpr int64_t kURLCacheMemoryCapacity = 20 * 1024 * 1024;
    static constexpr int64_t kURLCacheDiskCapacity = 150 * 1024 * 1024;
    static constexpr const char* kURLCacheDiskPath = "walkie.webclient.imagedownloader";
    static const std::shared_ptr<platform::URLCache>& defaultURLCache();
    // Cookies on, the protocol's cache policy, a 60-second request time-out,
    // the URL cache above.
    static platform::URLSessionConfiguration defaultURLSessionConfiguration();

    // A picture session manager, a fresh cache, first in first out, 4 at a time.
    static std::shared_ptr<WCImageDownloader> create();
    static std::shared_ptr<WCImageDownloader> create(std::shared_ptr<WCHTTPSessionManager> sessionManager,
                                                     WCImageDownloadPrioritization prioritization, int32_t maximumActiveDownloads,
                                                     std::shared_ptr<WCImageRequestCache> imageCache);
    ~WCImageDownloader();

    const std::shared_ptr<WCImageRequestCache>& imageCache() const { return imageCache_; }
    const std::shared_ptr<WCHTTPSessionManager>& sessionManager() const { return sessionManager_; }
    int32_t activeRequestCount() const;
    size_t queuedTaskCount() const;

    // A receipt, or null when the request was answered from the cache (the
    // success then comes on the main queue all the same).
    WCImageDownloadReceiptPtr downloadImage(const platform::URLRequest& request, WCImageDownloadSuccess success,
                                            WCImageDownloadFailure failure);
    WCImageDownloadReceiptPtr downloadImage(const platform::URLRequest& request, const platform::UUID& receiptID,
                                            WCImageDownloadSuccess success, WCImageDownloadFailure failure);
    // Withdraws the receipt's caller: it hears -999 (cancelled); a queued task
    // nobody waits for any more is cancelled; a running one finishes and is cached.
    void cancelTask(const WCImageDownloadReceiptPtr& receipt);

private:
    using MergedTaskPtr = std::shared_ptr<WCImageDownloaderMergedTask>;
    WCImageDownloader(std::shared_ptr<WCHTTPSessionManager> sessionManager, WCImageDownloadPrioritization prioritization,
                      int32_t maximumActiveDownloads, std::shared_ptr<WCImageRequestCache> imageCache);

    void taskCompleted(const MergedTaskPtr& merged, const platform::URLRequest& request,
                       const std::shared_ptr<const platform::HTTPURLResponse>& response, const platform::Value& object,
                       platform::ErrorPtr error);
    // Lock held for all below.
    void startMergedTask(const MergedTaskPtr& merged) WT_REQUIRES(lock_);
    void enqueueMergedTask(const MergedTaskPtr& merged) WT_REQUIRES(lock_);
    void startNextTaskIfNecessary() WT_REQUIRES(lock_);
    bool isActiveRequestCountBelowMaximumLimit() const WT_REQUIRES(lock_) { return activeRequestCount_ < maximumActiveDownloads_; }

    std::shared_ptr<WCHTTPSessionManager> sessionManager_;
    WCImageDownloadPrioritization prioritization_;
    int32_t maximumActiveDownloads_;
    std::shared_ptr<WCImageRequestCache> imageCache_;

    mutable platform::Mutex lock_;
    int32_t activeRequestCount_ WT_GUARDED_BY(lock_) = 0;
    std::deque<MergedTaskPtr> queuedMergedTasks_ WT_GUARDED_BY(lock_);
    std::map<std::string, MergedTaskPtr> mergedTasks_ WT_GUARDED_BY(lock_);
};
