/*
 * Runs a URL session and routes what happens to its tasks. A factory asks the session for a task,
 * wraps the caller's blocks in a task delegate and files that delegate under the task's
 * identifier. Session callbacks for data, downloads and completion look it up there, and
 * completion takes the entry out again. The table is guarded by lock_, the replaceable settings by
 * settingsMutex_. A manager has to come from create, since the session does not exist until setUp
 * has run.
 */
#include "webclient/WCURLSessionManager.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/DispatchSemaphore.h"
#include "platform/runloop/OperationQueue.h"
#include "platform/security/Trust.h"
#include "webclient/WCNetworkReachabilityManager.h"
#include "webclient/WCSecurityPolicy.h"
#include "webclient/WCURLResponseSerialization.h"
#include "webclient/WCURLSessionNotifications.h"

#include <cstdio>
#include <utility>

using platform::AuthChallengeDisposition;
using platform::DispatchQueue;
using platform::NotificationCenter;
using platform::URLSessionTask;
using platform::URLSessionTaskState;
using platform::Value;

namespace {

// Every task of the process announces its resume and suspend through the two
// private notifications, whenever the call found the task in another state.
const int kTaskLifecycleHook = URLSessionTask::addLifecycleObserver({
    [](const std::shared_ptr<URLSessionTask>& task, URLSessionTaskState before) {
        // The task travels as the notification's object, which is what the per-task observers are
        // registered for. A second resume of a task already Running posts nothing.
        if (before != URLSessionTaskState::Running) NotificationCenter::defaultCenter().post(SessionTaskResumedNotification, task);
    },
    [](const std::shared_ptr<URLSessionTask>& task, URLSessionTaskState before) {
        if (before != URLSessionTaskState::Suspended) NotificationCenter::defaultCenter().post(SessionTaskSuspendedNotification, task);
    },
});

// The address is unique among managers alive at the same time, which is enough to tell within the
// process whose task a description belongs to. It means nothing to a later process, so tasks found
// in the session at start are stamped anew.
std::string identityOf(const void* manager) {
    char text[32];
    std::snprintf(text, sizeof(text), "%p", manager);
    return text;
}

} // namespace

// Construction has two phases because setUp calls self(), and shared_from_this works only once a
// shared_ptr owns the object. The plain new is there because the constructor is protected and
// std::make_shared could not call it.
std::shared_ptr<WCURLSessionManager> WCURLSessionManager::create(std::optional<platform::URLSessionConfiguration> configuration) {
    std::shared_ptr<WCURLSessionManager> manager(new WCURLSessionManager(std::move(configuration)));
    manager->setUp();
    return manager;
}

WCURLSessionManager::WCURLSessionManager(std::optional<platform::URLSessionConfiguration> configuration)
    : configuration_(configuration ? std::move(*configuration) : platform::URLSessionConfiguration::defaultConfiguration()),
      operationQueue_(platform::OperationQueue::create("walkie.webclient.networking.session.manager.delegate")),
      taskDescription_(identityOf(this)), responseSerializer_(WCJSONResponseSerializer::serializer()),
      securityPolicy_(WCSecurityPolicy::defaultPolicy()), reachabilityManager_(WCNetworkReachabilityManager::sharedManager()) {
    (void)kTaskLifecycleHook;
    // One operation at a time makes the session's callbacks run one after another, so the data
    // chunks and the completion of a task do not overlap.
    operationQueue_->setMaxConcurrentOperationCount(1);
}

void WCURLSessionManager::setUp() {
    session_ = platform::URLSession::create(configuration_, self(), operationQueue_);
    // Tasks the session already has get task delegates without callbacks. The
    // answer comes later: a task whose factory attached a delegate meanwhile keeps it.
    auto manager = self();
    // The block holds a strong pointer, so the manager is still there when the lists arrive, even
    // if the caller has dropped it by then.
    session_->getTasks([manager](platform::URLSession::TaskLists lists) {
        for (const auto& task : lists.dataTasks) manager->adoptTask(task);
        for (const auto& task : lists.uploadTasks) manager->adoptTask(task);
        for (const auto& task : lists.downloadTasks) manager->adoptTask(task);
    });
}

