/*
 * Fills a request from its client's settings and coordinates cancelling with the hand-over of
 * session tasks. mutex_ covers the flag, the task and the cancellation action together, so a
 * cancel either finds the stored task or makes a later setTask drop it. Tasks and actions are
 * called only after the lock is released.
 */
#include "CLDCore/Networking/CLDNetworkingRequest.h"

void CLDNetworkingRequest::assignProperties(const CLDNetworkingConfiguration& configuration) {
    if (baseURL().empty()) setBaseURL(configuration.baseURL());
    // Only an absent URL string is filled in; one that is present but empty stays.
    if (!URLString()) setURLString(configuration.URLString());
    if (HTTPMethod() == CLDHTTPMethodUnknown) setHTTPMethod(configuration.HTTPMethod());
    if (configuration.headers()) {
        // Merges into a copy, leaving the client's headers untouched. Client {A:1, B:2} with
        // request {B:3} gives {A:1, B:3}.
        CLDHeaderDictionary merged = *configuration.headers();
        if (headers()) {
            for (const auto& [name, value] : *headers()) merged[name] = value;
        }
        setHeaders(std::move(merged));
    }
    if (!requestSerializer()) setRequestSerializer(configuration.requestSerializer());
    if (configuration.requestInterceptors()) setRequestInterceptors(configuration.requestInterceptors());
    if (!responseSerializer()) setResponseSerializer(configuration.responseSerializer());
    if (configuration.responseInterceptors()) setResponseInterceptors(configuration.responseInterceptors());
    if (!retryHandler()) setRetryHandler(configuration.retryHandler());
}

void CLDNetworkingRequest::setTask(TaskPtr task) {
    platform::MutexLock lock(mutex_);
    // Checking the flag under the same lock closes the gap in which a cancel could miss a task
    // that is just being stored.
    task_ = cancelled_ ? nullptr : std::move(task);
}

CLDNetworkingRequest::TaskPtr CLDNetworkingRequest::task() const {
    platform::MutexLock lock(mutex_);
    return task_;
}

bool CLDNetworkingRequest::isCancelled() const {
    platform::MutexLock lock(mutex_);
    return cancelled_;
}

void CLDNetworkingRequest::cancel() {
    TaskPtr running;
    std::function<void()> action;
    {
        platform::MutexLock lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        running = task_;
        // Moving the action out under the lock makes it run at most once, and lets it call back
        // into this request without meeting a held lock.
        action = std::move(cancellationAction_);
        cancellationAction_ = nullptr;
    }
    if (running) running->cancel();
    if (action) action();
}

void CLDNetworkingRequest::setCancellationAction(std::function<void()> action) {
    {
        platform::MutexLock lock(mutex_);
        if (!cancelled_) {
            cancellationAction_ = std::move(action);
            return;
        }
    }
    // Reached only when the request was cancelled earlier; the action then runs on the caller's
    // thread.
    if (action) action();
}

// cancelled_ stays false, so a later setTask still stores the next task.
void CLDNetworkingRequest::pause() {
    TaskPtr running = task();
    if (running) running->cancel();
}
