#pragma once
// A session's events on their way to its delegate queue, run there in the
// order they were raised. Events raised close together share one operation
// on the queue: a small response's answer, body and completion come from one
// pass of the worker, and the queue's thread then wakes once for all of them
// instead of once per event. Internal to platform/http.
//
// Every request raises the same three events (its response, its body, its
// completion): those are kinds of their own, held in the list as they are
// and dispatched by kind, so that none costs a block of memory for a
// closure. Rarer events (redirects, trust, counters, the session's own)
// carry a closure.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace platform {
class HTTPURLResponse;
class OperationQueue;
class URLSession;
class URLSessionDelegate;
class URLSessionTask;
}

namespace platform::http_detail {

class CachedLoad;
class DownloadFileClaim;
class TaskRun;

// The exchange's response, for the delegate to allow.
struct ResponseEvent {
    std::shared_ptr<TaskRun> run;
    std::shared_ptr<const HTTPURLResponse> response;
};
// A piece of the body, moved in: the event runs once, so nothing copies it.
struct BodyEvent {
    std::shared_ptr<TaskRun> run;
    Data bytes;
};
// The task's end. It holds its session: a task holds it only weakly, and
// the delegate is told with it. A download's file is the completion's to
// hand over and remove. The task's cached load (null without a cache) is
// read as the task finishes, under the lock that already is taken there.
struct CompletionEvent {
    std::shared_ptr<URLSession> session;
    std::shared_ptr<URLSessionTask> task;
    ErrorPtr error;
    std::string downloadPath;
    bool keepFile = false;
    std::shared_ptr<DownloadFileClaim> claim;
    std::shared_ptr<CachedLoad> cache;
};

class DelegateEvents : public std::enable_shared_from_this<DelegateEvents> {
public:
    // Told the delegate of the session at the moment it runs (null once the
    // session has let go of it, or without a session).
    using DelegateEvent = std::function<void(URLSessionDelegate* delegate)>;

    explicit DelegateEvents(std::shared_ptr<OperationQueue> queue) : queue_(std::move(queue)) {}

    // The session whose delegate the events are told; set once it is made.
    // Held weakly: every event that needs the session holds it itself.
    void setSession(std::weak_ptr<URLSession> session) WT_EXCLUDES(mutex_);

    // One event of any kind: a closure that needs no delegate, a closure
    // told the delegate, or one of the events every request raises.
    using Event = std::variant<std::function<void()>, DelegateEvent, ResponseEvent, BodyEvent, CompletionEvent>;

    // Any thread; the event runs on the queue after every event posted before it.
    void post(Event event) WT_EXCLUDES(mutex_);

    // While one lives on a thread, what that thread posts waits, and each
    // session's events go to its queue as one operation when it ends. The
    // worker opens one around each pass over its transfers: a small
    // response's answer, body and completion then wake the queue once.
    class Batch {
    public:
        Batch();
        ~Batch() { close(); }
        // Sends what it holds and stays open: a thread that raises events
        // pass after pass (the worker) keeps one batch, and its lists, for
        // good.
        void send();
        // Sends what it holds and holds nothing more: what this thread posts
        // afterwards goes at once, or to the batch open around this one.
        // Closing again does nothing; batches close innermost first.
        void close();
        bool empty() const { return held_.empty(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        friend class DelegateEvents;
        std::vector<std::shared_ptr<DelegateEvents>> held_;
        // What send() is scheduling, kept for its capacity.
        std::vector<std::shared_ptr<DelegateEvents>> sending_;
        Batch* const outer_;
        bool open_ = true;
    };

private:
    void drain() WT_EXCLUDES(mutex_);
    void schedule();

    const std::shared_ptr<OperationQueue> queue_;
    platform::Mutex mutex_;
    std::weak_ptr<URLSession> session_ WT_GUARDED_BY(mutex_);
    std::vector<Event> pending_ WT_GUARDED_BY(mutex_);
    bool scheduled_ WT_GUARDED_BY(mutex_) = false; // an operation that will run pending_ is on the queue or running
    // While scheduled the events hold themselves, so that the operation on
    // the queue refers to them plainly (a shared pointer in it would cost a
    // block of memory per operation).
    std::shared_ptr<DelegateEvents> self_ WT_GUARDED_BY(mutex_);
    // The batch drain() runs, kept for its capacity: pending_ and it trade
    // their storage, so a steady flow of events allocates no lists. Only the
    // one operation that is scheduled at a time touches it.
    std::vector<Event> running_;
};

} // namespace platform::http_detail