// The delegate is built before lock_ is taken, because makeTaskDelegate locks settingsMutex_ and
// the two mutexes then do not nest. On the early return the unused delegate is destroyed after the
// unlock, as locals go in reverse order.
void WCURLSessionManager::adoptTask(const TaskPtr& task) {
    auto delegate = makeTaskDelegate(nullptr);
    platform::MutexLock lock(lock_);
    // emplace leaves an existing entry alone and reports false, so check and insertion are one
    // step under the lock. In two separate steps, a factory could file its delegate in between and
    // have it overwritten.
    if (!mutableTaskDelegatesKeyedByTaskIdentifier_.emplace(task->taskIdentifier(), delegate).second) return;
    // taskDidChange drops tasks whose description differs from this manager's, so without the
    // stamp the resume and suspend of an adopted task would not be published.
    task->setTaskDescription(taskDescription_);
    // Runs with lock_ held, so it must not ask the manager for the task's delegate or progress:
    // those calls take the same lock.
    delegate->setupProgressForTask(task);
    addNotificationObserverForTask(task);
}

// Drops the observations registered under this address, whatever their task or name, including
// those of tasks that never reached removeDelegateForTask.
WCURLSessionManager::~WCURLSessionManager() { NotificationCenter::defaultCenter().removeObserver(this); }

// In a const method shared_from_this yields a pointer to const, which is cast back to mutable and
// then down to this class. Without a shared_ptr owner, as in the constructor, it throws
// std::bad_weak_ptr.
std::shared_ptr<WCURLSessionManager> WCURLSessionManager::self() const {
    return std::static_pointer_cast<WCURLSessionManager>(std::const_pointer_cast<platform::Object>(shared_from_this()));
}

// --- settings ---------------------------------------------------------------

#define WC_SETTING(Type, getter, setter, member)                \
    Type WCURLSessionManager::getter() const {                   \
        platform::MutexLock lock(settingsMutex_);                    \
        return member;                                           \
    }                                                            \
    void WCURLSessionManager::setter(Type value) {               \
        platform::MutexLock lock(settingsMutex_);                    \
        member = std::move(value);                               \
    }
// Each use expands to a getter that returns a copy of the shared_ptr and a setter that replaces
// it, both under settingsMutex_. A caller thus keeps the object it got even when another thread
// sets a new one meanwhile.
WC_SETTING(std::shared_ptr<WCURLResponseSerialization>, responseSerializer, setResponseSerializer, responseSerializer_)
WC_SETTING(std::shared_ptr<WCSecurityPolicy>, securityPolicy, setSecurityPolicy, securityPolicy_)
WC_SETTING(std::shared_ptr<WCNetworkReachabilityManager>, reachabilityManager, setReachabilityManager, reachabilityManager_)
WC_SETTING(std::shared_ptr<platform::DispatchQueue>, completionQueue, setCompletionQueue, completionQueue_)
WC_SETTING(std::shared_ptr<platform::DispatchGroup>, completionGroup, setCompletionGroup, completionGroup_)
#undef WC_SETTING

// --- task delegates ---------------------------------------------------------

WCURLSessionManager::TaskDelegatePtr WCURLSessionManager::makeTaskDelegate(CompletionHandler completionHandler) const {
    auto delegate = std::make_shared<WCURLSessionManagerTaskDelegate>(self(), responseSerializer());
    delegate->setCompletionHandler(std::move(completionHandler));
    return delegate;
}

WCURLSessionManager::TaskDelegatePtr WCURLSessionManager::delegateForTask(const TaskPtr& task) const {
    if (!task) return nullptr;
    platform::MutexLock lock(lock_);
    const auto found = mutableTaskDelegatesKeyedByTaskIdentifier_.find(task->taskIdentifier());
    // The pointer is copied out before the unlock, so the delegate stays alive for the caller even
    // if another thread erases its entry right after.
    return found == mutableTaskDelegatesKeyedByTaskIdentifier_.end() ? nullptr : found->second;
}

