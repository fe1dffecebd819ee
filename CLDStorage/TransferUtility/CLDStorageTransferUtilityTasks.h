#pragma once
// What the background transfer utility hands its caller: one task object per
// transfer, and an expression object that carries the caller's wishes for it
// (extra query parameters of the pre-signed URL, an upload's Content-MD5, and
// the progress and completion callbacks the utility calls on its session's
// delegate queue).
//
// A task ties the utility's view of a transfer (bucket, key, destination,
// downloaded bytes, error) to the platform's session task, and lets the
// caller cancel, suspend and resume it. When the transfer has completed the
// utility clears everything but the bucket and the key.
//
// Threads: the fields of a task are guarded by the task's lock, and the
// completion handlers of expressions are read and replaced atomically; the
// rest of an expression is filled before its transfer starts.

#include "platform/foundation/Mutex.h"
#include "CLDStorage/PreSignedURL/CLDStoragePreSignedURL.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/http/URLSessionTask.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class CLDStorageTransferUtilityUploadTask;
class CLDStorageTransferUtilityDownloadTask;

// Upload: once, when the session reports the upload complete.
using CLDStorageTransferUtilityUploadCompletionHandlerBlock = std::function<void(
    const std::shared_ptr<CLDStorageTransferUtilityUploadTask>& task, const platform::ErrorPtr& error)>;
// Upload: bytes sent now, in all, expected in all.
using CLDStorageTransferUtilityUploadProgressBlock =
    std::function<void(const std::shared_ptr<CLDStorageTransferUtilityUploadTask>& task, int64_t bytesSent,
                       int64_t totalBytesSent, int64_t totalBytesExpectedToSend)>;
// Download: once, with the destination (a file download) or the bytes (an in-memory one), or the error.
using CLDStorageTransferUtilityDownloadCompletionHandlerBlock =
    std::function<void(const std::shared_ptr<CLDStorageTransferUtilityDownloadTask>& task,
                       const std::optional<std::string>& location, const std::optional<platform::Data>& data,
                       const platform::ErrorPtr& error)>;
// Download: bytes written now, in all, expected in all.
using CLDStorageTransferUtilityDownloadProgressBlock =
    std::function<void(const std::shared_ptr<CLDStorageTransferUtilityDownloadTask>& task,
                       int64_t bytesWritten, int64_t totalBytesWritten, int64_t totalBytesExpectedToWrite)>;

class CLDStorageTransferUtilityExpression : public platform::Object {
public:
    // Stores the value (nothing: the null placeholder, written as the
    // parameter with an empty value) under the name.
    void setValueForRequestParameter(const std::optional<std::string>& value, const std::string& name);
    // The parameters set so far (an empty dictionary at first).
    const platform::Value& internalRequestParameters();
    void setInternalRequestParameters(platform::Value parameters) { parameters_ = std::move(parameters); }
    // A copy of the parameters, not shared with this expression.
    platform::Value requestParameters() const;
    // Copies every parameter into the pre-signed URL request.
    void assignRequestParameters(CLDStorageGetPreSignedURLRequest& request) const;

private:
    platform::Value parameters_;
};

class CLDStorageTransferUtilityUploadExpression : public CLDStorageTransferUtilityExpression {
public:
    CLDStorageTransferUtilityUploadProgressBlock uploadProgress;
    // When non-empty, sent and signed as the upload's "Content-MD5".
    std::optional<std::string> contentMD5;

    CLDStorageTransferUtilityUploadCompletionHandlerBlock completionHandler() const;
    void setCompletionHandler(CLDStorageTransferUtilityUploadCompletionHandlerBlock handler);

private:
    mutable platform::Mutex handlerMutex_;
    CLDStorageTransferUtilityUploadCompletionHandlerBlock completionHandler_ WT_GUARDED_BY(handlerMutex_);
};

class CLDStorageTransferUtilityDownloadExpression : public CLDStorageTransferUtilityExpression {
public:
    CLDStorageTransferUtilityDownloadProgressBlock downloadProgress;

    CLDStorageTransferUtilityDownloadCompletionHandlerBlock completionHandler() const;
    void setCompletionHandler(CLDStorageTransferUtilityDownloadCompletionHandlerBlock handler);

private:
    mutable platform::Mutex handlerMutex_;
    CLDStorageTransferUtilityDownloadCompletionHandlerBlock completionHandler_ WT_GUARDED_BY(handlerMutex_);
};

class CLDStorageTransferUtilityTask : public platform::Object {
public:
    using SessionTaskPtr = std::shared_ptr<platform::URLSessionTask>;

    // The session task's identifier; 0 without one.
    uint64_t taskIdentifier() const;
    // Each does nothing without a session task. A cancelled transfer
    // completes with the URL-loading domain's cancellation error.
    void cancel();
    void resume();
    void suspend();

    std::optional<std::string> bucket() const;
    void setBucket(std::optional<std::string> bucket);
    std::optional<std::string> key() const;
    void setKey(std::optional<std::string> key);
    SessionTaskPtr sessionTask() const;
    void setSessionTask(SessionTaskPtr task);
    // An in-memory download's bytes, once it has finished.
    std::optional<platform::Data> data() const;
    void setData(std::optional<platform::Data> data);
    // A file download's destination; nothing for in-memory downloads and uploads.
    std::optional<std::string> location() const;
    void setLocation(std::optional<std::string> location);
    // A download's failure: transport, refusal by the service, or a failed move.
    platform::ErrorPtr error() const;
    void setError(platform::ErrorPtr error);

    // Clears the location, data, error, expression and session task; the bucket and key stay.
    void clear();

protected:
    // The expression, made by `make` when none is set.
    std::shared_ptr<CLDStorageTransferUtilityExpression>
    expressionOrMake(const std::function<std::shared_ptr<CLDStorageTransferUtilityExpression>()>& make);
    void setExpressionObject(std::shared_ptr<CLDStorageTransferUtilityExpression> expression);

private:
    mutable platform::Mutex mutex_;
    std::optional<std::string> bucket_ WT_GUARDED_BY(mutex_);
    std::optional<std::string> key_ WT_GUARDED_BY(mutex_);
    SessionTaskPtr sessionTask_ WT_GUARDED_BY(mutex_);
    std::shared_ptr<CLDStorageTransferUtilityExpression> expression_ WT_GUARDED_BY(mutex_);
    std::optional<platform::Data> data_ WT_GUARDED_BY(mutex_);
    std::optional<std::string> location_ WT_GUARDED_BY(mutex_);
    platform::ErrorPtr error_ WT_GUARDED_BY(mutex_);
};

// Each reads its expression as its own class, made empty on the first read
// while none is set (also after the transfer has completed).
template <class Expression> class CLDStorageTransferUtilityTypedTask : public CLDStorageTransferUtilityTask {
public:
    std::shared_ptr<Expression> expression() {
        return std::static_pointer_cast<Expression>(
            expressionOrMake([] { return std::make_shared<Expression>(); }));
    }
    void setExpression(std::shared_ptr<Expression> expression) { setExpressionObject(std::move(expression)); }
};

class CLDStorageTransferUtilityUploadTask
    : public CLDStorageTransferUtilityTypedTask<CLDStorageTransferUtilityUploadExpression> {};
class CLDStorageTransferUtilityDownloadTask
    : public CLDStorageTransferUtilityTypedTask<CLDStorageTransferUtilityDownloadExpression> {};
