#pragma once
// One load of a URL session: a data, upload or download task. Tasks start
// suspended; resume starts them. Every method may be called from any thread.
// Every task ends once. A task that has begun keeps its session (and its
// delegate) until it completes; one whose session was let go before it began
// has no delegate left to tell: resuming or cancelling it ends it at once, on
// the calling thread, with the cancelled error.
//
// The byte counters can be observed: observers run on the session's
// delegate queue, in the order of the changes and of the delegate's events,
// with none of the task's locks held (the counter's value is current at
// once, the observers hear of it in turn); once removal returns, an observer
// is not running and never runs again.
// Process-wide lifecycle observers hear every resume and suspend of every task,
// with the state the task had before the call.

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/http/HTTPURLResponse.h"
#include "platform/http/ObserverList.h"
#include "platform/http/URLRequest.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class URLSession;
namespace http_detail {
class TaskDriver;
class TaskRun;
class SessionTask;
struct TaskRuntime;
}

// The platform's published values.
enum class URLSessionTaskState : int { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };
enum class URLSessionTaskKind { Data, Upload, Download };
enum class TaskCounter { BytesReceived, BytesExpectedToReceive, BytesSent, BytesExpectedToSend };

inline constexpr int64_t kTransferSizeUnknown = -1;

class URLSessionTask : public Object {
public:
    using CounterObserver = std::function<void(TaskCounter counter, int64_t newValue)>;
    struct LifecycleObserver {
        std::function<void(const std::shared_ptr<URLSessionTask>& task, URLSessionTaskState before)> resumed;
        std::function<void(const std::shared_ptr<URLSessionTask>& task, URLSessionTaskState before)> suspended;
    };

    ~URLSessionTask() override;

    URLSessionTaskKind kind() const { return kind_; }
    // Unique within the session that made the task.
    uint64_t taskIdentifier() const { return identifier_; }
    std::string taskDescription() const;
    void setTaskDescription(std::string description);
    URLSessionTaskState state() const { return state_.load(); }

    const URLRequest& originalRequest() const { return originalRequest_; }
    URLRequest currentRequest() const;
    std::shared_ptr<const HTTPURLResponse> response() const;
    ErrorPtr error() const;

    int64_t countOfBytesReceived() const { return counters_[0].load(); }
    int64_t countOfBytesExpectedToReceive() const { return counters_[1].load(); }
    int64_t countOfBytesSent() const { return counters_[2].load(); }
    int64_t countOfBytesExpectedToSend() const { return counters_[3].load(); }

    // The largest response body (decoded bytes) this task may receive; the
    // session's maximumResponseBodyBytes unless changed here before the task
    // starts (a caller that writes the body away, not into memory, lifts it
    // with 0). Download tasks are never bounded by it.
    int64_t maximumResponseBodyBytes() const { return maximumResponseBodyBytes_.load(); }
    void setMaximumResponseBodyBytes(int64_t bytes) { maximumResponseBodyBytes_.store(bytes); }
    // The largest file a download task may write (see the session
    // configuration's maximumDownloadFileBytes, which it starts with); 0 for
    // no limit. Read when the task (or a continuation of it) starts loading.
    int64_t maximumDownloadFileBytes() const { return maximumDownloadFileBytes_.load(); }
    void setMaximumDownloadFileBytes(int64_t bytes) { maximumDownloadFileBytes_.store(bytes); }

    void resume() WT_EXCLUDES(mutex_);
    void suspend() WT_EXCLUDES(mutex_);
    // Ends the task; it completes with the URL-loading domain's cancelled error.
    void cancel() WT_EXCLUDES(mutex_);
    // For a download that can be continued later: cancels and hands over resume
    // data (nothing when the server does not allow continuing) on the delegate queue.
    void cancelByProducingResumeData(std::function<void(std::optional<Data>)> completion) WT_EXCLUDES(mutex_);

    int addCounterObserver(CounterObserver observer);
    void removeCounterObserver(int token);

    static int addLifecycleObserver(LifecycleObserver observer);
    static void removeLifecycleObserver(int token);

    std::string description() const override;

private:
    friend class URLSession;
    friend class http_detail::TaskDriver;
    friend class http_detail::SessionTask;
    // Only the session makes tasks, as SessionTask (TaskDriver.h): the task,
    // its runtime and their shared count in one block of memory.
    struct Key {
        explicit Key() = default;
    };

public:
    URLSessionTask(Key, URLSessionTaskKind kind, uint64_t identifier, URLRequest&& request, std::weak_ptr<URLSession> session,
                   http_detail::TaskRuntime& runtime);

private:

    // False when the counter already had the value.
    bool storeCounter(TaskCounter counter, int64_t value);
    void notifyCounter(TaskCounter counter, int64_t value) WT_EXCLUDES(mutex_) { counterObservers_.notify(counter, value); }

    const URLSessionTaskKind kind_;
    const uint64_t identifier_;
    const URLRequest originalRequest_;
    std::weak_ptr<URLSession> session_;
    std::atomic<URLSessionTaskState> state_{URLSessionTaskState::Suspended};
    std::atomic<int64_t> counters_[4] = {0, kTransferSizeUnknown, 0, kTransferSizeUnknown};
    std::atomic<int64_t> maximumResponseBodyBytes_{0};
    std::atomic<int64_t> maximumDownloadFileBytes_{0};

    mutable platform::Mutex mutex_;
    std::string description_ WT_GUARDED_BY(mutex_);
    // Set once a redirect moves the task on; until then it is the original
    // (one copy of the request less for every task that is not redirected).
    // Held apart, not in place: in place it made every task's block (task,
    // runtime and shared count, TaskDriver.h) one the allocator serves
    // from its slow path, for the few tasks that are redirected.
    std::unique_ptr<URLRequest> redirectedRequest_ WT_GUARDED_BY(mutex_);
    const URLRequest& currentRequestLocked() const WT_REQUIRES(mutex_) {
        return redirectedRequest_ ? *redirectedRequest_ : originalRequest_;
    }
    std::shared_ptr<const HTTPURLResponse> response_ WT_GUARDED_BY(mutex_);
    ErrorPtr error_ WT_GUARDED_BY(mutex_);

    // Lives in the same block as the task, and longer than this part of it.
    http_detail::TaskRuntime* const runtime_ WT_PT_GUARDED_BY(mutex_);
    // The exchange in progress (the runtime's run), null once the task has
    // finished: written under mutex_ together with them, read without it.
    // The transfer thread asks whether its exchange is still the task's
    // several times a request; an answer read under the lock was as stale
    // the moment the lock was let go, so a single word serves as well.
    std::atomic<const http_detail::TaskRun*> liveRun_{nullptr};

    http_detail::ObserverList<TaskCounter, int64_t> counterObservers_;
};

} // namespace platform