void WCURLSessionManager::setDelegateForTask(const TaskDelegatePtr& delegate, const TaskPtr& task) {
    // Declared outside the locked block so that the old delegate outlives it: its progress is
    // cleaned up, and its last reference may go, after the unlock.
    TaskDelegatePtr replaced;
    {
        platform::MutexLock lock(lock_);
        // For an identifier not yet in the table, operator[] inserts a null pointer, so the
        // exchange yields null and the replacement steps are skipped.
        auto& slot = mutableTaskDelegatesKeyedByTaskIdentifier_[task->taskIdentifier()];
        replaced = std::exchange(slot, delegate);
        // An adopted task already has its resume and suspend observers. Removing them before the
        // pair is added again leaves two registrations instead of four, so one resume is published
        // once.
        if (replaced) removeNotificationObserverForTask(task);
        delegate->setupProgressForTask(task);
        addNotificationObserverForTask(task);
    }
    // The session's answer adopted the task before its factory got here: the
    // factory's delegate takes over.
    if (replaced) replaced->cleanUpProgressForTask(task);
}

void WCURLSessionManager::removeDelegateForTask(const TaskPtr& task) {
    const auto delegate = delegateForTask(task); // locks and unlocks by itself
    // Progress observation ends outside the lock: a progress callback running on
    // the loading thread may itself ask the manager for a task's progress.
    if (delegate) delegate->cleanUpProgressForTask(task);
    // The observers and the table entry go in the same locked section, just as they are added
    // together. Erasing an identifier that is not in the table does nothing, but the task itself
    // must not be null here.
    platform::MutexLock lock(lock_);
    removeNotificationObserverForTask(task);
    mutableTaskDelegatesKeyedByTaskIdentifier_.erase(task->taskIdentifier());
}

// The common last step of the factories. A null task means the session made none: the blocks are
// then dropped and the completion handler is not called, so the caller has to check the returned
// task.
WCURLSessionManager::TaskPtr WCURLSessionManager::withDelegate(TaskPtr task, TaskBlocks blocks) {
    if (!task) return nullptr;
    auto delegate = makeTaskDelegate(std::move(blocks.completionHandler));
    // The hook is installed only when there is a destination block. It adapts the arguments: the
    // caller's block gets the temporary location and the response the task has when the download
    // ends.
    if (blocks.destination) {
        delegate->setDownloadTaskDidFinishDownloading(
            [destination = std::move(blocks.destination)](const SessionPtr&, const TaskPtr& task, const std::string& location) {
                return destination(location, task->response());
            });
    }
    // Stamped before the observers are registered, so the first resume already passes the identity
    // check in taskDidChange.
    task->setTaskDescription(taskDescription_);
    setDelegateForTask(delegate, task);
    // The task is still suspended, so no transfer has started before the progress blocks are in
    // place. A block the factory did not fill, such as download progress for an upload, arrives
    // here empty.
    delegate->setUploadProgressBlock(std::move(blocks.uploadProgress));
    delegate->setDownloadProgressBlock(std::move(blocks.downloadProgress));
    return task;
}

// --- resume and suspend -----------------------------------------------------

void WCURLSessionManager::addNotificationObserverForTask(const TaskPtr& task) {
    // The center keeps these blocks, so a strong pointer in them would keep the manager alive for
    // as long as it observes a task. With the weak one, a notification that comes after the
    // manager has gone does nothing.
    std::weak_ptr<WCURLSessionManager> weak = self();
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(this, SessionTaskResumedNotification, task, [weak](const platform::Notification& notification) {
        if (auto manager = weak.lock()) manager->taskDidChange(notification.object, TaskDidResumeNotification);
    });
    center.addObserver(this, SessionTaskSuspendedNotification, task, [weak](const platform::Notification& notification) {
        if (auto manager = weak.lock()) manager->taskDidChange(notification.object, TaskDidSuspendNotification);
    });
}

void WCURLSessionManager::removeNotificationObserverForTask(const TaskPtr& task) {
    auto& center = NotificationCenter::defaultCenter();
    center.removeObserver(this, SessionTaskSuspendedNotification, task);
    center.removeObserver(this, SessionTaskResumedNotification, task);
}

void WCURLSessionManager::taskDidChange(const platform::ObjectPtr& object, const char* publicName) const {
    const auto task = std::dynamic_pointer_cast<URLSessionTask>(object);
    if (!task || task->taskDescription() != taskDescription_) return;
    // The public notification goes out later on the main queue, so the thread calling resume does
    // not wait for its observers. The block copies just the pointer publicName, so the text must
    // outlive it, as a constant does.
    DispatchQueue::main()->async([task, publicName] { NotificationCenter::defaultCenter().post(publicName, task); });
}

