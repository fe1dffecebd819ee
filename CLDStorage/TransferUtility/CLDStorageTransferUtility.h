#pragma once
// Moves whole objects to and from object storage through a background URL
// session and pre-signed URLs, without the request pipeline: for every
// transfer it asks its pre-signed URL builder for a URL valid for 3000 seconds
// and hands a plain PUT (from a file) or GET (to a file, or into memory) to
// the session. Progress and completion reach the caller through the callbacks
// of the transfer's expression (CLDStorageTransferUtilityTasks.h), on the
// session's one serial delegate queue.
//
// The platform here has no transfer service outside the process: a transfer
// ends with the process that started it, and a utility made later with the
// same identifier starts with no tasks. Everything else behaves as the
// background service would: task listing, re-attaching callbacks, and the
// signal that all events have been delivered.
//
// A download into memory holds at most the session's response-body bound
// (64 MiB); a larger object fails with kURLErrorDataLengthExceedsMaximum.
//
// Outcomes: a transfer that the service refuses (any status outside 200-299)
// completes with a CLDStorageErrorDomain error carrying the status and the
// service's error code, never as a success; a download is moved into its
// place only when complete, never over an existing file, and a failed move is
// reported.
//
// Temporary files of in-memory uploads live in a directory of the utility's
// own (mode 0700, named by the MD5 of the session identifier, under the
// platform's temporary directory); each new utility removes its own files
// there ("<unique>.tmp") once they are older than 3060 seconds (platform clock).

#include "platform/foundation/Mutex.h"
#include "CLDStorage/PreSignedURL/CLDStoragePreSignedURL.h"
#include "CLDStorage/TransferUtility/CLDStorageTransferUtilityTasks.h"
#include "platform/http/URLSession.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

inline constexpr const char* CLDStorageTransferUtilityErrorDomain =
    "com.walkietalkie.cld.CLDStorageTransferUtilityErrorDomain";
enum CLDStorageTransferUtilityErrorType : int64_t {
    // The temporary directory is not the utility's own private directory.
    CLDStorageTransferUtilityErrorTemporaryDirectory = 1,
    // The session no longer makes tasks.
    CLDStorageTransferUtilityErrorSessionInvalidated = 2,
    // A downloaded file is shorter or longer than the answer announced.
    CLDStorageTransferUtilityErrorIncompleteDownload = 3,
};

// Seconds a pre-signed URL of the utility, and a whole transfer, may last;
// temporary files older than this plus a minute are removed.
inline constexpr double CLDStorageTransferUtilityURLLifetime = 3000;
inline constexpr double CLDStorageTransferUtilityTemporaryFileLifetime = 3060;

using CLDStorageTransferUtilityUploadBlocksAssigner =
    std::function<void(const std::shared_ptr<CLDStorageTransferUtilityUploadTask>& task,
                       CLDStorageTransferUtilityUploadProgressBlock& uploadProgress,
                       CLDStorageTransferUtilityUploadCompletionHandlerBlock& completionHandler)>;
using CLDStorageTransferUtilityDownloadBlocksAssigner =
    std::function<void(const std::shared_ptr<CLDStorageTransferUtilityDownloadTask>& task,
                       CLDStorageTransferUtilityDownloadProgressBlock& downloadProgress,
                       CLDStorageTransferUtilityDownloadCompletionHandlerBlock& completionHandler)>;

class CLDStorageTransferUtility : public CLDService {
public:
    // "com.walkietalkie.cld.CLDStorageTransferUtility.Identifier".
    static const std::string& defaultIdentifier();

    // The utility made (once) from the default service configuration, on the
    // default identifier; raises while there is no default configuration.
    static std::shared_ptr<CLDStorageTransferUtility> defaultStorageTransferUtility();
    // A utility on the identifier "<default identifier>.<key>", replacing an earlier one.
    static void registerStorageTransferUtilityWithConfiguration(
        const std::shared_ptr<CLDServiceConfiguration>& configuration, const std::string& key);
    static std::shared_ptr<CLDStorageTransferUtility> StorageTransferUtilityForKey(const std::string& key);
    static void removeStorageTransferUtilityForKey(const std::string& key);
    // The application's hook for background-session events: stores the
    // handler on the default utility (if made) and on every registered one
    // whose identifier is the given one; it runs when all events are delivered.
    static void
    interceptApplicationHandleEventsForBackgroundURLSession(const std::string& identifier,
                                                            std::function<void()> completionHandler);

    // The caller's configuration is copied; the copy gets the "transfer-utility"
    // product token. Its session configuration, when set, lends the background
    // session its connection settings (connect-to map, extra anchors).
    static std::shared_ptr<CLDStorageTransferUtility>
    utilityWithConfiguration(const std::shared_ptr<CLDServiceConfiguration>& configuration,
                             const std::optional<std::string>& identifier);
    ~CLDStorageTransferUtility() override;

