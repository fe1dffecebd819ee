/*
 * Declares the public face and the shared state of the session manager. A user obtains one from
 * create, chooses settings and override blocks, gets tasks from the factories, resumes them, and
 * in the end invalidates the session. In between, the same object receives the session's callbacks
 * on operationQueue_ and reaches each task's blocks through the task-delegate table. Two mutexes
 * divide the state, one for the replaceable settings and one for that table. The override blocks
 * and the retry flag belong to neither, so they are best set before tasks run.
 */
#pragma once
// Owns one URL session and is its delegate. Makes data, upload and download
// tasks, gives each a task delegate that collects the body, tracks progress
// and runs the completion, answers server-trust challenges with its security
// policy, and re-posts the resume and suspend of its own tasks as public
// notifications. Every session callback can be replaced by an override.
//
// The session keeps its delegate (this manager) until it is invalidated:
// call invalidateSessionCancelingTasks to let a manager go.

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Object.h"
#include "platform/http/URLSession.h"
#include "webclient/WCURLSessionManagerTaskDelegate.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
// Forward declarations are enough because this header uses these types through pointers alone.
class DispatchGroup;
class DispatchQueue;
class OperationQueue;
}
class WCNetworkReachabilityManager;
class WCSecurityPolicy;
class WCURLResponseSerialization;

// Delegate methods whose presence the manager reports (see respondsToDelegateMethod).
enum class WCSessionDelegateMethod {
    // An enumerator without a case of its own in respondsToDelegateMethod falls to the default
    // there and is reported as present, so a new optional method needs a case as well.
    DidBecomeInvalid,
    DidReceiveChallenge,
    DidFinishEventsForBackgroundSession,
    WillPerformHTTPRedirection,
    DidReceiveTaskChallenge,
    NeedNewBodyStream,
    DidSendBodyData,
    DidCompleteWithError,
    DidReceiveResponse,
    DidBecomeDownloadTask,
    DidReceiveData,
    WillCacheResponse,
    DidFinishDownloading,
    DidWriteData,
    DidResumeAtOffset,
};

// Instances must be owned by a shared_ptr: self() relies on shared_from_this, and the session, the
// task delegates and the observers get their pointer to the manager from it.
class WCURLSessionManager : public platform::Object, public platform::URLSessionDelegate {
public:
    using TaskPtr = std::shared_ptr<platform::URLSessionTask>;
    using SessionPtr = std::shared_ptr<platform::URLSession>;
    using ResponsePtr = std::shared_ptr<const platform::HTTPURLResponse>;
    using CompletionHandler = WCURLSessionManagerTaskDelegate::CompletionHandler;
    using ProgressBlock = WCURLSessionManagerTaskDelegate::ProgressBlock;
    using Destination = std::function<std::optional<std::string>(const std::string& temporaryLocation, const ResponsePtr& response)>;
    using Credential = std::shared_ptr<platform::URLCredential>;

    // The fifteen override callbacks.
    using SessionDidBecomeInvalidBlock = std::function<void(const SessionPtr&, const platform::ErrorPtr&)>;
    using SessionDidReceiveAuthenticationChallengeBlock = std::function<platform::AuthChallengeDisposition(
        const SessionPtr&, const platform::AuthenticationChallenge&, Credential& credential)>;
    using DidFinishEventsForBackgroundURLSessionBlock = std::function<void(const SessionPtr&)>;
    using TaskWillPerformHTTPRedirectionBlock = std::function<std::optional<platform::URLRequest>(
        const SessionPtr&, const TaskPtr&, const platform::HTTPURLResponse&, const platform::URLRequest&)>;
    using TaskDidReceiveAuthenticationChallengeBlock = std::function<platform::AuthChallengeDisposition(
        const SessionPtr&, const TaskPtr&, const platform::AuthenticationChallenge&, Credential& credential)>;
    using TaskNeedNewBodyStreamBlock = std::function<std::shared_ptr<platform::BodyStream>(const SessionPtr&, const TaskPtr&)>;
    using TaskDidSendBodyDataBlock = std::function<void(const SessionPtr&, const TaskPtr&, int64_t, int64_t, int64_t)>;
    using TaskDidCompleteBlock = std::function<void(const SessionPtr&, const TaskPtr&, const platform::ErrorPtr&)>;
    using DataTaskDidReceiveResponseBlock = std::function<platform::URLSessionResponseDisposition(
        const SessionPtr&, const TaskPtr&, const platform::HTTPURLResponse&)>;
    using DataTaskDidBecomeDownloadTaskBlock = std::function<void(const SessionPtr&, const TaskPtr&, const TaskPtr&)>;
    using DataTaskDidReceiveDataBlock = std::function<void(const SessionPtr&, const TaskPtr&, const platform::Data&)>;
    // The response to keep in the session's URL cache (the proposed one, a changed one, or nothing).
    using DataTaskWillCacheResponseBlock = std::function<std::optional<platform::CachedURLResponse>(
        const SessionPtr&, const TaskPtr&, const platform::CachedURLResponse& proposed)>;
    using DownloadTaskDidFinishDownloadingBlock =
        std::function<std::optional<std::string>(const SessionPtr&, const TaskPtr&, const std::string& location)>;
    using DownloadTaskDidWriteDataBlock = std::function<void(const SessionPtr&, const TaskPtr&, int64_t, int64_t, int64_t)>;
    using DownloadTaskDidResumeBlock = std::function<void(const SessionPtr&, const TaskPtr&, int64_t, int64_t)>;

