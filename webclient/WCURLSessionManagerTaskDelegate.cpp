/*
 * Carries one session task from its first bytes to its completion callback. setupProgressForTask
 * ties the task's byte counters to two progress objects, whose observers call the caller's blocks.
 * Received data gathers in a collector, while a finished download is moved to the path its
 * destination callback chose. didCompleteWithError joins these: a failure goes straight to the
 * completion queue, while a success first passes through a shared processing queue for
 * serialization. The notification follows the completion handler, on the main queue.
 */
#include "webclient/WCURLSessionManagerTaskDelegate.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/DispatchGroup.h"
#include "platform/runloop/DispatchQueue.h"
#include "webclient/WCURLResponseSerialization.h"
#include "webclient/WCURLSessionManager.h"
#include "webclient/WCURLSessionNotifications.h"

using platform::DispatchGroup;
using platform::DispatchQueue;
using platform::ErrorPtr;
using platform::Value;

namespace {

const std::shared_ptr<DispatchQueue>& processingQueue() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* queue =
        new auto(DispatchQueue::createConcurrent("walkie.webclient.networking.session.manager.processing"));
    return *queue;
}

const std::shared_ptr<DispatchGroup>& sharedCompletionGroup() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* group = new auto(DispatchGroup::create());
    return *group;
}

std::string pathOf(const std::string& location) {
    constexpr std::string_view scheme = "file://";
    return location.starts_with(scheme) ? location.substr(scheme.size()) : location;
}

} // namespace

WCURLSessionManagerTaskDelegate::WCURLSessionManagerTaskDelegate(std::weak_ptr<WCURLSessionManager> manager,
                                                                 std::shared_ptr<WCURLResponseSerialization> serializer)
    : manager_(std::move(manager)), capturedSerializer_(std::move(serializer)),
      uploadProgress_(std::make_shared<platform::Progress>()), downloadProgress_(std::make_shared<platform::Progress>()) {
    uploadProgress_->setTotalUnitCount(platform::kTransferSizeUnknown);
    downloadProgress_->setTotalUnitCount(platform::kTransferSizeUnknown);
}

void WCURLSessionManagerTaskDelegate::setUploadProgressBlock(ProgressBlock block) {
    platform::MutexLock lock(blocksMutex_);
    uploadProgressBlock_ = std::move(block);
}

void WCURLSessionManagerTaskDelegate::setDownloadProgressBlock(ProgressBlock block) {
    platform::MutexLock lock(blocksMutex_);
    downloadProgressBlock_ = std::move(block);
}

void WCURLSessionManagerTaskDelegate::setupProgressForTask(const TaskPtr& task) {
    uploadProgress_->setTotalUnitCount(task->countOfBytesExpectedToSend());
    downloadProgress_->setTotalUnitCount(task->countOfBytesExpectedToReceive());

    std::weak_ptr<platform::URLSessionTask> weakTask = task;
    for (const auto& progress : {uploadProgress_, downloadProgress_}) {
        progress->setCancellable(true);
        // The handlers hold the task weakly because the progress objects are shared with callers:
        // one kept after the task has ended must not keep the task alive, and cancelling it then
        // does nothing.
        progress->setCancellationHandler([weakTask] {
            if (auto task = weakTask.lock()) task->cancel();
        });
        progress->setPausable(true);
        progress->setPausingHandler([weakTask] {
            if (auto task = weakTask.lock()) task->suspend();
        });
        progress->setResumingHandler([weakTask] {
            if (auto task = weakTask.lock()) task->resume();
        });
    }

    // The progress objects follow the task's counters, told on the session's delegate queue.
    auto upload = uploadProgress_;
    auto download = downloadProgress_;
    counterObserver_ = task->addCounterObserver([upload, download](platform::TaskCounter counter, int64_t value) {
        switch (counter) {
        case platform::TaskCounter::BytesReceived: download->setCompletedUnitCount(value); break;
        case platform::TaskCounter::BytesExpectedToReceive: download->setTotalUnitCount(value); break;
        case platform::TaskCounter::BytesSent: upload->setCompletedUnitCount(value); break;
        case platform::TaskCounter::BytesExpectedToSend: upload->setTotalUnitCount(value); break;
        }
    });
    // This observer and the upload one capture the bare delegate, and the progress objects can
    // outlive it, so cleanUpProgressForTask has to run before the delegate is destroyed.
    downloadFractionObserver_ = downloadProgress_->addFractionObserver([this](const platform::Progress& progress) {
        ProgressBlock block;
        {
            platform::MutexLock lock(blocksMutex_);
            // Copied under the lock and called after its release, so a block may replace itself
            // through the setter without waiting on a lock its own caller holds, and a replacement
            // from another thread cannot destroy the one running.
            block = downloadProgressBlock_;
        }
        if (block) block(progress);
    });
    uploadFractionObserver_ = uploadProgress_->addFractionObserver([this](const platform::Progress& progress) {
        ProgressBlock block;
        {
            platform::MutexLock lock(blocksMutex_);
            block = uploadProgressBlock_;
        }
        if (block) block(progress);
    });
}

void WCURLSessionManagerTaskDelegate::cleanUpProgressForTask(const TaskPtr& task) {
    task->removeCounterObserver(counterObserver_);
    downloadProgress_->removeFractionObserver(downloadFractionObserver_);
    uploadProgress_->removeFractionObserver(uploadFractionObserver_);
}