    // Writes the bytes to a temporary file and uploads that.
    CLDTaskPtr uploadData(const platform::Data& data, const std::string& bucket, const std::string& key,
                          const std::optional<std::string>& contentType,
                          std::shared_ptr<CLDStorageTransferUtilityUploadExpression> expression,
                          CLDStorageTransferUtilityUploadCompletionHandlerBlock completionHandler);
    // A task whose result is the CLDStorageTransferUtilityUploadTask once the upload has started.
    CLDTaskPtr uploadFile(const std::string& path, const std::string& bucket, const std::string& key,
                          const std::optional<std::string>& contentType,
                          std::shared_ptr<CLDStorageTransferUtilityUploadExpression> expression,
                          CLDStorageTransferUtilityUploadCompletionHandlerBlock completionHandler);
    // The object's bytes delivered in memory.
    CLDTaskPtr
    downloadDataFromBucket(const std::string& bucket, const std::string& key,
                           std::shared_ptr<CLDStorageTransferUtilityDownloadExpression> expression,
                           CLDStorageTransferUtilityDownloadCompletionHandlerBlock completionHandler);
    // A task whose result is the CLDStorageTransferUtilityDownloadTask once
    // the download has started; without a path the bytes come in memory.
    CLDTaskPtr downloadToURL(const std::optional<std::string>& path, const std::string& bucket,
                             const std::string& key,
                             std::shared_ptr<CLDStorageTransferUtilityDownloadExpression> expression,
                             CLDStorageTransferUtilityDownloadCompletionHandlerBlock completionHandler);

    // Lets the caller attach callbacks to every task of the session.
    void enumerateToAssignBlocks(CLDStorageTransferUtilityUploadBlocksAssigner uploadAssigner,
                                 CLDStorageTransferUtilityDownloadBlocksAssigner downloadAssigner);
    // Tasks whose result is an array of the session's utility tasks.
    CLDTaskPtr getAllTasks();
    CLDTaskPtr getUploadTasks();
    CLDTaskPtr getDownloadTasks();

    // Removes the utility's own temporary files older than 3060 seconds.
    void cleanUpTemporaryDirectory();

    // The utility task of a session task (made for one it does not know yet),
    // or null for a session task of the other kind.
    std::shared_ptr<CLDStorageTransferUtilityUploadTask>
    getUploadTask(const std::shared_ptr<platform::URLSessionTask>& sessionTask);
    std::shared_ptr<CLDStorageTransferUtilityDownloadTask>
    getDownloadTask(const std::shared_ptr<platform::URLSessionTask>& sessionTask);
    void cleanUpTask(const std::shared_ptr<CLDStorageTransferUtilityTask>& task);

    const std::shared_ptr<CLDServiceConfiguration>& configuration() const { return configuration_; }
    const std::shared_ptr<CLDStoragePreSignedURLBuilder>& preSignedURLBuilder() const {
        return preSignedURLBuilder_;
    }
    const std::shared_ptr<platform::URLSession>& session() const { return session_; }
    const std::string& sessionIdentifier() const { return sessionIdentifier_; }
    const std::string& temporaryDirectoryPath() const { return temporaryDirectoryPath_; }
    std::function<void()> backgroundURLSessionCompletionHandler() const;
    void setBackgroundURLSessionCompletionHandler(std::function<void()> handler);

private:
    // The utility task of a session task of the given kind: the recorded one,
    // or a new one with only the session task (one carried over from elsewhere).
    template <class Task>
    std::shared_ptr<Task> utilityTaskFor(const std::shared_ptr<platform::URLSessionTask>& sessionTask,
                                         platform::URLSessionTaskKind kind, const char* refusal) WT_EXCLUDES(mutex_);
    class SessionDelegate;
    enum class Listing { All, Uploads, Downloads };

    CLDStorageTransferUtility(const std::shared_ptr<CLDServiceConfiguration>& configuration,
                              std::string identifier);
    void start();
    std::weak_ptr<CLDStorageTransferUtility> weakSelf();
    CLDTaskPtr listTasks(Listing listing);
    CLDTaskPtr
    startTransfer(const std::shared_ptr<CLDStorageTransferUtilityTask>& task,
                  CLDStorageGetPreSignedURLRequest request,
                  const std::function<std::shared_ptr<platform::URLSessionTask>(platform::URLRequest)>&
                      makeSessionTask);

    // Session events (on the delegate queue).
    void sessionDidSendBodyData(const std::shared_ptr<platform::URLSessionTask>& task, int64_t sent,
                                int64_t total, int64_t expected);
    void sessionDidReceiveData(const std::shared_ptr<platform::URLSessionTask>& task,
                               const platform::Data& data);
    void sessionDidWriteData(const std::shared_ptr<platform::URLSessionTask>& task, int64_t written,
                             int64_t total, int64_t expected);
    void sessionDidFinishDownloading(const std::shared_ptr<platform::URLSessionTask>& task,
                                     const std::string& location);
    void sessionDidComplete(const std::shared_ptr<platform::URLSessionTask>& task, platform::ErrorPtr error);
    void sessionDidFinishEvents();

    std::shared_ptr<CLDServiceConfiguration> configuration_;
    std::shared_ptr<CLDStoragePreSignedURLBuilder> preSignedURLBuilder_;
    std::shared_ptr<platform::URLSession> session_;
    std::string sessionIdentifier_;
    std::string temporaryDirectoryPath_;
    bool temporaryDirectoryIsPrivate_ = false;

    mutable platform::Mutex mutex_;
    // Session task identifier to utility task.
    std::map<uint64_t, std::shared_ptr<CLDStorageTransferUtilityTask>> taskDictionary_ WT_GUARDED_BY(mutex_);
    // The start of what the service answered to each upload, for its error.
    std::map<uint64_t, platform::Data> answers_ WT_GUARDED_BY(mutex_);
    std::function<void()> backgroundURLSessionCompletionHandler_ WT_GUARDED_BY(mutex_);
};