// --- factories --------------------------------------------------------------

WCURLSessionManager::TaskPtr WCURLSessionManager::dataTaskWithRequest(const platform::URLRequest& request,
                                                                      CompletionHandler completionHandler) {
    return dataTaskWithRequest(request, nullptr, nullptr, std::move(completionHandler));
}

WCURLSessionManager::TaskPtr WCURLSessionManager::dataTaskWithRequest(const platform::URLRequest& request,
                                                                      ProgressBlock uploadProgress, ProgressBlock downloadProgress,
                                                                      CompletionHandler completionHandler) {
    return withDelegate(session_->dataTask(request), {.uploadProgress = std::move(uploadProgress),
                                                      .downloadProgress = std::move(downloadProgress),
                                                      .completionHandler = std::move(completionHandler)});
}

WCURLSessionManager::TaskPtr WCURLSessionManager::uploadTaskWithRequest(const platform::URLRequest& request,
                                                                        const std::string& fromFile, ProgressBlock progress,
                                                                        CompletionHandler completionHandler) {
    auto task = session_->uploadTaskFromFile(request, fromFile);
    if (!task && attemptsToRecreateUploadTasks_ && configuration_.identifier()) {
        // At most three more calls, four in all. If the first retry works, the loop stops with
        // attempt at 1, because task is set.
        for (int attempt = 0; !task && attempt < 3; ++attempt) task = session_->uploadTaskFromFile(request, fromFile);
    }
    return withDelegate(std::move(task), {.uploadProgress = std::move(progress),
                                          .completionHandler = std::move(completionHandler)});
}

WCURLSessionManager::TaskPtr WCURLSessionManager::uploadTaskWithRequest(const platform::URLRequest& request,
                                                                        const platform::Data& fromData, ProgressBlock progress,
                                                                        CompletionHandler completionHandler) {
    return withDelegate(session_->uploadTask(request, fromData), {.uploadProgress = std::move(progress),
                                                                  .completionHandler = std::move(completionHandler)});
}

WCURLSessionManager::TaskPtr WCURLSessionManager::uploadTaskWithStreamedRequest(const platform::URLRequest& request,
                                                                                ProgressBlock progress,
                                                                                CompletionHandler completionHandler) {
    return withDelegate(session_->uploadTaskWithStreamedRequest(request),
                        {.uploadProgress = std::move(progress), .completionHandler = std::move(completionHandler)});
}

WCURLSessionManager::TaskPtr WCURLSessionManager::downloadTaskWithRequest(const platform::URLRequest& request,
                                                                          ProgressBlock progress, Destination destination,
                                                                          CompletionHandler completionHandler) {
    return withDelegate(session_->downloadTask(request), {.downloadProgress = std::move(progress),
                                                          .destination = std::move(destination),
                                                          .completionHandler = std::move(completionHandler)});
}

WCURLSessionManager::TaskPtr WCURLSessionManager::downloadTaskWithResumeData(const platform::Data& resumeData,
                                                                             ProgressBlock progress, Destination destination,
                                                                             CompletionHandler completionHandler) {
    return withDelegate(session_->downloadTaskWithResumeData(resumeData),
                        {.downloadProgress = std::move(progress),
                         .destination = std::move(destination),
                         .completionHandler = std::move(completionHandler)});
}

// --- queries ----------------------------------------------------------------

std::shared_ptr<platform::Progress> WCURLSessionManager::uploadProgressForTask(const TaskPtr& task) const {
    // Gives null for a completed task as well, because didCompleteWithError drops its delegate.
    const auto delegate = delegateForTask(task);
    return delegate ? delegate->uploadProgress() : nullptr;
}

std::shared_ptr<platform::Progress> WCURLSessionManager::downloadProgressForTask(const TaskPtr& task) const {
    const auto delegate = delegateForTask(task);
    return delegate ? delegate->downloadProgress() : nullptr;
}