    // A manager with the configuration (the default one when nothing is given).
    static std::shared_ptr<WCURLSessionManager> create(
        std::optional<platform::URLSessionConfiguration> configuration = std::nullopt);
    ~WCURLSessionManager() override;

    // Set once by setUp and not cleared by invalidation, so this still returns the same session
    // afterwards. The reference is valid as long as the manager lives.
    const SessionPtr& session() const { return session_; }
    const std::shared_ptr<platform::OperationQueue>& operationQueue() const { return operationQueue_; }
    const platform::URLSessionConfiguration& sessionConfiguration() const { return configuration_; }

    // The getters and setters of this group lock settingsMutex_, so they may be called from any
    // thread. A new serializer is passed to the delegates made after the change.
    std::shared_ptr<WCURLResponseSerialization> responseSerializer() const;
    void setResponseSerializer(std::shared_ptr<WCURLResponseSerialization> serializer);
    std::shared_ptr<WCSecurityPolicy> securityPolicy() const;
    // Null is not a way to switch the check off: evaluateChallenge then rejects a server-trust
    // challenge that carries a trust object.
    void setSecurityPolicy(std::shared_ptr<WCSecurityPolicy> policy);
    std::shared_ptr<WCNetworkReachabilityManager> reachabilityManager() const;
    // Merely stored and handed out; the manager's own methods do not consult it.
    void setReachabilityManager(std::shared_ptr<WCNetworkReachabilityManager> manager);
    // Null: the main queue.
    std::shared_ptr<platform::DispatchQueue> completionQueue() const;
    void setCompletionQueue(std::shared_ptr<platform::DispatchQueue> queue);
    // Null: the shared completion group.
    std::shared_ptr<platform::DispatchGroup> completionGroup() const;
    void setCompletionGroup(std::shared_ptr<platform::DispatchGroup> group);
    bool attemptsToRecreateUploadTasksForBackgroundSessions() const { return attemptsToRecreateUploadTasks_; }
    // Matters for uploads from a file, when the session makes no task and the configuration has an
    // identifier: up to three more tries follow. Without the flag the first failure is final.
    void setAttemptsToRecreateUploadTasksForBackgroundSessions(bool attempts) { attemptsToRecreateUploadTasks_ = attempts; }

    // Task factories: each task comes back suspended; the caller resumes it.
    TaskPtr dataTaskWithRequest(const platform::URLRequest& request, CompletionHandler completionHandler);
    // Either progress block may be null. This and the other factories return null, and run none of
    // the blocks, when the session makes no task.
    TaskPtr dataTaskWithRequest(const platform::URLRequest& request, ProgressBlock uploadProgress, ProgressBlock downloadProgress,
                                CompletionHandler completionHandler);
    TaskPtr uploadTaskWithRequest(const platform::URLRequest& request, const std::string& fromFile, ProgressBlock progress,
                                  CompletionHandler completionHandler);
    TaskPtr uploadTaskWithRequest(const platform::URLRequest& request, const platform::Data& fromData, ProgressBlock progress,
                                  CompletionHandler completionHandler);
    TaskPtr uploadTaskWithStreamedRequest(const platform::URLRequest& request, ProgressBlock progress,
                                          CompletionHandler completionHandler);
    // destination gets the temporary location and the response when the download ends, and returns
    // the path for the file. It is passed over when the manager-wide block set with
    // setDownloadTaskDidFinishDownloadingBlock names a path itself.
    TaskPtr downloadTaskWithRequest(const platform::URLRequest& request, ProgressBlock progress, Destination destination,
                                    CompletionHandler completionHandler);
    TaskPtr downloadTaskWithResumeData(const platform::Data& resumeData, ProgressBlock progress, Destination destination,
                                       CompletionHandler completionHandler);

