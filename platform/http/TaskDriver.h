#pragma once
// The course of one task: resumed, suspended, cancelled; one exchange
// (TaskRun) at a time started on the transport; completed once. What each
// exchange meets on the way has a unit of its own (TaskRun.h names them);
// their state is in the task's runtime, under the task's lock.
// Internal to platform/http.

#include "platform/foundation/Mutex.h"
#include "platform/http/DelegateEvents.h"
#include "platform/http/SmallBlock.h"
#include "platform/http/TaskDownload.h"
#include "platform/http/TaskRedirects.h"
#include "platform/http/TaskTrust.h"
#include "platform/http/TransferEngine.h"
#include "platform/http/URLSession.h"

#include <optional>

namespace platform::http_detail {

class TaskRun;
class CachedLoad;

// A task's state beyond what its public face shows, under the task's lock;
// each concern apart, so that each can be read alone. What an exchange keeps
// for itself on the transfer thread is the TaskRun's, not here.
struct TaskRuntime {
    // The task's course: started once, finished (completion posted) once,
    // one exchange at a time.
    bool started = false;
    bool finished = false;
    TransferEngine::TransferId transferId = 0;
    std::shared_ptr<TaskRun> run;            // the current exchange
    std::shared_ptr<BodyStream> uploadBody;  // upload tasks
    RedirectState redirects;
    TrustState trust;
    DownloadState download;
    std::shared_ptr<CachedLoad> cache;       // data tasks of a session with a URL cache
};

// The task as the session makes it: its runtime beside it in one block of
// memory (one allocation per task, not two). The runtime is a base before
// the task, so that it is made first and let go last: the task's own
// destructor still reads it.
struct TaskRuntimeBlock {
    TaskRuntime runtime;
};

class SessionTask final : private TaskRuntimeBlock, public URLSessionTask {
public:
    // Only the session's lock sees the task until it is returned: the upload
    // body is set before anyone else can take the task's lock.
    SessionTask(URLSessionTask::Key key, URLSessionTaskKind kind, uint64_t identifier, URLRequest&& request,
                std::weak_ptr<URLSession> session, std::shared_ptr<BodyStream> uploadBody)
        : TaskRuntimeBlock{}, URLSessionTask(key, kind, identifier, std::move(request), std::move(session), runtime) {
        runtime.uploadBody = std::move(uploadBody);
    }
};
// Made and let go for every request, with its shared count.
static_assert(sizeof(SessionTask) + kSharedCountBytes <= kSmallBlockBytes);

class TaskDriver {
public:
    using TaskPtr = std::shared_ptr<URLSessionTask>;
    using SessionPtr = std::shared_ptr<URLSession>;

    // A session whose exchanges run on the given transport (URLSession::create
    // gives the transfer engine); a serial queue of its own when none is given.
    static SessionPtr makeSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
                                  std::shared_ptr<Transport> transport, std::shared_ptr<OperationQueue> delegateQueue = nullptr);

    // Both answer the state the task had when the call took its lock.
    static URLSessionTaskState resume(const TaskPtr& task) WT_EXCLUDES(task->mutex_);
    static URLSessionTaskState suspend(const TaskPtr& task) WT_EXCLUDES(task->mutex_);
    static void cancel(const TaskPtr& task, std::function<void(std::optional<Data>)> resumeDataCompletion = nullptr) WT_EXCLUDES(task->mutex_);
    // A task holds its session weakly (a session and the tasks nobody started
    // go together), and an exchange holds it strongly: so a task whose session
    // is gone never began. Nothing is left to tell nor a queue to tell it on:
    // the task ends here, once, with the cancelled error. Answers the state
    // it had.
    static URLSessionTaskState endWithoutSession(const TaskPtr& task) WT_EXCLUDES(task->mutex_);

    // Called by the exchange (TaskRun) and by delegate answers.
    static void startExchange(const SessionPtr& session, const TaskPtr& task) WT_EXCLUDES(task->mutex_);
    static void finish(const SessionPtr& session, const TaskPtr& task, ErrorPtr error) WT_EXCLUDES(task->mutex_);
    // The event runs on the delegate queue, given the session's delegate of
    // that moment; it holds whatever it needs (the session's events hold the
    // session only weakly).
    static void post(const SessionPtr& session, DelegateEvents::Event event);
    // On the delegate queue: the task's end, told once.
    static void tell(CompletionEvent& event, URLSessionDelegate* delegate);
    // Whether the run is the task's exchange and the task has not finished;
    // takes no lock (URLSessionTask::liveRun_).
    static bool isCurrentRun(const TaskPtr& task, const TaskRun* run) WT_EXCLUDES(task->mutex_);
    // The value is current at once; its observers hear of it on the delegate queue.
    static void setCounter(const TaskPtr& task, TaskCounter counter, int64_t value) WT_EXCLUDES(task->mutex_);
    // The same in two steps, for a caller that holds the task's lock: the
    // value stored (any thread, any lock), true when observers are to hear
    // of it; then tellCounter, with no lock held.
    static bool storeCounter(const TaskPtr& task, TaskCounter counter, int64_t value);
    static void tellCounter(const TaskPtr& task, TaskCounter counter, int64_t value) WT_EXCLUDES(task->mutex_);
    static void setResponse(const TaskPtr& task, std::shared_ptr<const HTTPURLResponse> response) WT_EXCLUDES(task->mutex_);
    static void setCurrentRequest(const TaskPtr& task, URLRequest request) WT_EXCLUDES(task->mutex_);
    static TaskRuntime& runtime(const TaskPtr& task) WT_REQUIRES(task->mutex_) { return *task->runtime_; }
    static platform::Mutex& mutex(const TaskPtr& task) WT_RETURN_CAPABILITY(task->mutex_) { return task->mutex_; }
    static Transport& transport(const SessionPtr& session) { return *session->transport_; }
    static TransferEngine::TransferId transferId(const TaskPtr& task) WT_EXCLUDES(task->mutex_);
};

} // namespace platform::http_detail
