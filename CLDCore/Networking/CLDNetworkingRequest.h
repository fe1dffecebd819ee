#pragma once
// One cloud request in flight: its client's settings plus its parameters,
// files, progress blocks and the session task that carries its current send.
// Cancel, pause and the task hand-over lock the request, so any thread may
// cancel while the driver's queue stores a new task.

#include "platform/foundation/Mutex.h"
#include "CLDCore/Networking/CLDNetworkingConfiguration.h"
#include "platform/http/URLSessionTask.h"

#include <functional>
#include <mutex>

class CLDNetworkingRequest : public CLDNetworkingConfiguration {
public:
    // (bytes now, total bytes, total bytes expected)
    using ProgressBlock = std::function<void(int64_t, int64_t, int64_t)>;
    using TaskPtr = std::shared_ptr<platform::URLSessionTask>;

    // Fills this request from its client's configuration: the configuration's
    // value where the request has none; the configuration's headers under the
    // request's own; the configuration's interceptor lists replace the request's.
    void assignProperties(const CLDNetworkingConfiguration& configuration);

    // Keeps the task unless the request has been cancelled (then none is kept).
    void setTask(TaskPtr task);
    TaskPtr task() const;
    bool isCancelled() const;
    // Once: sets the flag and cancels the current task.
    void cancel() WT_EXCLUDES(mutex_);
    // Cancels the current task without the flag, so the request can be sent again.
    void pause() WT_EXCLUDES(mutex_);
    // What a cancellation does while the request has no task (it waits to be
    // sent again): run once by cancel(), or at once when the request is
    // cancelled already. Null takes it back.
    void setCancellationAction(std::function<void()> action);

    bool shouldWriteDirectly() const { return shouldWriteDirectly_; }
    void setShouldWriteDirectly(bool direct) { shouldWriteDirectly_ = direct; }
    const platform::Value& parameters() const { return parameters_; }
    void setParameters(platform::Value parameters) { parameters_ = std::move(parameters); }
    const std::string& uploadingFileURL() const { return uploadingFileURL_; }
    void setUploadingFileURL(std::string path) { uploadingFileURL_ = std::move(path); }
    const std::string& downloadingFileURL() const { return downloadingFileURL_; }
    void setDownloadingFileURL(std::string path) { downloadingFileURL_ = std::move(path); }
    const ProgressBlock& uploadProgress() const { return uploadProgress_; }
    void setUploadProgress(ProgressBlock block) { uploadProgress_ = std::move(block); }
    const ProgressBlock& downloadProgress() const { return downloadProgress_; }
    void setDownloadProgress(ProgressBlock block) { downloadProgress_ = std::move(block); }

private:
    bool shouldWriteDirectly_ = false;
    platform::Value parameters_;
    std::string uploadingFileURL_;
    std::string downloadingFileURL_;
    ProgressBlock uploadProgress_;
    ProgressBlock downloadProgress_;

    mutable platform::Mutex mutex_;
    bool cancelled_ WT_GUARDED_BY(mutex_) = false;
    TaskPtr task_ WT_GUARDED_BY(mutex_);
    std::function<void()> cancellationAction_ WT_GUARDED_BY(mutex_);
};