    // Null for a null task and for one without an entry in the table. Completion removes the
    // entry, so a caller that needs the progress object longer must hold on to the pointer.
    std::shared_ptr<platform::Progress> uploadProgressForTask(const TaskPtr& task) const;
    std::shared_ptr<platform::Progress> downloadProgressForTask(const TaskPtr& task) const;

    // The session's unfinished tasks. They wait for the delegate queue, except
    // when asked on it, where they answer at once.
    std::vector<TaskPtr> tasks() const;
    std::vector<TaskPtr> dataTasks() const;
    std::vector<TaskPtr> uploadTasks() const;
    std::vector<TaskPtr> downloadTasks() const;

    // The manager's identity, stamped on every task it makes.
    const std::string& taskDescriptionForSessionTasks() const { return taskDescription_; }

    // On the main queue: cancels the tasks and invalidates, or lets them finish first.
    void invalidateSessionCancelingTasks(bool cancelPendingTasks);

    // A new manager of the same kind with the session's configuration; nothing else is carried over.
    virtual std::shared_ptr<WCURLSessionManager> copy() const;
    std::string description() const override;
    // Whether the session sees the delegate method: the four optional ones only while overridden.
    bool respondsToDelegateMethod(WCSessionDelegateMethod method) const;

    // The callbacks read the block fields without a lock, so set a block before the session can
    // deliver the events it handles. Setting an empty function brings back the built-in behaviour.
    void setSessionDidBecomeInvalidBlock(SessionDidBecomeInvalidBlock block) { sessionDidBecomeInvalid_ = std::move(block); }
    // The block answers in two parts: the disposition as its result and the credential through the
    // reference, which is null on entry. While it is set, the security policy is not consulted for
    // session-level challenges.
    void setSessionDidReceiveAuthenticationChallengeBlock(SessionDidReceiveAuthenticationChallengeBlock block) {
        sessionDidReceiveChallenge_ = std::move(block);
    }
    // Setting or clearing it also changes what respondsToDelegateMethod reports. This block is
    // queued on the main queue, while the other blocks are called directly from the session
    // callback.
    void setDidFinishEventsForBackgroundURLSessionBlock(DidFinishEventsForBackgroundURLSessionBlock block) {
        didFinishEventsForBackgroundSession_ = std::move(block);
    }
    void setTaskNeedNewBodyStreamBlock(TaskNeedNewBodyStreamBlock block) { taskNeedNewBodyStream_ = std::move(block); }
    void setTaskWillPerformHTTPRedirectionBlock(TaskWillPerformHTTPRedirectionBlock block) {
        taskWillPerformHTTPRedirection_ = std::move(block);
    }
    // Covers task challenges alone; the session-level block does not stand in for it.
    void setTaskDidReceiveAuthenticationChallengeBlock(TaskDidReceiveAuthenticationChallengeBlock block) {
        taskDidReceiveChallenge_ = std::move(block);
    }
    // The last number is the expected total. When the session does not know it, the request's
    // Content-Length is used, provided it can be read as a number.
    void setTaskDidSendBodyDataBlock(TaskDidSendBodyDataBlock block) { taskDidSendBodyData_ = std::move(block); }
    // Called after the task delegate has been told and removed, so progress queries for the task
    // already return null inside the block.
    void setTaskDidCompleteBlock(TaskDidCompleteBlock block) { taskDidComplete_ = std::move(block); }
    void setDataTaskDidReceiveResponseBlock(DataTaskDidReceiveResponseBlock block) { dataTaskDidReceiveResponse_ = std::move(block); }
    // By the time it runs the task delegate has moved, so progress has to be asked for with the
    // download task.
    void setDataTaskDidBecomeDownloadTaskBlock(DataTaskDidBecomeDownloadTaskBlock block) {
        dataTaskDidBecomeDownloadTask_ = std::move(block);
    }
    void setDataTaskDidReceiveDataBlock(DataTaskDidReceiveDataBlock block) { dataTaskDidReceiveData_ = std::move(block); }
    void setDataTaskWillCacheResponseBlock(DataTaskWillCacheResponseBlock block) { dataTaskWillCacheResponse_ = std::move(block); }
    // A returned path makes the manager move the file itself; an empty optional leaves the file to
    // the task's own delegate.
    void setDownloadTaskDidFinishDownloadingBlock(DownloadTaskDidFinishDownloadingBlock block) {
        downloadTaskDidFinishDownloading_ = std::move(block);
    }
    void setDownloadTaskDidWriteDataBlock(DownloadTaskDidWriteDataBlock block) { downloadTaskDidWriteData_ = std::move(block); }
    void setDownloadTaskDidResumeBlock(DownloadTaskDidResumeBlock block) { downloadTaskDidResume_ = std::move(block); }