std::vector<WCURLSessionManager::TaskPtr> WCURLSessionManager::tasksForKeyPath(const std::string& keyPath) const {
    const auto choose = [&keyPath](const platform::URLSession::TaskLists& lists) {
        if (keyPath == "dataTasks") return lists.dataTasks;
        if (keyPath == "uploadTasks") return lists.uploadTasks;
        if (keyPath == "downloadTasks") return lists.downloadTasks;
        // Any other key path, "tasks" included, gives the three lists joined: 2 data, 1 upload and
        // 3 download tasks come back as 6, in that order.
        std::vector<TaskPtr> all = lists.dataTasks;
        all.insert(all.end(), lists.uploadTasks.begin(), lists.uploadTasks.end());
        all.insert(all.end(), lists.downloadTasks.begin(), lists.downloadTasks.end());
        return all;
    };
    // Waiting for the delegate queue on the delegate queue would never end.
    if (platform::OperationQueue::currentQueue() == operationQueue_) return choose(session_->currentTasks());
    std::vector<TaskPtr> tasks;
    auto semaphore = platform::DispatchSemaphore::create(0);
    // The captured references stay valid because this frame does not return before the signal.
    session_->getTasks([&](platform::URLSession::TaskLists lists) {
        tasks = choose(lists);
        // Signalled after the assignment, or the caller could read tasks while it is still being
        // filled.
        semaphore->signal();
    });
    semaphore->wait();
    return tasks;
}

std::vector<WCURLSessionManager::TaskPtr> WCURLSessionManager::tasks() const { return tasksForKeyPath("tasks"); }
std::vector<WCURLSessionManager::TaskPtr> WCURLSessionManager::dataTasks() const { return tasksForKeyPath("dataTasks"); }
std::vector<WCURLSessionManager::TaskPtr> WCURLSessionManager::uploadTasks() const { return tasksForKeyPath("uploadTasks"); }
std::vector<WCURLSessionManager::TaskPtr> WCURLSessionManager::downloadTasks() const { return tasksForKeyPath("downloadTasks"); }

void WCURLSessionManager::invalidateSessionCancelingTasks(bool cancelPendingTasks) {
    // The block takes its own copy of the session pointer rather than this, so it works even if
    // the manager is gone when the main queue gets to it. The caller must not expect the session
    // to be invalid when this call returns.
    auto session = session_;
    DispatchQueue::main()->async([session, cancelPendingTasks] {
        if (cancelPendingTasks) {
            session->invalidateAndCancel();
        } else {
            session->finishTasksAndInvalidate();
        }
    });
}

// A subclass has to override this to keep its kind, since create builds a base
// WCURLSessionManager.
std::shared_ptr<WCURLSessionManager> WCURLSessionManager::copy() const { return create(configuration_); }

std::string WCURLSessionManager::description() const {
    return "<WCURLSessionManager: " + identityOf(this) + ", session: " + session_->description() +
           ", operationQueue: " + operationQueue_->name() + ">";
}

bool WCURLSessionManager::respondsToDelegateMethod(WCSessionDelegateMethod method) const {
    switch (method) {
    // For these four, an unset block makes the method look absent, so the session can act as if
    // its delegate had no such method. The answer follows the block at the time of the call, not
    // at the time the session was made.
    case WCSessionDelegateMethod::WillPerformHTTPRedirection: return static_cast<bool>(taskWillPerformHTTPRedirection_);
    case WCSessionDelegateMethod::DidReceiveResponse: return static_cast<bool>(dataTaskDidReceiveResponse_);
    case WCSessionDelegateMethod::WillCacheResponse: return static_cast<bool>(dataTaskWillCacheResponse_);
    case WCSessionDelegateMethod::DidFinishEventsForBackgroundSession: return static_cast<bool>(didFinishEventsForBackgroundSession_);
    // The others count as present even when their block is empty, since methods such as
    // didReceiveData have work to do without one.
    default: return true;
    }
}

// --- the session delegate ---------------------------------------------------

void WCURLSessionManager::didBecomeInvalid(const SessionPtr& session, const platform::ErrorPtr& error) {
    // The block runs before the notification, and both run on the calling thread, without the hop
    // to the main queue that taskDidChange makes.
    if (sessionDidBecomeInvalid_) sessionDidBecomeInvalid_(session, error);
    NotificationCenter::defaultCenter().post(SessionDidInvalidateNotification, session);
}

