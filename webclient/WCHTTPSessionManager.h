#pragma once
// The URL session manager with a base URL, a request serializer and one
// call per HTTP verb. A call resolves its URL string against the base URL,
// builds the request on the caller's thread, starts a task and reports
// through success or failure on the completion queue (the main queue unless
// one is set). A request that cannot be built starts no task: the call
// returns null and failure gets a null task and the error.

#include "platform/foundation/Mutex.h"
#include "platform/foundation/URL.h"
#include "webclient/WCURLRequestSerialization.h"
#include "webclient/WCURLResponseSerialization.h"
#include "webclient/WCURLSessionManager.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class WCHTTPSessionManager : public WCURLSessionManager {
public:
    using SuccessBlock = std::function<void(const TaskPtr& task, const platform::Value& responseObject)>;
    using TaskOnlySuccessBlock = std::function<void(const TaskPtr& task)>;
    using FailureBlock = std::function<void(const TaskPtr& task, const platform::ErrorPtr& error)>;
    using ConstructingBodyBlock = WCHTTPRequestSerializer::MultipartConstructionBlock;

    // A manager whose relative URL strings resolve below `baseURL`.
    static std::shared_ptr<WCHTTPSessionManager> manager() { return create(); }
    static std::shared_ptr<WCHTTPSessionManager> create(std::optional<platform::URL> baseURL = std::nullopt,
                                                        std::optional<platform::URLSessionConfiguration> configuration = std::nullopt);

    // Ends with "/" whenever it has a path, so relative strings resolve below it.
    const std::optional<platform::URL>& baseURL() const { return baseURL_; }

    std::shared_ptr<WCHTTPRequestSerializer> requestSerializer() const;
    void setRequestSerializer(std::shared_ptr<WCHTTPRequestSerializer> serializer);
    // The response serializer when it is an HTTP one (the default is JSON).
    std::shared_ptr<WCHTTPResponseSerializer> responseSerializer() const;
    void setResponseSerializer(std::shared_ptr<WCHTTPResponseSerializer> serializer);

    // The verbs. Each returns its task already resumed, or null.
    TaskPtr GET(const std::string& URLString, const platform::Value& parameters, SuccessBlock success, FailureBlock failure);
    TaskPtr GET(const std::string& URLString, const platform::Value& parameters, ProgressBlock downloadProgress,
                SuccessBlock success, FailureBlock failure);
    TaskPtr HEAD(const std::string& URLString, const platform::Value& parameters, TaskOnlySuccessBlock success, FailureBlock failure);
    TaskPtr POST(const std::string& URLString, const platform::Value& parameters, SuccessBlock success, FailureBlock failure);
    TaskPtr POST(const std::string& URLString, const platform::Value& parameters, ProgressBlock uploadProgress,
                 SuccessBlock success, FailureBlock failure);
    // A multipart/form-data POST, sent from the form's body stream.
    TaskPtr POST(const std::string& URLString, const platform::Value& parameters, ConstructingBodyBlock block,
                 SuccessBlock success, FailureBlock failure);
    TaskPtr POST(const std::string& URLString, const platform::Value& parameters, ConstructingBodyBlock block,
                 ProgressBlock uploadProgress, SuccessBlock success, FailureBlock failure);
    TaskPtr PUT(const std::string& URLString, const platform::Value& parameters, SuccessBlock success, FailureBlock failure);
    TaskPtr PATCH(const std::string& URLString, const platform::Value& parameters, SuccessBlock success, FailureBlock failure);
    TaskPtr DELETE(const std::string& URLString, const platform::Value& parameters, SuccessBlock success, FailureBlock failure);

    // The data task for any method, not resumed; null when the request cannot be built.
    TaskPtr dataTaskWithHTTPMethod(const std::string& method, const std::string& URLString, const platform::Value& parameters,
                                   ProgressBlock uploadProgress, ProgressBlock downloadProgress, SuccessBlock success,
                                   FailureBlock failure);

    // The same base URL and configuration, with copies of the serializers and the security policy.
    std::shared_ptr<WCURLSessionManager> copy() const override;
    std::string description() const override;

protected:
    WCHTTPSessionManager(std::optional<platform::URL> baseURL, std::optional<platform::URLSessionConfiguration> configuration);

private:
    // The URL string resolved against the base URL; nothing when it does not parse.
    std::optional<std::string> resolve(const std::string& URLString) const;
    void reportFailure(const FailureBlock& failure, const platform::ErrorPtr& error) const;
    CompletionHandler completionFor(const std::shared_ptr<TaskPtr>& task, SuccessBlock success, FailureBlock failure) const;
    using RequestMaker = std::function<std::optional<platform::URLRequest>(const WCHTTPRequestSerializer&, const std::string& url,
                                                                           platform::ErrorPtr* error)>;
    using TaskMaker = std::function<TaskPtr(CompletionHandler)>;
    // The request for the resolved URL string; on failure, failure is told
    // (asynchronously, with a null task) and nothing is returned.
    std::optional<platform::URLRequest> buildRequest(const std::string& URLString, const RequestMaker& make,
                                                     const FailureBlock& failure) const;
    // The task made with a completion that calls success or failure.
    TaskPtr adopt(const TaskMaker& make, SuccessBlock success, FailureBlock failure) const;

    std::optional<platform::URL> baseURL_;
    mutable platform::Mutex serializerMutex_;
    std::shared_ptr<WCHTTPRequestSerializer> requestSerializer_ WT_GUARDED_BY(serializerMutex_);
};