    // The session delegate.
    void didBecomeInvalid(const SessionPtr& session, const platform::ErrorPtr& error) override;
    // In the methods that return bool, true means the manager has dealt with the event. False
    // means that the optional block is not set and that no completion was called.
    bool didReceiveChallenge(const SessionPtr& session, const platform::AuthenticationChallenge& challenge,
                             const platform::ChallengeCompletion& completion) override;
    bool didFinishEventsForBackgroundSession(const SessionPtr& session) override;
    bool willPerformHTTPRedirection(const SessionPtr& session, const TaskPtr& task, const platform::HTTPURLResponse& response,
                                    const platform::URLRequest& request,
                                    const std::function<void(std::optional<platform::URLRequest>)>& completion) override;
    bool didReceiveTaskChallenge(const SessionPtr& session, const TaskPtr& task, const platform::AuthenticationChallenge& challenge,
                                 const platform::ChallengeCompletion& completion) override;
    bool needNewBodyStream(const SessionPtr& session, const TaskPtr& task,
                           const std::function<void(std::shared_ptr<platform::BodyStream>)>& completion) override;
    void didSendBodyData(const SessionPtr& session, const TaskPtr& task, int64_t bytesSent, int64_t totalBytesSent,
                         int64_t totalBytesExpectedToSend) override;
    void didCompleteWithError(const SessionPtr& session, const TaskPtr& task, const platform::ErrorPtr& error) override;
    bool didReceiveResponse(const SessionPtr& session, const TaskPtr& task, const platform::HTTPURLResponse& response,
                            const std::function<void(platform::URLSessionResponseDisposition)>& completion) override;
    void didBecomeDownloadTask(const SessionPtr& session, const TaskPtr& dataTask, const TaskPtr& downloadTask) override;
    void didReceiveData(const SessionPtr& session, const TaskPtr& task, const platform::Data& data) override;
    bool willCacheResponse(const SessionPtr& session, const TaskPtr& task, const platform::CachedURLResponse& proposed,
                           const std::function<void(std::optional<platform::CachedURLResponse>)>& completion) override;
    void didFinishDownloading(const SessionPtr& session, const TaskPtr& task, const std::string& location) override;
    void didWriteData(const SessionPtr& session, const TaskPtr& task, int64_t bytesWritten, int64_t totalBytesWritten,
                      int64_t totalBytesExpectedToWrite) override;
    void didResumeAtOffset(const SessionPtr& session, const TaskPtr& task, int64_t fileOffset, int64_t expectedTotalBytes) override;

protected:
    // Protected so that instances come from a function that runs setUp afterwards. A subclass
    // needs a create of its own that does the same, or session_ stays null and the task factories
    // dereference it.
    explicit WCURLSessionManager(std::optional<platform::URLSessionConfiguration> configuration);
    // Makes the session and adopts its tasks; run once right after construction.
    void setUp();

private:
    using TaskDelegatePtr = std::shared_ptr<WCURLSessionManagerTaskDelegate>;

