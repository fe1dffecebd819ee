/*
 * Makes tasks, lists them until they finish and works out when the session may let go of its
 * delegate. The factories go through makeTask, which adds the task to the list under the session's
 * lock, and taskFinished takes it off. Invalidation has two halves: a flag that stops new tasks at
 * once, and a final event that waits for the list to empty. Notifications are posted after the
 * lock is released.
 */
#include "platform/http/URLSession.h"

#include "platform/http/DelegateEvents.h"
#include "platform/http/TaskDriver.h"
#include "platform/http/URLError.h"
#include "platform/runloop/OperationQueue.h"

#include <algorithm>
#include <sstream>

namespace platform {

using http_detail::TaskDriver;

std::shared_ptr<URLSession> URLSession::create(URLSessionConfiguration configuration,
                                               std::shared_ptr<URLSessionDelegate> delegate,
                                               std::shared_ptr<OperationQueue> delegateQueue) {
    // The engine lives as long as the process: the session does not own it.
    std::shared_ptr<http_detail::Transport> engine(std::shared_ptr<void>(), &http_detail::TransferEngine::shared());
    return TaskDriver::makeSession(std::move(configuration), std::move(delegate), std::move(engine), std::move(delegateQueue));
}

// Members are initialised in the order the class declares them, and this relies on it: events_ and
// pool_ read the members because the parameters are already moved from, and the delegate is
// questioned before delegate_ takes it.
URLSession::URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
                       std::shared_ptr<OperationQueue> delegateQueue, std::shared_ptr<http_detail::Transport> transport)
    : configuration_(std::move(configuration)), delegateQueue_(std::move(delegateQueue)),
      events_(std::make_shared<http_detail::DelegateEvents>(delegateQueue_)), transport_(std::move(transport)),
      pool_(transport_->makePool()), delegateAnswersServerTrust_(delegate && delegate->answersServerTrust()),
      delegate_(std::move(delegate)) {}

URLSession::~URLSession() = default;

std::shared_ptr<URLSessionDelegate> URLSession::delegate() const {
    platform::MutexLock lock(mutex_);
    // A copy, so the delegate stays alive for the caller even if the invalidation event drops the
    // session's own reference meanwhile.
    return delegate_;
}

// The check and the listing share one lock, so a task is either seen by an invalidation or not
// made at all. Identifiers run 1, 2, 3 and tasks are appended, which keeps the list sorted for the
// search in taskFinished.
URLSession::TaskPtr URLSession::makeTask(URLSessionTaskKind kind, URLRequest&& request, std::shared_ptr<BodyStream> uploadBody) {
    platform::MutexLock lock(mutex_);
    if (invalidated_) return nullptr;
    auto session = std::static_pointer_cast<URLSession>(shared_from_this());
    TaskPtr task = std::make_shared<http_detail::SessionTask>(URLSessionTask::Key{}, kind, ++lastIdentifier_, std::move(request),
                                                               session, std::move(uploadBody));
    task->setMaximumResponseBodyBytes(configuration_.maximumResponseBodyBytes());
    task->setMaximumDownloadFileBytes(configuration_.maximumDownloadFileBytes());
    tasks_.push_back(task);
    return task;
}

URLSession::TaskPtr URLSession::dataTask(URLRequest request) { return makeTask(URLSessionTaskKind::Data, std::move(request), nullptr); }

URLSession::TaskPtr URLSession::uploadTask(URLRequest request, Data body) {
    return makeTask(URLSessionTaskKind::Upload, std::move(request), BodyStream::withData(std::move(body)));
}

URLSession::TaskPtr URLSession::uploadTaskFromFile(URLRequest request, std::string filePath) {
    return makeTask(URLSessionTaskKind::Upload, std::move(request), BodyStream::withFile(std::move(filePath)));
}

URLSession::TaskPtr URLSession::uploadTaskWithStreamedRequest(URLRequest request) {
    // Taken before the request is moved away; null when the request has no stream.
    auto stream = request.httpBodyStream();
    return makeTask(URLSessionTaskKind::Upload, std::move(request), std::move(stream));
}

URLSession::TaskPtr URLSession::downloadTask(URLRequest request) {
    return makeTask(URLSessionTaskKind::Download, std::move(request), nullptr);
}

