#pragma once
// Sends hit requests one at a time: TAGNetworking is a serial operation queue
// with a reachability flag; each TAGNetOperation drives one GET on the worker
// thread "TAGThread" (redirects followed, nothing cached, the tag manager's
// user agent, an explicit time-out, the body kept up to a bound) and calls its
// completion there once it has finished.

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/runloop/Operation.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class HTTPURLResponse;
class OperationQueue;
class URLRequest;
} // namespace platform

class TAGNetReachability;

class TAGNetOperation : public platform::Operation {
public:
    using Completion = std::function<void(TAGNetOperation&)>;
    // Most body bytes kept from an answer: the dispatcher reads only the status.
    static constexpr size_t kMaximumBodyBytes = 64 * 1024;

    static std::shared_ptr<TAGNetOperation> withRequest(const platform::URLRequest& request, Completion completion);
    ~TAGNetOperation() override;

    const platform::URLRequest& request() const { return *request_; }
    // The last response (null when none came or after a cancel), its body and the failure.
    std::shared_ptr<const platform::HTTPURLResponse> response() const;
    platform::Data data() const;
    platform::ErrorPtr error() const;
    // HTTP status of the last response; 0 without one.
    int statusCode() const;

    // From the loading layer, on the worker thread.
    void didReceiveResponse(const platform::HTTPURLResponse& response);
    void didReceiveData(const platform::Data& data);
    void didComplete(const platform::ErrorPtr& error) WT_EXCLUDES(lock_);

protected:
    void main() override;
    bool isAsynchronous() const override { return true; }

private:
    TAGNetOperation(const platform::URLRequest& request, Completion completion);
    void finishRequest() WT_EXCLUDES(lock_);

    const std::unique_ptr<platform::URLRequest> request_;
    mutable platform::Mutex lock_;
    std::shared_ptr<const platform::HTTPURLResponse> response_ WT_GUARDED_BY(lock_);
    platform::Data data_ WT_GUARDED_BY(lock_);
    platform::ErrorPtr error_ WT_GUARDED_BY(lock_);
    uint64_t taskIdentifier_ WT_GUARDED_BY(lock_) = 0;
    bool ended_ WT_GUARDED_BY(lock_) = false;
    Completion completion_ WT_GUARDED_BY(lock_);
};

class TAGNetworking : public std::enable_shared_from_this<TAGNetworking> {
public:
    // The host whose reachability stands for that of the hit endpoints.
    static constexpr const char* kDefaultProbeHost = "example.com";

    static std::shared_ptr<TAGNetworking> create(std::string probeHost = kDefaultProbeHost);
    ~TAGNetworking();

    // Queues a GET of the URL; the completion runs on the worker thread.
    std::shared_ptr<TAGNetOperation> sendURL(const std::string& url, TAGNetOperation::Completion completion);
    static platform::URLRequest requestWithURL(const std::string& url);

    // Reachable until the probe first reports otherwise.
    bool isReachable() const { return isReachable_.load(); }
    void setIsReachable(bool reachable) WT_EXCLUDES(observerLock_);
    // Heard whenever isReachable changes, on the thread that changed it.
    void setReachabilityObserver(std::function<void(bool)> observer);
    const std::shared_ptr<TAGNetReachability>& reachability() const { return reachability_; }
    const std::shared_ptr<platform::OperationQueue>& queue() const { return queue_; }

private:
    TAGNetworking() = default;

    std::shared_ptr<platform::OperationQueue> queue_;
    std::shared_ptr<TAGNetReachability> reachability_;
    std::atomic<bool> isReachable_{true};
    platform::Mutex observerLock_;
    std::function<void(bool)> observer_ WT_GUARDED_BY(observerLock_);
};
