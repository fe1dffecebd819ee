#include "platform/http/DelegateEvents.h"

#include "platform/http/TaskDriver.h"
#include "platform/http/TaskRun.h"
#include "platform/http/URLSession.h"
#include "platform/runloop/OperationQueue.h"

namespace platform::http_detail {

namespace {
// Batches one operation runs before it lets the queue's other operations
// (another session may share the queue) take their turn.
constexpr int kBatchesPerOperation = 8;
thread_local DelegateEvents::Batch* openBatch = nullptr;

std::shared_ptr<URLSessionDelegate> delegateOf(const std::shared_ptr<URLSession>& session) {
    return session ? session->delegate() : nullptr;
}

// Runs one event by its kind, telling the session's delegate of that
// moment. The session lets go of its delegate only in an event of its own
// (a plain one, as it becomes invalid): the delegate is read again after
// each plain event, not for every event.
struct Teller {
    const std::shared_ptr<URLSession>& session;
    std::shared_ptr<URLSessionDelegate>& delegate;

    void operator()(std::function<void()>& event) const {
        event();
        delegate = delegateOf(session);
    }
    void operator()(DelegateEvents::DelegateEvent& event) const { event(delegate.get()); }
    void operator()(ResponseEvent& event) const { TaskRun::tell(event, delegate.get()); }
    void operator()(BodyEvent& event) const { TaskRun::tell(event, delegate.get()); }
    void operator()(CompletionEvent& event) const { TaskDriver::tell(event, delegate.get()); }
};
} // namespace

DelegateEvents::Batch::Batch() : outer_(openBatch) { openBatch = this; }

void DelegateEvents::Batch::send() {
    // Scheduling may post more on this thread (a queue that runs an
    // operation at once): those are held again and sent in the next round.
    while (!held_.empty()) {
        sending_.swap(held_);
        // In the order they came, should sessions share a queue.
        for (const auto& events : sending_) events->schedule();
        sending_.clear();
    }
}

void DelegateEvents::Batch::close() {
    if (!open_) return;
    open_ = false;
    openBatch = outer_;
    send();
}

void DelegateEvents::setSession(std::weak_ptr<URLSession> session) {
    platform::MutexLock lock(mutex_);
    session_ = std::move(session);
}

void DelegateEvents::post(Event event) {
    {
        platform::MutexLock lock(mutex_);
        pending_.push_back(std::move(event));
        if (scheduled_) return;
        scheduled_ = true;
        self_ = shared_from_this();
    }
    if (openBatch) {
        openBatch->held_.push_back(shared_from_this());
    } else {
        schedule();
    }
}

void DelegateEvents::schedule() {
    queue_->addOperation([this] { drain(); });
}

void DelegateEvents::drain() {
    std::shared_ptr<DelegateEvents> self; // dropped last: it may be the last owner
    std::shared_ptr<URLSession> session;
    // Read once for the operation: the session lets go of its delegate only
    // in a plain event of its own, after which the Teller reads it again.
    std::shared_ptr<URLSessionDelegate> delegate;
    for (int round = 0; round < kBatchesPerOperation; ++round) {
        bool sessionFound = false;
        {
            platform::MutexLock lock(mutex_);
            if (pending_.empty()) {
                scheduled_ = false;
                self = std::move(self_);
                return;
            }
            running_.swap(pending_);
            if (!session) {
                session = session_.lock();
                sessionFound = true;
            }
        }
        if (sessionFound) delegate = delegateOf(session);
        // Events may post more (a delegate's answer releases held body bytes):
        // those join pending_ and run in a later batch, after these.
        for (auto& event : running_) {
            std::visit(Teller{session, delegate}, event);
            event = {}; // what it held (body bytes) goes before the next one runs
        }
        running_.clear();
    }
    schedule();
}

} // namespace platform::http_detail
