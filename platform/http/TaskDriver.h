#pragma once
// Drives one task through its loads: starts exchanges on the worker, carries
// their events to the delegate queue, follows redirects, answers trust
// challenges and completes the task once. Internal to platform/http.

#include "platform/http/TransferEngine.h"
#include "platform/http/URLSession.h"

#include <atomic>
#include <optional>

namespace platform::http_detail {

class TaskRun;
class CachedLoad;

// A pending server-trust decision: settled once, by the delegate's answer,
// its time-out or the task's cancellation, whichever comes first.
struct TrustDecision {
    std::atomic<bool> settled{false};
    bool settle() { return !settled.exchange(true); }
};

struct TaskRuntime {
    std::shared_ptr<BodyStream> uploadBody;  // upload tasks
    std::string downloadPath;                // download tasks: the temporary file
    int64_t downloadOffset = 0;              // continued downloads
    std::string resumeValidator;             // ETag or Last-Modified of a continued download
    bool invalidResumeData = false;
    bool started = false;
    bool finished = false;                   // completion posted
    bool keepDownloadFile = false;           // kept for resume data
    int redirects = 0;
    TransferEngine::TransferId transferId = 0;
    std::shared_ptr<TaskRun> run;            // the current exchange
    std::shared_ptr<TrustDecision> pendingTrust;
    std::vector<Bytes> trustedChain;         // the server chain the task accepted,
    std::string trustedHost;                 // for this host
    std::shared_ptr<CachedLoad> cachedLoad;  // data tasks of a session with a URL cache
};

class TaskDriver {
public:
    using TaskPtr = std::shared_ptr<URLSessionTask>;
    using SessionPtr = std::shared_ptr<URLSession>;

    // A session whose exchanges run on the given transport (URLSession::create
    // gives the transfer engine); a serial queue of its own when none is given.
    static SessionPtr makeSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
                                  std::shared_ptr<Transport> transport, std::shared_ptr<OperationQueue> delegateQueue = nullptr);

    // Both answer the state the task had when the call took its lock.
    static URLSessionTaskState resume(const TaskPtr& task);
    static URLSessionTaskState suspend(const TaskPtr& task);
    static void cancel(const TaskPtr& task, std::function<void(std::optional<Data>)> resumeDataCompletion = nullptr);

    // Called by the exchange (TaskRun) and by delegate answers.
    static void startExchange(const SessionPtr& session, const TaskPtr& task);
    static void finish(const SessionPtr& session, const TaskPtr& task, ErrorPtr error);
    static void post(const SessionPtr& session, std::function<void(URLSessionDelegate*)> work);
    static bool isCurrentRun(const TaskPtr& task, const TaskRun* run);
    // The value is current at once; its observers hear of it once this thread drives no transfers.
    static void setCounter(const TaskPtr& task, TaskCounter counter, int64_t value);
    static void setResponse(const TaskPtr& task, std::shared_ptr<const HTTPURLResponse> response);
    static void setCurrentRequest(const TaskPtr& task, URLRequest request);
    static TaskRuntime& runtime(const TaskPtr& task) { return *task->runtime_; }
    static std::mutex& mutex(const TaskPtr& task) { return task->mutex_; }
    static Transport& transport(const SessionPtr& session) { return *session->transport_; }
    static TransferEngine::TransferId transferId(const TaskPtr& task);
    static void makeDownloadFile(TaskRuntime& runtime);
};

} // namespace platform::http_detail
