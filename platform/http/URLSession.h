#pragma once
// A URL session: makes tasks, loads them on the URL-loading worker, and tells
// its delegate about them on the delegate queue (a serial operation queue of
// its own when none is given). The session keeps its delegate until it is
// invalidated; after invalidation it makes no new tasks.
//
// Each session has its own connections and cookies. Every new TLS connection
// raises a server-trust challenge: the session-level delegate method first,
// else the task-level one, else the default evaluation (system anchors and
// the configuration's extra CA file, the host's name). A session whose
// delegate answers no such challenge (or that has none) makes the default
// evaluation in the handshake itself; otherwise the handshake stops, the
// delegate is asked, and a new connection presenting the accepted chain goes
// ahead.

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Object.h"
#include "platform/http/URLSessionConfiguration.h"
#include "platform/http/URLSessionDelegate.h"
#include "platform/http/URLSessionTask.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class OperationQueue;
namespace http_detail {
class ConnectionPool;
class DelegateEvents;
class TaskDriver;
class Transport;
}

class URLSession : public Object {
public:
    using TaskPtr = std::shared_ptr<URLSessionTask>;
    struct TaskLists {
        std::vector<TaskPtr> dataTasks;
        std::vector<TaskPtr> uploadTasks;
        std::vector<TaskPtr> downloadTasks;
    };

    static std::shared_ptr<URLSession> create(URLSessionConfiguration configuration,
                                              std::shared_ptr<URLSessionDelegate> delegate = nullptr,
                                              std::shared_ptr<OperationQueue> delegateQueue = nullptr);
    ~URLSession() override;

    const URLSessionConfiguration& configuration() const { return configuration_; }
    std::shared_ptr<URLSessionDelegate> delegate() const;
    const std::shared_ptr<OperationQueue>& delegateQueue() const { return delegateQueue_; }

    // Task factories; each task starts suspended. Nothing once invalidated.
    TaskPtr dataTask(URLRequest request);
    // The body given here is sent; the request's own body is ignored.
    TaskPtr uploadTask(URLRequest request, Data body);
    TaskPtr uploadTaskFromFile(URLRequest request, std::string filePath);
    // The body comes from the request's body stream.
    TaskPtr uploadTaskWithStreamedRequest(URLRequest request);
    TaskPtr downloadTask(URLRequest request);
    // Continues a download from what cancelByProducingResumeData gave.
    TaskPtr downloadTaskWithResumeData(const Data& resumeData);

    // The tasks not yet completed, reported on the delegate queue.
    void getTasks(std::function<void(TaskLists)> completion);
    // The same lists, read at once on the calling thread.
    TaskLists currentTasks() const;

    // Lets running tasks finish, then invalidates.
    void finishTasksAndInvalidate() WT_EXCLUDES(mutex_);
    // Cancels every task, then invalidates.
    void invalidateAndCancel() WT_EXCLUDES(mutex_);

    std::string description() const override;

private:
    friend class http_detail::TaskDriver;
    URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
               std::shared_ptr<OperationQueue> delegateQueue, std::shared_ptr<http_detail::Transport> transport);

    // The request moves from the public call into the task, not copied on the way.
    TaskPtr makeTask(URLSessionTaskKind kind, URLRequest&& request, std::shared_ptr<BodyStream> uploadBody);
    void taskFinished(const TaskPtr& task) WT_EXCLUDES(mutex_);
    // Whether the session is invalidated with no task left and its delegate
    // not yet told; marks it told. The caller posts it with the lock let go.
    bool takeDueInvalidation() WT_REQUIRES(mutex_);
    void postInvalidation() WT_EXCLUDES(mutex_);

    const URLSessionConfiguration configuration_;
    const std::shared_ptr<OperationQueue> delegateQueue_;
    // Everything the session tells its delegate goes through here, in order.
    const std::shared_ptr<http_detail::DelegateEvents> events_;
    const std::shared_ptr<http_detail::Transport> transport_;
    const std::shared_ptr<http_detail::ConnectionPool> pool_;
    // Read once from the delegate when the session is made.
    const bool delegateAnswersServerTrust_;

    mutable platform::Mutex mutex_;
    std::shared_ptr<URLSessionDelegate> delegate_ WT_GUARDED_BY(mutex_);
    // In the order they were made, which is their identifiers' order: a
    // list whose storage stays from task to task, where a tree would cost a
    // block of memory for each task. Tasks end about in the order they were
    // made, near the front: a deque closes the gap from that side, where a
    // vector moved every later task (64 of them with 64 outstanding).
    std::deque<TaskPtr> tasks_ WT_GUARDED_BY(mutex_);
    uint64_t lastIdentifier_ WT_GUARDED_BY(mutex_) = 0;
    bool invalidated_ WT_GUARDED_BY(mutex_) = false;
    bool invalidationPosted_ WT_GUARDED_BY(mutex_) = false;
};

} // namespace platform
