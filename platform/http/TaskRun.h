#pragma once
// One exchange of a task with the server: the transfer thread tells it of
// the response head, body, progress and end, and it carries them on to the
// delegate queue. Each concern it meets has a unit of its own: the body's
// way to the delegate (ResponseFlow), redirects (TaskRedirects), server trust
// (TaskTrust), continued downloads (TaskDownload) and the cache (CachedLoad).
// The task's course (which exchange is current, its completion) is the
// TaskDriver's.
//
// Threads: the TransferClient calls come on the transfer thread, one at a
// time, and the members guarded by workerThread are touched there only.
// Delegate answers come on any thread; what they share with the transfer
// thread is the ResponseFlow's, behind its own lock. The task's lock is
// taken only inside TaskDriver calls and the concern units, never held
// across a call out of the library.
// Internal to platform/http.

#include "platform/http/AnswerOnce.h"
#include "platform/http/DelegateEvents.h"
#include "platform/http/ResponseFlow.h"
#include "platform/http/TaskDriver.h"
#include "platform/http/TransferEngine.h"
#include "platform/http/URLSession.h"

#include <memory>

namespace platform::http_detail {

class CachedLoad;
class RedirectAnswer;

class TaskRun : public TransferClient, public std::enable_shared_from_this<TaskRun> {
public:
    using SessionPtr = std::shared_ptr<URLSession>;
    using TaskPtr = std::shared_ptr<URLSessionTask>;

    // What the exchange knows from the moment it starts (read under the task's lock).
    struct Setup {
        double idleTimeout = 0;
        // The most body a data or upload task may take in, or a download task
        // may write to its file; 0 for no limit.
        int64_t bodyLimit = 0;
        // The bytes of the file a continued download keeps.
        int64_t downloadOffset = 0;
        std::shared_ptr<CachedLoad> cache; // null when the session keeps no cache for the task
    };

    TaskRun(SessionPtr session, TaskPtr task, Setup setup);
    ~TaskRun() override;

    void transferReceivedHead(TransferHead head) WT_REQUIRES(workerThread) override;
    bool transferReceivedBody(const uint8_t* bytes, size_t length) WT_REQUIRES(workerThread) override;
    void transferProgress(int64_t sent, int64_t received) WT_REQUIRES(workerThread) override;
    void transferFinished(const TransferOutcome& outcome) WT_REQUIRES(workerThread) override;

    const SessionPtr& session() const { return session_; }
    const TaskPtr& task() const { return task_; }
    double idleTimeout() const { return setup_.idleTimeout; }
    // Whether this is still the task's exchange and the task has not finished.
    bool current() const WT_EXCLUDES(TaskDriver::mutex(task_));
    void finish(ErrorPtr error) const WT_EXCLUDES(TaskDriver::mutex(task_));
    void failWith(int64_t code, const std::string& description = {}) const WT_EXCLUDES(TaskDriver::mutex(task_));
    void post(DelegateEvents::Event event) const;

    // Hands the response to the delegate; the body the flow holds reaches it
    // once the delegate allows the response.
    void askForResponse(std::shared_ptr<const HTTPURLResponse> response);
    ResponseFlow& flow() { return flow_; }

    // On the delegate queue: the response asked about, and a piece of the body.
    static void tell(ResponseEvent& event, URLSessionDelegate* delegate);
    static void tell(BodyEvent& event, URLSessionDelegate* delegate);

private:
    ErrorPtr errorFor(const TransferOutcome& outcome) const;
    void responseDecided(URLSessionResponseDisposition disposition) WT_EXCLUDES(TaskDriver::mutex(task_));
    void postData(Data data);
    ErrorPtr tooLarge() const;
    bool refusedByItsLength(const HTTPURLResponse& response, int64_t length) WT_REQUIRES(workerThread)
        WT_EXCLUDES(TaskDriver::mutex(task_));
    void refuse(ErrorPtr error) WT_REQUIRES(workerThread) WT_EXCLUDES(TaskDriver::mutex(task_));
    void loadTheWholeFile() WT_EXCLUDES(TaskDriver::mutex(task_));

    const SessionPtr session_;
    const TaskPtr task_;
    const Setup setup_;

    // The head was a redirect: its answer, until the transfer ends.
    std::shared_ptr<RedirectAnswer> redirect_ WT_GUARDED_BY(workerThread);
    // The cache has seen this exchange's final head (setup_ holds it).
    CachedLoad* bodyCache_ WT_GUARDED_BY(workerThread) = nullptr;
    int64_t bodyBytes_ WT_GUARDED_BY(workerThread) = 0;
    bool overLimit_ WT_GUARDED_BY(workerThread) = false;
    int64_t lastSent_ WT_GUARDED_BY(workerThread) = 0;
    int64_t lastReceived_ WT_GUARDED_BY(workerThread) = 0;
    // The kept part of a continued download, once the server continues it.
    int64_t receivedBase_ WT_GUARDED_BY(workerThread) = 0;

    // Between the transfer thread and the delegate's answers.
    ResponseFlow flow_;
    // The delegate's answer to the response: an exchange asks once, and the
    // first answer counts (a careless delegate may call its handler again,
    // from any thread).
    OnceFlag responseAnswered_;
    const ResponseFlow::Post poster_ = [this](Data data) { postData(std::move(data)); };
};

} // namespace platform::http_detail