AuthChallengeDisposition WCURLSessionManager::evaluateChallenge(const platform::AuthenticationChallenge& challenge,
                                                                Credential& credential) const {
    const auto& space = challenge.protectionSpace();
    // Challenges other than server trust, and a server-trust one that brings no trust object, are
    // left to the platform; credential stays as the caller passed it.
    if (space.authenticationMethod() != platform::kAuthenticationMethodServerTrust || !space.serverTrust()) {
        return AuthChallengeDisposition::PerformDefaultHandling;
    }
    // The pointer is fetched once, so a setSecurityPolicy call during the evaluation does not
    // change the policy in use. A null policy rejects the server rather than skipping the check.
    const auto policy = securityPolicy();
    if (!policy || !policy->evaluateServerTrust(*space.serverTrust(), space.host())) {
        return AuthChallengeDisposition::RejectProtectionSpace;
    }
    credential = platform::URLCredential::forTrust(space.serverTrust());
    // Without a credential the platform decides, at both levels.
    return credential ? AuthChallengeDisposition::UseCredential : AuthChallengeDisposition::PerformDefaultHandling;
}

bool WCURLSessionManager::didReceiveChallenge(const SessionPtr& session, const platform::AuthenticationChallenge& challenge,
                                              const platform::ChallengeCompletion& completion) {
    Credential credential;
    // A block takes the place of evaluateChallenge entirely: the security policy is not consulted
    // unless the block does so itself.
    const auto disposition = sessionDidReceiveChallenge_ ? sessionDidReceiveChallenge_(session, challenge, credential)
                                                         : evaluateChallenge(challenge, credential);
    if (completion) completion(disposition, credential);
    return true;
}

bool WCURLSessionManager::didReceiveTaskChallenge(const SessionPtr& session, const TaskPtr& task,
                                                  const platform::AuthenticationChallenge& challenge,
                                                  const platform::ChallengeCompletion& completion) {
    Credential credential;
    // The task-level block is independent of the session-level one: with only the latter set, a
    // task challenge still goes to evaluateChallenge.
    const auto disposition = taskDidReceiveChallenge_ ? taskDidReceiveChallenge_(session, task, challenge, credential)
                                                      : evaluateChallenge(challenge, credential);
    if (completion) completion(disposition, credential);
    return true;
}

bool WCURLSessionManager::didFinishEventsForBackgroundSession(const SessionPtr& session) {
    if (!didFinishEventsForBackgroundSession_) return false;
    // A copy, so the queued call runs the block set now, even if the setter replaces it before the
    // main queue gets there.
    auto block = didFinishEventsForBackgroundSession_;
    DispatchQueue::main()->async([block, session] { block(session); });
    return true;
}

bool WCURLSessionManager::willPerformHTTPRedirection(const SessionPtr& session, const TaskPtr& task,
                                                     const platform::HTTPURLResponse& response, const platform::URLRequest& request,
                                                     const std::function<void(std::optional<platform::URLRequest>)>& completion) {
    // On false the completion has not been called, and the session has to go on by itself.
    if (!taskWillPerformHTTPRedirection_) return false;
    const auto next = taskWillPerformHTTPRedirection_(session, task, response, request);
    if (completion) completion(next);
    return true;
}

bool WCURLSessionManager::needNewBodyStream(const SessionPtr& session, const TaskPtr& task,
                                            const std::function<void(std::shared_ptr<platform::BodyStream>)>& completion) {
    std::shared_ptr<platform::BodyStream> stream;
    if (taskNeedNewBodyStream_) {
        // The block has the last word: if it returns null, the request's own stream is not used as
        // a fallback.
        stream = taskNeedNewBodyStream_(session, task);
    } else if (const auto& original = task->originalRequest().httpBodyStream()) {
        // A copy, because a body may have to be sent more than once, for example after an
        // authentication challenge, and a stream that has been read cannot serve again.
        stream = original->copy();
    }
    if (completion) completion(stream);
    return true;
}

void WCURLSessionManager::didSendBodyData(const SessionPtr& session, const TaskPtr& task, int64_t bytesSent, int64_t totalBytesSent,
                                          int64_t totalBytesExpectedToSend) {
    int64_t expected = totalBytesExpectedToSend;
    if (expected == platform::kTransferSizeUnknown) {
        if (const auto length = task->originalRequest().valueForHTTPHeaderField("Content-Length")) {
            try {
                // std::stoll throws on text with no leading number or with a value too large. The
                // assignment then does not happen and expected keeps the unknown marker, so a bad
                // header does not stop the callback. With "2048" the block sees 2048.
                expected = std::stoll(*length);
            } catch (...) {
            }
        }
    }
    if (taskDidSendBodyData_) taskDidSendBodyData_(session, task, bytesSent, totalBytesSent, expected);
}

