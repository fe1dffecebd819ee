#pragma once
// What belongs to one task of a URL session manager: the body collected so
// far, upload and download progress fed from the task's byte counters, the
// caller's callbacks, and for downloads the destination of the file. At
// completion it serializes the response off the delegate queue and delivers
// the result on the manager's completion queue.

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/http/Progress.h"
#include "platform/http/ResponseBodyCollector.h"
#include "platform/http/URLSession.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class WCURLSessionManager;
class WCURLResponseSerialization;

class WCURLSessionManagerTaskDelegate {
public:
    using TaskPtr = std::shared_ptr<platform::URLSessionTask>;
    using SessionPtr = std::shared_ptr<platform::URLSession>;
    using CompletionHandler = std::function<void(std::shared_ptr<const platform::HTTPURLResponse> response,
                                                 platform::Value responseObject, platform::ErrorPtr error)>;
    using ProgressBlock = std::function<void(const platform::Progress&)>;
    // Returns the destination path of the downloaded file, or nothing to leave it.
    using DownloadDestination =
        std::function<std::optional<std::string>(const SessionPtr&, const TaskPtr&, const std::string& temporaryLocation)>;

    // The serializer given here answers when the manager is gone by completion time.
    WCURLSessionManagerTaskDelegate(std::weak_ptr<WCURLSessionManager> manager,
                                    std::shared_ptr<WCURLResponseSerialization> serializer);

    std::shared_ptr<WCURLSessionManager> manager() const { return manager_.lock(); }
    const std::shared_ptr<platform::Progress>& uploadProgress() const { return uploadProgress_; }
    const std::shared_ptr<platform::Progress>& downloadProgress() const { return downloadProgress_; }

    void setCompletionHandler(CompletionHandler handler) { completionHandler_ = std::move(handler); }
    void setUploadProgressBlock(ProgressBlock block);
    void setDownloadProgressBlock(ProgressBlock block);
    void setDownloadTaskDidFinishDownloading(DownloadDestination destination) { destination_ = std::move(destination); }

    // Where the download was moved; nothing for data and upload tasks.
    const std::optional<std::string>& downloadFileURL() const { return downloadFileURL_; }
    void setDownloadFileURL(std::optional<std::string> path) { downloadFileURL_ = std::move(path); }
    // A failed move of the downloaded file; the task then completes with it.
    void setDownloadMoveError(platform::ErrorPtr error) { moveError_ = std::move(error); }

    void setupProgressForTask(const TaskPtr& task);
    void cleanUpProgressForTask(const TaskPtr& task);

    // Delegate-queue callbacks forwarded by the manager.
    void didReceiveData(const TaskPtr& task, const platform::Data& data);
    void didFinishDownloading(const SessionPtr& session, const TaskPtr& task, const std::string& location);
    void didCompleteWithError(const SessionPtr& session, const TaskPtr& task, const platform::ErrorPtr& error);

    // Moves a finished download; on failure posts the move notification and
    // answers the error.
    static platform::ErrorPtr moveDownloadedFile(const TaskPtr& task, const std::string& from, const std::string& to);

private:
    std::weak_ptr<WCURLSessionManager> manager_;
    std::shared_ptr<WCURLResponseSerialization> capturedSerializer_;
    // The body of a data or upload task, until it is handed on at completion
    // (a failed task's is let go unread).
    std::optional<platform::ResponseBodyCollector> body_ = platform::ResponseBodyCollector();
    bool bodyBegun_ = false;
    std::shared_ptr<platform::Progress> uploadProgress_;
    std::shared_ptr<platform::Progress> downloadProgress_;
    std::optional<std::string> downloadFileURL_;
    platform::ErrorPtr moveError_;
    DownloadDestination destination_;
    CompletionHandler completionHandler_;

    platform::Mutex blocksMutex_;
    ProgressBlock uploadProgressBlock_ WT_GUARDED_BY(blocksMutex_);
    ProgressBlock downloadProgressBlock_ WT_GUARDED_BY(blocksMutex_);

    int counterObserver_ = 0;
    int uploadFractionObserver_ = 0;
    int downloadFractionObserver_ = 0;
};
