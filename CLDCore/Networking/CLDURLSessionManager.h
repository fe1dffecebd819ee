#pragma once
// Carries the requests of one service client over one URL session. For each
// send it runs a fixed chain (credentials check, serialization, interceptors,
// validation, session task), reports progress, collects the answer in memory
// or in a file, runs the response serializer, asks the retry handler and
// then completes the request or sends it again with a new date, signature
// and body stream. The handler of a request is called exactly once.
//
// Threads: a first send runs its chain on the caller's thread; session
// callbacks run on the session's serial delegate queue, which never waits:
// a back-off is a resend scheduled for later, a credentials refresh goes on
// by itself and resends when it ends (or fails the request once it has taken
// longer than the configuration's bound), so the other requests of a client
// go ahead meanwhile.
//
// What goes over the wire: bodies exactly as the service sent them (nothing
// is asked for or decoded by Content-Encoding, so a stored object comes back
// byte for byte); the signature's headers marked as credentials, and no
// redirect to another origin followed (the request ends with an error naming
// the new location). A resent download that writes straight into its file
// starts that file again where the request began.

#include "platform/foundation/Mutex.h"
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

    // Servers are checked by the default evaluation, in the handshake: no
    // connection is opened only to be dropped while a decision is asked for.
    bool answersServerTrust() const override { return false; }
    // Session callbacks (on the delegate queue).
    void didSendBodyData(const SessionPtr&, const TaskPtr& task, int64_t bytesSent, int64_t totalBytesSent,
                         int64_t totalBytesExpectedToSend) override;
    bool didReceiveResponse(const SessionPtr&, const TaskPtr& task, const platform::HTTPURLResponse& response,
                            const std::function<void(platform::URLSessionResponseDisposition)>& completion) override;
    void didReceiveData(const SessionPtr&, const TaskPtr& task, const platform::Data& data) override;
    void didCompleteWithError(const SessionPtr&, const TaskPtr& task, const platform::ErrorPtr& error) override;
    bool willPerformHTTPRedirection(const SessionPtr&, const TaskPtr& task, const platform::HTTPURLResponse& response,
                                    const platform::URLRequest& proposed,
                                    const std::function<void(std::optional<platform::URLRequest>)>& completion) override;

private:
    explicit CLDURLSessionManager(std::shared_ptr<CLDNetworkingConfiguration> configuration);

    void taskWithDelegate(const RecordPtr& record);
    CLDTaskPtr serializeAndIntercept(const RecordPtr& record, const CLDMutableURLRequestPtr& urlRequest);
    CLDTaskPtr makeSessionTask(const RecordPtr& record, const CLDMutableURLRequestPtr& urlRequest);
    void finishSend(const RecordPtr& record, const TaskPtr& task);
    void retryOrComplete(const RecordPtr& record, const std::shared_ptr<const platform::HTTPURLResponse>& response);
    void resendAfterBackOff(const RecordPtr& record, const std::shared_ptr<const platform::HTTPURLResponse>& response,
                            const platform::Value& data);
    RecordPtr recordFor(const TaskPtr& task) const;
    void forget(const TaskPtr& task);

    const std::shared_ptr<CLDNetworkingConfiguration> configuration_;
    std::shared_ptr<platform::URLSession> session_;
    mutable platform::Mutex recordsMutex_;
    std::map<uint64_t, RecordPtr> sessionManagerDelegates_ WT_GUARDED_BY(recordsMutex_);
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
