/*
 * Runs GET requests through a queue that allows one operation at a time, and tracks whether the
 * network looks reachable. sendURL() wraps a URL in an operation; its main() hands the request to
 * TAGSessionRouter, whose events come back as didReceiveResponse(), didReceiveData() and
 * didComplete(). The end of a request passes through finishRequest(), which releases the queue and
 * then calls the completion. Reachability is kept beside this as a flag with an observer, and
 * sendURL() does not consult it.
 */
#include "TagManager/Delivery/TAGNetworking.h"

#include "TagManager/Delivery/TAGDispatchUtil.h"
#include "TagManager/Delivery/TAGNetReachability.h"
#include "TagManager/Delivery/TAGSessionRouter.h"

#include "platform/http/HTTPURLResponse.h"
#include "platform/http/URLRequest.h"
#include "platform/runloop/OperationQueue.h"



std::shared_ptr<TAGNetOperation> TAGNetOperation::withRequest(const platform::URLRequest& request,
                                                             Completion completion) {
    return std::shared_ptr<TAGNetOperation>(new TAGNetOperation(request, std::move(completion)));
}

TAGNetOperation::TAGNetOperation(const platform::URLRequest& request, Completion completion)
    : request_(std::make_unique<platform::URLRequest>(request)), completion_(std::move(completion)) {}

TAGNetOperation::~TAGNetOperation() = default;

std::shared_ptr<const platform::HTTPURLResponse> TAGNetOperation::response() const {
    platform::MutexLock guard(lock_);
    return response_;
}

platform::Data TAGNetOperation::data() const {
    platform::MutexLock guard(lock_);
    return data_;
}

platform::ErrorPtr TAGNetOperation::error() const {
    platform::MutexLock guard(lock_);
    return error_;
}

int TAGNetOperation::statusCode() const {
    platform::MutexLock guard(lock_);
    return response_ ? response_->statusCode() : 0;
}

void TAGNetOperation::main() {
    // Held by the handlers below, so the operation outlives main(), which returns before the
    // answer arrives.
    auto self = std::static_pointer_cast<TAGNetOperation>(shared_from_this());
    TAGDispatchUtil::background([self] {
        {
            platform::MutexLock guard(self->lock_);
            if (self->ended_) return; // cancelled before it started
        }
        auto onWorker = [](std::function<void()> event) { TAGDispatchUtil::background(std::move(event), false); };
        const uint64_t task = TAGSessionRouter::start(
            *self->request_, onWorker,
            {[self](const platform::HTTPURLResponse& response) { self->didReceiveResponse(response); },
             [self](const platform::Data& data) { self->didReceiveData(data); },
             [self](const platform::ErrorPtr& error) { self->didComplete(error); }});
        // The router calls no handler when it has no task, so the operation ends itself here.
        // Otherwise finish() would never run and the serial queue would stand still.
        if (!task) {
            self->didComplete(platform::Error::withDescription("TAGNetOperation", 0, "No URL session"));
            return;
        }
        platform::MutexLock guard(self->lock_);
        self->taskIdentifier_ = task;
    }, false);
}

void TAGNetOperation::didReceiveResponse(const platform::HTTPURLResponse& response) {
    platform::MutexLock guard(lock_);
    if (ended_) return;
    response_ = std::make_shared<platform::HTTPURLResponse>(response);
    // A further response starts its own body, so bytes gathered for an earlier one are dropped.
    data_.clear();
}

void TAGNetOperation::didReceiveData(const platform::Data& data) {
    platform::MutexLock guard(lock_);
    if (ended_) return;
    // Bytes beyond the bound are discarded without an error. With 61440 bytes held and 10000
    // arriving, room is 65536 - 61440 = 4096, so the first 4096 are added; after that room is 0
    // and nothing more is kept.
    const size_t room = kMaximumBodyBytes - std::min(kMaximumBodyBytes, data_.size());
    data_.insert(data_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(room, data.size())));
}

void TAGNetOperation::didComplete(const platform::ErrorPtr& error) {
    {
        platform::MutexLock guard(lock_);
        if (ended_) return;
        // Stored before finishRequest(), so the completion can already read it through error().
        error_ = error;
    }
    finishRequest();
}

// Setting ended_ and taking the completion in one locked step makes the end happen once, whoever
// comes second returning early. The completion runs after the lock is released because it receives
// this operation, whose getters take lock_ themselves.
void TAGNetOperation::finishRequest() {
    Completion completion;
    {
        platform::MutexLock guard(lock_);
        if (ended_) return;
        ended_ = true;
        completion = std::move(completion_);
    }
    // The queue may start the next request from here on.
    finish();
    if (completion) completion(*this);
}

std::shared_ptr<TAGNetworking> TAGNetworking::create(std::string probeHost) {
    std::shared_ptr<TAGNetworking> networking(new TAGNetworking());
    networking->queue_ = platform::OperationQueue::create("TAGNetworking");
    // One at a time: the next operation waits until the running one calls finish().
    networking->queue_->setMaxConcurrentOperationCount(1);
    networking->reachability_ = TAGNetReachability::withHostName(std::move(probeHost));
    // Weak, because the networking object owns reachability_, whose block would otherwise own it
    // in return.
    std::weak_ptr<TAGNetworking> weak = networking;
    networking->reachability_->setStatusChange([weak](int32_t status) {
        // Every status but kNotReachable counts as reachable, kUnknown included.
        if (auto self = weak.lock()) self->setIsReachable(status != TAGNetReachability::kNotReachable);
    });
    networking->reachability_->start();
    return networking;
}

// Stopped explicitly because reachability() hands out shared pointers, so the watcher may outlive
// this object.
TAGNetworking::~TAGNetworking() { reachability_->stop(); }

void TAGNetworking::setIsReachable(bool reachable) {
    // exchange() yields the old value, so repeated reports of the same state do not reach the
    // observer. It is called on a copy, outside the lock, and may therefore replace itself.
    if (isReachable_.exchange(reachable) == reachable) return;
    std::function<void(bool)> observer;
    {
        platform::MutexLock guard(observerLock_);
        observer = observer_;
    }
    if (observer) observer(reachable);
}

void TAGNetworking::setReachabilityObserver(std::function<void(bool)> observer) {
    platform::MutexLock guard(observerLock_);
    observer_ = std::move(observer);
}

platform::URLRequest TAGNetworking::requestWithURL(const std::string& url) {
    platform::URLRequest request(url, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData,
                                 TAGSessionRouter::kRequestTimeoutSeconds);
    request.setHTTPMethod("GET");
    request.setValue(TAGDispatchUtil::userAgentString(), "User-Agent");
    return request;
}

std::shared_ptr<TAGNetOperation> TAGNetworking::sendURL(const std::string& url,
                                                        TAGNetOperation::Completion completion) {
    std::shared_ptr<TAGNetOperation> operation = TAGNetOperation::withRequest(requestWithURL(url), std::move(completion));
    queue_->addOperation(operation);
    return operation;
}
