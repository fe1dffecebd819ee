#pragma once
// Carries the requests of one service client over one URL session. For each
// send it runs a fixed chain (credentials check, serialization, interceptors,
// validation, session task), reports progress, collects the answer in memory
// or in a file, runs the response serializer, asks the retry handler and
// then completes the request or sends it again with a new date, signature
// and body stream. The handler of a request is called exactly once.
//
// Threads: a first send runs its chain on the caller's thread; every session
// callback, retry sleep, refresh wait and resend runs on the session's serial
// delegate queue, so while one request of a client waits, the others do too.

#include "CLDCore/Networking/CLDNetworkingRequest.h"
#include "platform/http/URLSession.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

struct CLDURLSessionManagerDelegate;

class CLDURLSessionManager : public platform::URLSessionDelegate, public std::enable_shared_from_this<CLDURLSessionManager> {
public:
    using CompletionHandler = std::function<void(const platform::Value& result, const platform::ErrorPtr& error)>;
    using RecordPtr = std::shared_ptr<CLDURLSessionManagerDelegate>;

    // A session made from the configuration's session settings (or the
    // platform default), without a URL cache, with the configuration's
    // time-outs when they are above 0.
    static std::shared_ptr<CLDURLSessionManager> create(std::shared_ptr<CLDNetworkingConfiguration> configuration);
    ~CLDURLSessionManager() override;

    void dataTaskWithRequest(const std::shared_ptr<CLDNetworkingRequest>& request, CompletionHandler handler);

    const std::shared_ptr<CLDNetworkingConfiguration>& configuration() const { return configuration_; }
    const std::shared_ptr<platform::URLSession>& session() const { return session_; }

    // Session callbacks (on the delegate queue).
    void didSendBodyData(const SessionPtr&, const TaskPtr& task, int64_t bytesSent, int64_t totalBytesSent,
                         int64_t totalBytesExpectedToSend) override;
    bool didReceiveResponse(const SessionPtr&, const TaskPtr& task, const platform::HTTPURLResponse& response,
                            const std::function<void(platform::URLSessionResponseDisposition)>& completion) override;
    void didReceiveData(const SessionPtr&, const TaskPtr& task, const platform::Data& data) override;
    void didCompleteWithError(const SessionPtr&, const TaskPtr& task, const platform::ErrorPtr& error) override;

private:
    explicit CLDURLSessionManager(std::shared_ptr<CLDNetworkingConfiguration> configuration);

    void taskWithDelegate(const RecordPtr& record);
    CLDTaskPtr serializeAndIntercept(const RecordPtr& record, const CLDMutableURLRequestPtr& urlRequest);
    CLDTaskPtr makeSessionTask(const RecordPtr& record, const CLDMutableURLRequestPtr& urlRequest);
    void finishSend(const RecordPtr& record, const TaskPtr& task);
    void retryOrComplete(const RecordPtr& record, const std::shared_ptr<const platform::HTTPURLResponse>& response);
    RecordPtr recordFor(const TaskPtr& task) const;
    void forget(const TaskPtr& task);

    const std::shared_ptr<CLDNetworkingConfiguration> configuration_;
    std::shared_ptr<platform::URLSession> session_;
    mutable std::mutex recordsMutex_;
    std::map<uint64_t, RecordPtr> sessionManagerDelegates_;
};

// The entry of a service client into the pipeline: one driver, one session.
class CLDNetworking {
public:
    explicit CLDNetworking(std::shared_ptr<CLDNetworkingConfiguration> configuration);
    // Lets running tasks finish, then invalidates the session.
    ~CLDNetworking();
    CLDNetworking(const CLDNetworking&) = delete;
    CLDNetworking& operator=(const CLDNetworking&) = delete;

    // A task that completes once, with the result or the error of the request.
    CLDTaskPtr sendRequest(const std::shared_ptr<CLDNetworkingRequest>& request);

    const std::shared_ptr<CLDURLSessionManager>& networkManager() const { return networkManager_; }

private:
    std::shared_ptr<CLDURLSessionManager> networkManager_;
};
