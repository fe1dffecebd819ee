/*
 * Sends hits as GET requests, one at a time, and reports changes in reachability. sendURL() queues
 * an operation; its main() creates a task on the shared session and registers it with the router,
 * which passes the task's events back to the operation through the background dispatcher. An
 * operation ends once, by completion or by cancellation, and finishRequest() then frees the queue
 * and runs the completion. The ended_ flag, guarded by the operation's lock, makes events after
 * that point harmless.
 */
#include "TagManager/Library/TAGNetworking.h"

#include "TagManager/Library/TAGDispatchUtil.h"
#include "TagManager/Library/TAGNetReachability.h"

#include "platform/http/HTTPURLResponse.h"
#include "platform/http/URLRequest.h"
#include "platform/http/URLSession.h"
#include "platform/runloop/OperationQueue.h"

#include <map>

namespace {

// The tag manager's one session for hits: its delegate hands each task's
// events, in order, to the operation that started it on the worker thread.
class HitRequestRouter : public platform::URLSessionDelegate {
public:
    static HitRequestRouter& shared() {
        // Never destroyed, so the raw pointer behind the session's delegate stays valid until the
        // process ends.
        static auto* router = new HitRequestRouter();
        return *router;
    }

    std::shared_ptr<platform::URLSession> session() const { return session_; }

    void track(uint64_t task, const std::shared_ptr<TAGNetOperation>& operation) {
        std::lock_guard guard(lock_);
        operations_[task] = operation;
    }
    // Null for a task that is unknown or already removed, whose events are then dropped. Pass
    // remove for the last event, so the map gives up its reference to the operation.
    std::shared_ptr<TAGNetOperation> find(uint64_t task, bool remove) {
        std::lock_guard guard(lock_);
        auto found = operations_.find(task);
        if (found == operations_.end()) return nullptr;
        std::shared_ptr<TAGNetOperation> operation = found->second;
        if (remove) operations_.erase(found);
        return operation;
    }

    bool didReceiveResponse(const SessionPtr&, const TaskPtr& task, const platform::HTTPURLResponse& response,
                            const std::function<void(platform::URLSessionResponseDisposition)>& answer) override {
        if (auto operation = find(task->taskIdentifier(), false)) {
            TAGDispatchUtil::background([operation, response] { operation->didReceiveResponse(response); }, false);
        }
        // Answered for every task, tracked or not, without waiting for the operation to handle the
        // response.
        answer(platform::URLSessionResponseDisposition::Allow);
        return true;
    }
    void didReceiveData(const SessionPtr&, const TaskPtr& task, const platform::Data& data) override {
        if (auto operation = find(task->taskIdentifier(), false)) {
            TAGDispatchUtil::background([operation, data] { operation->didReceiveData(data); }, false);
        }
    }
    void didCompleteWithError(const SessionPtr&, const TaskPtr& task, const platform::ErrorPtr& error) override {
        if (auto operation = find(task->taskIdentifier(), true)) {
            TAGDispatchUtil::background([operation, error] { operation->didComplete(error); }, false);
        }
    }

private:
    HitRequestRouter() {
        auto configuration = platform::URLSessionConfiguration::ephemeralConfiguration();
        configuration.setUsesURLCache(false);
        configuration.setHTTPShouldSetCookies(false);
        configuration.setTimeoutIntervalForRequest(TAGNetworking::kRequestTimeoutSeconds);
        // The whole transfer may take twice as long as the timeout of a single request.
        configuration.setTimeoutIntervalForResource(2 * TAGNetworking::kRequestTimeoutSeconds);
        // The router lives for the process: the session needs no owning handle.
        session_ = platform::URLSession::create(configuration,
                                                std::shared_ptr<platform::URLSessionDelegate>(this, [](auto*) {}));
    }

    std::shared_ptr<platform::URLSession> session_;
    std::mutex lock_;
    std::map<uint64_t, std::shared_ptr<TAGNetOperation>> operations_;
};

} // namespace

std::shared_ptr<TAGNetOperation> TAGNetOperation::withRequest(const platform::URLRequest& request,
                                                             Completion completion) {
    return std::shared_ptr<TAGNetOperation>(new TAGNetOperation(request, std::move(completion)));
}

TAGNetOperation::TAGNetOperation(const platform::URLRequest& request, Completion completion)
    : request_(std::make_unique<platform::URLRequest>(request)), completion_(std::move(completion)) {}

TAGNetOperation::~TAGNetOperation() = default;

std::shared_ptr<const platform::HTTPURLResponse> TAGNetOperation::response() const {
    std::lock_guard guard(lock_);
    return response_;
}

platform::Data TAGNetOperation::data() const {
    std::lock_guard guard(lock_);
    return data_;
}

platform::ErrorPtr TAGNetOperation::error() const {
    std::lock_guard guard(lock_);
    return error_;
}

// Zero when there is no response, as after a failure to connect or a cancellation.
int TAGNetOperation::statusCode() const {
    std::lock_guard guard(lock_);
    return response_ ? response_->statusCode() : 0;
}

