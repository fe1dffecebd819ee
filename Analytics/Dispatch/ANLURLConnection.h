#pragma once
// One measurement request: started on the analytics thread, redirects
// followed, nothing cached, the response and body kept (the body bounded),
// and the completion handler called once, on the queue given, with the
// response (null when none came), the body and the error. A process-wide dry
// run answers every request with an empty 200 and sends nothing.

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/http/HTTPURLResponse.h"
#include "platform/http/URLRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {
class DispatchQueue;
}

// What the dispatcher holds while a request is in flight.
class ANLConnection {
public:
    using Response = std::shared_ptr<const platform::HTTPURLResponse>;
    using CompletionHandler =
        std::function<void(const Response& response, const platform::Data& data, const platform::ErrorPtr& error)>;
    // How a connection is made and started (tests substitute their own).
    using Factory = std::function<std::shared_ptr<ANLConnection>(
        const platform::URLRequest& request, std::shared_ptr<platform::DispatchQueue> completionQueue,
        CompletionHandler handler)>;

    virtual ~ANLConnection() = default;
    // Ends a request that has not ended yet, as a failure without an error.
    virtual void cancel() = 0;
};

class ANLURLConnection : public ANLConnection, public std::enable_shared_from_this<ANLURLConnection> {
public:
    // Most body bytes kept from an answer; the rest is dropped.
    static constexpr size_t kMaxResponseBytes = 64 * 1024;

    static void setDryRun(bool dryRun);
    static bool dryRun();

    // Makes the connection and starts it on the analytics thread.
    static std::shared_ptr<ANLURLConnection> start(const platform::URLRequest& request,
                                                   std::shared_ptr<platform::DispatchQueue> completionQueue,
                                                   CompletionHandler handler);
    static Factory factory();

    const platform::URLRequest& request() const { return request_; }
    void cancel() override;

    // From the loading layer.
    void didReceiveResponse(const platform::HTTPURLResponse& response);
    void didReceiveData(const platform::Data& data);
    void didComplete(const platform::ErrorPtr& error);

private:
    ANLURLConnection(const platform::URLRequest& request, std::shared_ptr<platform::DispatchQueue> queue,
                     CompletionHandler handler);
    void run();
    void finish(Response response, platform::Data data, platform::ErrorPtr error) WT_EXCLUDES(mutex_);

    const platform::URLRequest request_;
    const std::shared_ptr<platform::DispatchQueue> completionQueue_;
    platform::Mutex mutex_;
    CompletionHandler handler_ WT_GUARDED_BY(mutex_);
    Response response_ WT_GUARDED_BY(mutex_);
    platform::Data data_ WT_GUARDED_BY(mutex_);
    uint64_t taskIdentifier_ WT_GUARDED_BY(mutex_) = 0;
    bool finished_ WT_GUARDED_BY(mutex_) = false;
};