URLSession::TaskPtr URLSession::downloadTaskWithResumeData(const Data& resumeData) {
    const auto parsed = http_detail::ResumeData::parse(resumeData);
    auto task = makeTask(URLSessionTaskKind::Download, URLRequest(parsed ? parsed->url : std::string()), nullptr);
    if (!task) return nullptr;
    platform::MutexLock lock(task->mutex_);
    auto& runtime = *task->runtime_;
    // Unreadable resume data still gives a task, with an empty URL and this mark; null is returned
    // only for an invalidated session.
    if (!parsed) {
        runtime.download.invalidResumeData = true;
        return task;
    }
    runtime.download.path = parsed->path;
    runtime.download.offset = parsed->offset;
    runtime.download.validator = parsed->validator;
    return task;
}

URLSession::TaskLists URLSession::currentTasks() const {
    platform::MutexLock lock(mutex_);
    TaskLists lists;
    for (const auto& task : tasks_) {
        // A task can be completed and still listed until taskFinished removes it.
        if (task->state() == URLSessionTaskState::Completed) continue;
        switch (task->kind()) {
        case URLSessionTaskKind::Data: lists.dataTasks.push_back(task); break;
        case URLSessionTaskKind::Upload: lists.uploadTasks.push_back(task); break;
        case URLSessionTaskKind::Download: lists.downloadTasks.push_back(task); break;
        }
    }
    return lists;
}

void URLSession::getTasks(std::function<void(TaskLists)> completion) {
    if (!completion) return;
    auto session = std::static_pointer_cast<URLSession>(shared_from_this());
    // The lists are built when the event runs, so a task that completes after the call is left
    // out.
    events_->post([session, completion = std::move(completion)] { completion(session->currentTasks()); });
}

void URLSession::finishTasksAndInvalidate() {
    bool due = false;
    {
        platform::MutexLock lock(mutex_);
        invalidated_ = true;
        due = takeDueInvalidation();
    }
    if (due) postInvalidation();
}

void URLSession::invalidateAndCancel() {
    platform::UniqueLock lock(mutex_);
    invalidated_ = true;
    // Cancelling works on a copy with the lock released, since taskFinished needs the same lock
    // and changes the list. The flag is already set, so no task can be added after the copy.
    const std::vector<TaskPtr> running(tasks_.begin(), tasks_.end());
    lock.unlock();
    for (const auto& task : running) task->cancel();
    lock.lock();
    // False if tasks are still listed, or if the last taskFinished already claimed the event
    // during the cancelling.
    const bool due = takeDueInvalidation();
    lock.unlock();
    if (due) postInvalidation();
}

void URLSession::taskFinished(const TaskPtr& task) {
    platform::UniqueLock lock(mutex_);
    if (!tasks_.empty() && tasks_.front() == task) {
        tasks_.pop_front(); // as a rule the oldest ends first
    } else {
        // With 3, 4 and 7 listed, finishing 4 finds it by identifier. Finishing 5, no longer
        // listed, lands on 7, and the pointer comparison keeps 7 from being erased.
        const auto found = std::lower_bound(tasks_.begin(), tasks_.end(), task->taskIdentifier(),
                                            [](const TaskPtr& listed, uint64_t identifier) { return listed->taskIdentifier() < identifier; });
        if (found != tasks_.end() && *found == task) tasks_.erase(found);
    }
    // A background session has delivered all its events once its last task
    // has completed: the delegate hears it after that task's completion.
    const bool allEventsDelivered = configuration_.identifier() && tasks_.empty() && !invalidated_;
    // Never true together with allEventsDelivered: one needs the session invalidated, the other
    // needs it not to be.
    const bool due = takeDueInvalidation();
    lock.unlock();
    if (due) postInvalidation();
    if (!allEventsDelivered) return;
    auto session = std::static_pointer_cast<URLSession>(shared_from_this());
    events_->post([session] {
        if (const auto delegate = session->delegate()) delegate->didFinishEventsForBackgroundSession(session);
    });
}

bool URLSession::takeDueInvalidation() {
    if (!invalidated_ || invalidationPosted_ || !tasks_.empty()) return false;
    // Set under the lock, so of several callers that find the list empty only one posts the event.
    invalidationPosted_ = true;
    return true;
}

void URLSession::postInvalidation() {
    auto session = std::static_pointer_cast<URLSession>(shared_from_this());
    events_->post([session] {
        std::shared_ptr<URLSessionDelegate> delegate;
        {
            platform::MutexLock guard(session->mutex_);
            // Moved to a local so that the delegate is called, and perhaps destroyed, outside the
            // lock; it may then call delegate() without deadlock, and gets null.
            delegate = std::move(session->delegate_); // the session lets go of its delegate here
        }
        if (delegate) delegate->didBecomeInvalid(session, nullptr);
    });
}

std::string URLSession::description() const {
    std::ostringstream text;
    text << "<URLSession: " << static_cast<const void*>(this) << ">";
    return text.str();
}

} // namespace platform