// Called when the queue starts the operation. It only posts the real start, and the operation
// stays unfinished until finishRequest() calls finish(); the captured self keeps it alive until
// then.
void TAGNetOperation::main() {
    auto self = std::static_pointer_cast<TAGNetOperation>(shared_from_this());
    TAGDispatchUtil::background([self] {
        {
            std::lock_guard guard(self->lock_);
            if (self->ended_) return; // cancelled before it started
        }
        HitRequestRouter& router = HitRequestRouter::shared();
        std::shared_ptr<platform::URLSessionTask> task = router.session()->dataTask(*self->request_);
        if (!task) {
            // Ending through didComplete() lets the completion run and the queue move on; a bare
            // return would block the queue, which runs one operation at a time.
            self->didComplete(platform::Error::withDescription("TAGNetOperation", 0, "No URL session"));
            return;
        }
        {
            std::lock_guard guard(self->lock_);
            // cancelRequest() uses this identifier to find the task and takes zero to mean that
            // none was created yet.
            self->taskIdentifier_ = task->taskIdentifier();
        }
        // Has to come before resume(), or the first events could find no operation in the router.
        router.track(task->taskIdentifier(), self);
        task->resume();
    }, false);
}

void TAGNetOperation::didReceiveResponse(const platform::HTTPURLResponse& response) {
    std::lock_guard guard(lock_);
    if (ended_) return;
    response_ = std::make_shared<platform::HTTPURLResponse>(response);
    // Another response for the same task starts the body afresh.
    data_.clear();
}

void TAGNetOperation::didReceiveData(const platform::Data& data) {
    std::lock_guard guard(lock_);
    if (ended_) return;
    // Bytes past the maximum are dropped and the request goes on. If the maximum were 100 with 90
    // bytes held, a piece of 30 would add 10. The inner min keeps the unsigned subtraction from
    // going below zero.
    const size_t room = kMaximumBodyBytes - std::min(kMaximumBodyBytes, data_.size());
    data_.insert(data_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(room, data.size())));
}

void TAGNetOperation::didComplete(const platform::ErrorPtr& error) {
    {
        std::lock_guard guard(lock_);
        if (ended_) return;
        error_ = error;
    }
    // Called after the guard's block has ended, since finishRequest() takes the lock itself.
    finishRequest();
}

// Ends the operation without waiting for the network. The response and body are cleared, so the
// completion sees status code 0 and no data. Has no effect on an operation that has ended.
void TAGNetOperation::cancelRequest() {
    auto self = std::static_pointer_cast<TAGNetOperation>(shared_from_this());
    TAGDispatchUtil::background([self] {
        uint64_t task = 0;
        {
            std::lock_guard guard(self->lock_);
            if (self->ended_) return;
            task = self->taskIdentifier_;
            self->response_.reset();
            self->data_.clear();
        }
        if (task) {
            HitRequestRouter& router = HitRequestRouter::shared();
            // Removed before the task is cancelled, so the events that the cancellation causes
            // find no operation.
            router.find(task, true);
            for (const auto& running : router.session()->currentTasks().dataTasks) {
                if (running->taskIdentifier() == task) running->cancel();
            }
        }
        // Set before finishRequest(), so the completion can tell a cancellation from a failure.
        self->requestCancelled_ = true;
        self->finishRequest();
    }, false);
}

// Common end of success, failure and cancellation. The first caller sets ended_ and takes the
// completion; later callers return, so it runs at most once.
void TAGNetOperation::finishRequest() {
    Completion completion;
    {
        std::lock_guard guard(lock_);
        if (ended_) return;
        ended_ = true;
        completion = std::move(completion_);
    }
    // The queue may start the next request from here on.
    finish();
    // Called without the lock, as the completion is likely to read response(), data() or error(),
    // which take it.
    if (completion) completion(*this);
}

std::shared_ptr<TAGNetworking> TAGNetworking::create(std::string probeHost) {
    std::shared_ptr<TAGNetworking> networking(new TAGNetworking());
    networking->queue_ = platform::OperationQueue::create("TAGNetworking");
    // One operation at a time, so a hit has to finish before the next one starts.
    networking->queue_->setMaxConcurrentOperationCount(1);
    networking->reachability_ = TAGNetReachability::withHostName(std::move(probeHost));
    // The networking object owns the reachability object; a strong capture in its status callback
    // would keep both alive.
    std::weak_ptr<TAGNetworking> weak = networking;
    networking->reachability_->setStatusChange([weak](int32_t status) {
        if (auto self = weak.lock()) self->setIsReachable(status != TAGNetReachability::kNotReachable);
    });
    // Started after the callback is set, so the first status is not missed.
    networking->reachability_->start();
    return networking;
}

TAGNetworking::~TAGNetworking() { reachability_->stop(); }

void TAGNetworking::setIsReachable(bool reachable) {
    // exchange() stores the new state and returns the old one in a single step, so repeated
    // reports of the same state do not reach the observer.
    if (isReachable_.exchange(reachable) == reachable) return;
    std::function<void(bool)> observer;
    {
        std::lock_guard guard(observerLock_);
        // Copied under the lock and called outside it, so the observer may call
        // setReachabilityObserver() itself.
        observer = observer_;
    }
    if (observer) observer(reachable);
}

void TAGNetworking::setReachabilityObserver(std::function<void(bool)> observer) {
    std::lock_guard guard(observerLock_);
    observer_ = std::move(observer);
}

platform::URLRequest TAGNetworking::requestWithURL(const std::string& url) {
    platform::URLRequest request(url, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData,
                                 kRequestTimeoutSeconds);
    request.setHTTPMethod("GET");
    request.setValue(TAGDispatchUtil::userAgentString(), "User-Agent");
    return request;
}

// The returned operation lets the caller cancel the hit. The completion runs on the background
// dispatcher, not on the caller's thread.
std::shared_ptr<TAGNetOperation> TAGNetworking::sendURL(const std::string& url,
                                                        TAGNetOperation::Completion completion) {
    std::shared_ptr<TAGNetOperation> operation = TAGNetOperation::withRequest(requestWithURL(url), std::move(completion));
    queue_->addOperation(operation);
    return operation;
}