void WCURLSessionManagerTaskDelegate::didReceiveData(const TaskPtr& task, const platform::Data& data) {
    // The collector is gone once completion has taken or dropped it; data arriving after that is
    // ignored.
    if (!body_) return;
    if (!bodyBegun_) {
        bodyBegun_ = true;
        // Sized from the response's declared length, within the task's bound.
        if (const auto response = task->response()) body_->begin(*response, task->maximumResponseBodyBytes());
    }
    body_->append(data);
}

ErrorPtr WCURLSessionManagerTaskDelegate::moveDownloadedFile(const TaskPtr& task, const std::string& from, const std::string& to) {
    ErrorPtr error;
    if (platform::FileManager::moveItem(from, pathOf(to), &error)) return nullptr;
    // A null result means success to the caller, so a failed move that left no error gets a
    // general one; the userInfo call below needs an object too.
    if (!error) error = platform::Error::make(platform::kFoundationErrorDomain, platform::kFileWriteUnknownError);
    platform::NotificationCenter::defaultCenter().post(DownloadDidFailToMoveFileNotification, task, error->userInfo());
    return error;
}

void WCURLSessionManagerTaskDelegate::didFinishDownloading(const SessionPtr& session, const TaskPtr& task,
                                                           const std::string& location) {
    // Drops a path set earlier through setDownloadFileURL, so completion cannot report a file that
    // this download did not produce.
    downloadFileURL_.reset();
    if (destination_) downloadFileURL_ = destination_(session, task, location);
    if (!downloadFileURL_) return;
    if (ErrorPtr error = moveDownloadedFile(task, location, *downloadFileURL_)) {
        // No file is at the destination: the task completes with the move error.
        moveError_ = error;
        downloadFileURL_.reset();
    }
}

void WCURLSessionManagerTaskDelegate::didCompleteWithError(const SessionPtr&, const TaskPtr& task, const ErrorPtr& taskError) {
    const auto manager = manager_.lock();
    // A manager gone by now leaves the serializer the task was made with.
    const auto serializer = manager ? manager->responseSerializer() : capturedSerializer_;
    // These settings are read from the manager now, not when the task was made, so a change in
    // between applies. Each falls back on its own: a manager with a queue but no group uses its
    // queue with the shared group.
    const auto queue = manager && manager->completionQueue() ? manager->completionQueue() : DispatchQueue::main();
    const auto group = manager && manager->completionGroup() ? manager->completionGroup() : sharedCompletionGroup();

    Value userInfo = Value::makeDictionary();
    if (serializer) userInfo.set(TaskDidCompleteResponseSerializerKey, Value(serializer));
    const ErrorPtr error = taskError ? taskError : moveError_;
    // The buffer moves, without a copy, into a value whose bytes every copy
    // shares: the notification's entry, the serializer's object (the body
    // itself, for the raw serializer) and the completion's hold one buffer.
    // The part of a body that failed (refused at its bound, cut off,
    // cancelled) is let go unjoined: nobody reads it, and joining it would
    // double its memory.
    Value body;
    if (error) body_.reset();
    if (body_) {
        // body_ starts out filled for downloads too, so a successful one also comes through here;
        // its path is reported and the collected data is left out.
        Value data(body_->take());
        body_.reset();
        if (downloadFileURL_) {
            userInfo.set(TaskDidCompleteAssetPathKey, *downloadFileURL_);
        } else {
            body = std::move(data);
            userInfo.set(TaskDidCompleteResponseDataKey, body);
        }
    } else if (downloadFileURL_) {
        // Reached by a failed task whose file had already been moved: the error emptied body_
        // above, yet the path is still reported.
        userInfo.set(TaskDidCompleteAssetPathKey, *downloadFileURL_);
    }

    const auto response = task->response();
    // Copies of the handler and the other values go into the queued work, which therefore does not
    // touch the delegate and can run after it is gone.
    const auto completion = completionHandler_;
    const auto post = [task, userInfo] {
        DispatchQueue::main()->async(
            [task, userInfo] { platform::NotificationCenter::defaultCenter().post(TaskDidCompleteNotification, task, userInfo); });
    };
    if (error) {
        userInfo.set(TaskDidCompleteErrorKey, Value(error));
        queue->async(group, [completion, response, error, post] {
            if (completion) completion(response, Value(), error);
            post();
        });
        return;
    }

    const auto downloadFile = downloadFileURL_;
    processingQueue()->async([serializer, response, body, downloadFile, userInfo, queue, group, completion, post] {
        ErrorPtr serializationError;
        Value responseObject = serializer ? serializer->responseObjectForBody(response, body, &serializationError) : Value();
        // For a download the serializer still runs, without a body, so its error counts; only its
        // object is replaced by the path. A handler can thus receive a path and an error together.
        if (downloadFile) responseObject = Value(*downloadFile);
        if (responseObject.hasValue()) userInfo.set(TaskDidCompleteSerializedResponseKey, responseObject);
        if (serializationError) userInfo.set(TaskDidCompleteErrorKey, Value(serializationError));
        // The object goes on to the completion as it is: a copy of a large
        // body would hold it twice over.
        queue->async(group, [completion, response, responseObject = std::move(responseObject), serializationError, post]() mutable {
            if (completion) completion(response, std::move(responseObject), serializationError);
            // Queued onto the main queue only after the handler has returned, so observers hear of
            // the task later even when the completion queue is the main queue.
            post();
        });
    });
}