    std::shared_ptr<WCURLSessionManager> self() const;
    TaskDelegatePtr makeTaskDelegate(CompletionHandler completionHandler) const;
    TaskDelegatePtr delegateForTask(const TaskPtr& task) const;
    // Replaces an existing entry, whereas adoptTask yields to one: a factory's delegate carries
    // the caller's blocks and must win in either order.
    void setDelegateForTask(const TaskDelegatePtr& delegate, const TaskPtr& task);
    // Call it without lock_ held: it takes the lock twice, once to look the delegate up and once
    // to erase it.
    void removeDelegateForTask(const TaskPtr& task);
    // Attaches a delegate without callbacks unless the task has one.
    void adoptTask(const TaskPtr& task);
    // What a factory's caller gives its task; a kind of task uses only some.
    struct TaskBlocks {
        // The factories fill this with designated initializers, which C++ requires in declaration
        // order, so moving a field can break them.
        ProgressBlock uploadProgress;
        ProgressBlock downloadProgress;
        Destination destination;
        CompletionHandler completionHandler;
    };
    // Gives a task the session made the delegate that carries its blocks, and
    // returns it; nothing when the session made no task.
    TaskPtr withDelegate(TaskPtr task, TaskBlocks blocks);
    // This and the removal are called with lock_ held, so neither may take it. They must stay
    // paired, or a task's changes could be published twice.
    void addNotificationObserverForTask(const TaskPtr& task);
    void removeNotificationObserverForTask(const TaskPtr& task);
    // publicName is kept as a bare pointer in a queued block, so pass a constant string.
    void taskDidChange(const platform::ObjectPtr& object, const char* publicName) const;
    std::vector<TaskPtr> tasksForKeyPath(const std::string& keyPath) const;
    // Writes credential only after the policy has accepted the trust, so callers start with a null
    // one.
    platform::AuthChallengeDisposition evaluateChallenge(const platform::AuthenticationChallenge& challenge, Credential& credential) const;

    // Constant after construction, which is why copy and the upload retry can read it without a
    // lock.
    const platform::URLSessionConfiguration configuration_;
    const std::shared_ptr<platform::OperationQueue> operationQueue_;
    SessionPtr session_;
    // Compared with a task's description to recognise the manager's own tasks, so it must not
    // change once tasks carry it.
    std::string taskDescription_;
    bool attemptsToRecreateUploadTasks_ = false;

    // Mutable because the const getters lock it.
    mutable platform::Mutex settingsMutex_;
    std::shared_ptr<WCURLResponseSerialization> responseSerializer_ WT_GUARDED_BY(settingsMutex_);
    std::shared_ptr<WCSecurityPolicy> securityPolicy_ WT_GUARDED_BY(settingsMutex_);
    std::shared_ptr<WCNetworkReachabilityManager> reachabilityManager_ WT_GUARDED_BY(settingsMutex_);
    std::shared_ptr<platform::DispatchQueue> completionQueue_ WT_GUARDED_BY(settingsMutex_);
    std::shared_ptr<platform::DispatchGroup> completionGroup_ WT_GUARDED_BY(settingsMutex_);

    // The task-delegate table; never locked twice by one thread.
    mutable platform::Mutex lock_;
    // Identifiers are unique within one session, hence one table per manager. An entry lasts from
    // the factory or the adoption until the task completes or turns into a download task, when the
    // delegate is filed under the new task.
    std::map<uint64_t, TaskDelegatePtr> mutableTaskDelegatesKeyedByTaskIdentifier_ WT_GUARDED_BY(lock_);

    // An empty function means there is no override; the callbacks test the field before they call
    // it.
    SessionDidBecomeInvalidBlock sessionDidBecomeInvalid_;
    SessionDidReceiveAuthenticationChallengeBlock sessionDidReceiveChallenge_;
    DidFinishEventsForBackgroundURLSessionBlock didFinishEventsForBackgroundSession_;
    TaskWillPerformHTTPRedirectionBlock taskWillPerformHTTPRedirection_;
    TaskDidReceiveAuthenticationChallengeBlock taskDidReceiveChallenge_;
    TaskNeedNewBodyStreamBlock taskNeedNewBodyStream_;
    TaskDidSendBodyDataBlock taskDidSendBodyData_;
    TaskDidCompleteBlock taskDidComplete_;
    DataTaskDidReceiveResponseBlock dataTaskDidReceiveResponse_;
    DataTaskDidBecomeDownloadTaskBlock dataTaskDidBecomeDownloadTask_;
    DataTaskDidReceiveDataBlock dataTaskDidReceiveData_;
    DataTaskWillCacheResponseBlock dataTaskWillCacheResponse_;
    DownloadTaskDidFinishDownloadingBlock downloadTaskDidFinishDownloading_;
    DownloadTaskDidWriteDataBlock downloadTaskDidWriteData_;
    DownloadTaskDidResumeBlock downloadTaskDidResume_;
};