void WCURLSessionManager::didCompleteWithError(const SessionPtr& session, const TaskPtr& task, const platform::ErrorPtr& error) {
    if (const auto delegate = delegateForTask(task)) {
        // The delegate finishes before its entry is removed, because removal also ends its
        // progress tracking.
        delegate->didCompleteWithError(session, task, error);
        removeDelegateForTask(task);
    }
    if (taskDidComplete_) taskDidComplete_(session, task, error);
}

bool WCURLSessionManager::didReceiveResponse(const SessionPtr& session, const TaskPtr& task, const platform::HTTPURLResponse& response,
                                             const std::function<void(platform::URLSessionResponseDisposition)>& completion) {
    if (!dataTaskDidReceiveResponse_) return false;
    const auto disposition = dataTaskDidReceiveResponse_(session, task, response);
    if (completion) completion(disposition);
    return true;
}

void WCURLSessionManager::didBecomeDownloadTask(const SessionPtr& session, const TaskPtr& dataTask, const TaskPtr& downloadTask) {
    if (const auto delegate = delegateForTask(dataTask)) {
        // Removal comes first: if both tasks had the same identifier, the reverse order would
        // erase the entry just filed. The local pointer carries the delegate, with its completion
        // handler, from one task to the other.
        removeDelegateForTask(dataTask);
        setDelegateForTask(delegate, downloadTask);
    }
    if (dataTaskDidBecomeDownloadTask_) dataTaskDidBecomeDownloadTask_(session, dataTask, downloadTask);
}

bool WCURLSessionManager::willCacheResponse(const SessionPtr& session, const TaskPtr& task, const platform::CachedURLResponse& proposed,
                                            const std::function<void(std::optional<platform::CachedURLResponse>)>& completion) {
    // Unlike the other optional methods, this one also answers without a block, by handing back
    // the proposed response unchanged.
    completion(dataTaskWillCacheResponse_ ? dataTaskWillCacheResponse_(session, task, proposed) : proposed);
    return true;
}

void WCURLSessionManager::didReceiveData(const SessionPtr& session, const TaskPtr& task, const platform::Data& data) {
    if (const auto delegate = delegateForTask(task)) delegate->didReceiveData(task, data);
    if (dataTaskDidReceiveData_) dataTaskDidReceiveData_(session, task, data);
}

void WCURLSessionManager::didFinishDownloading(const SessionPtr& session, const TaskPtr& task, const std::string& location) {
    const auto delegate = delegateForTask(task);
    if (downloadTaskDidFinishDownloading_) {
        // A manager-wide block that names a destination wins over the task's own. If it returns
        // nothing, control falls through to the delegate, as if there were no block.
        if (const auto destination = downloadTaskDidFinishDownloading_(session, task, location)) {
            // The path is recorded up front and cleared again below when the move fails, so a
            // failed task does not end with a path where no file lies.
            if (delegate) delegate->setDownloadFileURL(destination);
            if (auto error = WCURLSessionManagerTaskDelegate::moveDownloadedFile(task, location, *destination)) {
                // No file is at the destination: the task completes with the move error.
                if (delegate) {
                    delegate->setDownloadFileURL(std::nullopt);
                    delegate->setDownloadMoveError(std::move(error));
                }
            }
            // The file has been dealt with, so the delegate must not try to move it a second time.
            return;
        }
    }
    if (delegate) delegate->didFinishDownloading(session, task, location);
}

void WCURLSessionManager::didWriteData(const SessionPtr& session, const TaskPtr& task, int64_t bytesWritten,
                                       int64_t totalBytesWritten, int64_t totalBytesExpectedToWrite) {
    // Feeds the block alone; nothing is passed to the task delegate from here.
    if (downloadTaskDidWriteData_) downloadTaskDidWriteData_(session, task, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
}

void WCURLSessionManager::didResumeAtOffset(const SessionPtr& session, const TaskPtr& task, int64_t fileOffset,
                                            int64_t expectedTotalBytes) {
    if (downloadTaskDidResume_) downloadTaskDidResume_(session, task, fileOffset, expectedTotalBytes);
}
