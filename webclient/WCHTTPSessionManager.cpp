/*
 * Turns a verb and a URL string into a running task in two steps. buildRequest() resolves the
 * string, lets the serializer make the request and reports what goes wrong; adopt() then makes the
 * task with a completion that leads to the success or failure callback. The verb methods are thin
 * layers over these two and resume the task last, after adopt() has stored it for its own
 * completion. baseURL_ is set in the constructor, whereas the request serializer can be replaced
 * later and is therefore read and written under serializerMutex_.
 */
#include "webclient/WCHTTPSessionManager.h"

#include "platform/http/URLError.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/OperationQueue.h"
#include "webclient/WCSecurityPolicy.h"

#include <cstdio>

using platform::ErrorPtr;
using platform::Value;

namespace {

// A base URL with a path ends with "/", so that "b" resolves to ".../a/b"
// and not in the place of "a".
std::optional<platform::URL> normalizedBaseURL(std::optional<platform::URL> url) {
    if (!url) return url;
    // A host without a path is left as it is, and so is a URL that already ends in a slash, which
    // lets copy() pass its own base URL through here again.
    if (!url->percentEncodedPath().empty() && !url->absoluteString().ends_with("/")) return url->appendingPathComponent("");
    return url;
}

} // namespace

std::shared_ptr<WCHTTPSessionManager> WCHTTPSessionManager::create(std::optional<platform::URL> baseURL,
                                                                   std::optional<platform::URLSessionConfiguration> configuration) {
    // The constructor is protected, so std::make_shared cannot reach it. setUp() waits until a
    // shared_ptr owns the finished object, which is not yet the case inside the constructor.
    std::shared_ptr<WCHTTPSessionManager> manager(new WCHTTPSessionManager(std::move(baseURL), std::move(configuration)));
    manager->setUp();
    return manager;
}

WCHTTPSessionManager::WCHTTPSessionManager(std::optional<platform::URL> baseURL,
                                           std::optional<platform::URLSessionConfiguration> configuration)
    : WCURLSessionManager(std::move(configuration)), baseURL_(normalizedBaseURL(std::move(baseURL))),
      requestSerializer_(WCHTTPRequestSerializer::serializer()) {
    WCURLSessionManager::setResponseSerializer(WCJSONResponseSerializer::serializer());
}

std::shared_ptr<WCHTTPRequestSerializer> WCHTTPSessionManager::requestSerializer() const {
    // The caller gets its own reference, so a request being built keeps its serializer even if
    // another thread sets a new one meanwhile.
    platform::MutexLock lock(serializerMutex_);
    return requestSerializer_;
}

void WCHTTPSessionManager::setRequestSerializer(std::shared_ptr<WCHTTPRequestSerializer> serializer) {
    platform::MutexLock lock(serializerMutex_);
    requestSerializer_ = std::move(serializer);
}

std::shared_ptr<WCHTTPResponseSerializer> WCHTTPSessionManager::responseSerializer() const {
    // Null when the base class holds a serializer of another kind, so callers must check.
    return std::dynamic_pointer_cast<WCHTTPResponseSerializer>(WCURLSessionManager::responseSerializer());
}

void WCHTTPSessionManager::setResponseSerializer(std::shared_ptr<WCHTTPResponseSerializer> serializer) {
    WCURLSessionManager::setResponseSerializer(std::move(serializer));
}

std::optional<std::string> WCHTTPSessionManager::resolve(const std::string& URLString) const {
    const auto url = baseURL_ ? platform::URL::parse(URLString, *baseURL_) : platform::URL::parse(URLString);
    if (!url) return std::nullopt;
    return url->absoluteString();
}

void WCHTTPSessionManager::reportFailure(const FailureBlock& failure, const ErrorPtr& error) const {
    if (!failure) return;
    const auto queue = completionQueue() ? completionQueue() : platform::DispatchQueue::main();
    // Posted even if the caller is already on that queue, so failure does not run inside the verb
    // call, where the caller may hold a lock. The block copies what it needs and does not hold the
    // manager.
    queue->async([failure, error] { failure(nullptr, error); });
}

// The handler has to exist before the task it reports on, because the task is made with it. The
// slot bridges this: it is empty now, adopt() puts the task in it, and the handler takes the task
// out when it runs. An error wins over any response object, and a missing callback is skipped.
WCURLSessionManager::CompletionHandler WCHTTPSessionManager::completionFor(const std::shared_ptr<TaskPtr>& slot, SuccessBlock success,
                                                                          FailureBlock failure) const {
    return [slot, success = std::move(success), failure = std::move(failure)](std::shared_ptr<const platform::HTTPURLResponse>,
                                                                             Value responseObject, ErrorPtr error) {
        // The task is let go with the callbacks, so task and handler do not keep each other.
        const TaskPtr task = std::exchange(*slot, nullptr);
        if (error) {
            if (failure) failure(task, error);
        } else if (success) {
            success(task, responseObject);
        }
    };
}

std::optional<platform::URLRequest> WCHTTPSessionManager::buildRequest(const std::string& URLString, const RequestMaker& make,
                                                                     const FailureBlock& failure) const {
    ErrorPtr error;
    std::optional<platform::URLRequest> request;
    // Fetched once, so the null check and the use below see the same serializer.
    const auto serializer = requestSerializer();
    if (const auto resolved = resolve(URLString); !resolved) {
        error = platform::makeURLError(platform::kURLErrorBadURL, URLString, "unsupported URL");
    } else if (!serializer) {
        error = platform::makeURLError(platform::kURLErrorBadURL, URLString, "no request serializer");
    } else {
        request = make(*serializer, *resolved, &error);
    }
    // An error discards even a request that was made, and a missing request without an error
    // counts as a failure too, under a general bad URL error.
    if (error || !request) {
        reportFailure(failure, error ? error : platform::makeURLError(platform::kURLErrorBadURL, URLString, "unsupported URL"));
        return std::nullopt;
    }
    return request;
}

// make must return the task not yet resumed: the slot is filled after it returns, and a completion
// running earlier would pass a null task to the callback.
WCURLSessionManager::TaskPtr WCHTTPSessionManager::adopt(const TaskMaker& make, SuccessBlock success, FailureBlock failure) const {
    auto slot = std::make_shared<TaskPtr>();
    // failure is copied, not moved, because the null branch below still needs it.
    auto task = make(completionFor(slot, std::move(success), failure));
    if (!task) {
        reportFailure(failure, platform::makeURLError(platform::kURLErrorUnknown, {}, "the task could not be made"));
        return nullptr;
    }
    *slot = task;
    return task;
}

WCURLSessionManager::TaskPtr WCHTTPSessionManager::dataTaskWithHTTPMethod(const std::string& method, const std::string& URLString,
                                                                          const Value& parameters, ProgressBlock uploadProgress,
                                                                          ProgressBlock downloadProgress, SuccessBlock success,
                                                                          FailureBlock failure) {
    // Both lambdas may capture by reference because buildRequest() and adopt() run them before
    // returning.
    const auto request = buildRequest(
        URLString,
        [&](const WCHTTPRequestSerializer& serializer, const std::string& url, ErrorPtr* error) {
            return serializer.requestWithMethod(method, url, parameters, error);
        },
        failure);
    // buildRequest() has already reported the failure; reporting it here would tell the caller
    // twice.
    if (!request) return nullptr;
    return adopt(
        [&](CompletionHandler completion) {
            return dataTaskWithRequest(*request, std::move(uploadProgress), std::move(downloadProgress), std::move(completion));
        },
        std::move(success), std::move(failure));
}

// Contains the return, so nothing after it in a method is reached. The expression is evaluated
// once, and a null task is passed on without a resume.
#define WC_RESUMED(expression)       \
    do {                             \
        auto task = (expression);    \
        if (task) task->resume();    \
        return task;                 \
    } while (false)

WCURLSessionManager::TaskPtr WCHTTPSessionManager::GET(const std::string& URLString, const Value& parameters, SuccessBlock success,
                                                       FailureBlock failure) {
    return GET(URLString, parameters, nullptr, std::move(success), std::move(failure));
}

WCURLSessionManager::TaskPtr WCHTTPSessionManager::GET(const std::string& URLString, const Value& parameters, ProgressBlock downloadProgress,
                                                       SuccessBlock success, FailureBlock failure) {
    WC_RESUMED(dataTaskWithHTTPMethod("GET", URLString, parameters, nullptr, std::move(downloadProgress), std::move(success),
                                      std::move(failure)));
}

WCURLSessionManager::TaskPtr WCHTTPSessionManager::HEAD(const std::string& URLString, const Value& parameters,
                                                        TaskOnlySuccessBlock success, FailureBlock failure) {
    SuccessBlock taskOnly;
    // An empty success must stay empty: wrapped, it would pass the check in completionFor() and
    // throw std::bad_function_call when called.
    if (success) taskOnly = [success = std::move(success)](const TaskPtr& task, const Value&) { success(task); };
    WC_RESUMED(dataTaskWithHTTPMethod("HEAD", URLString, parameters, nullptr, nullptr, std::move(taskOnly), std::move(failure)));
}

WCURLSessionManager::TaskPtr WCHTTPSessionManager::POST(const std::string& URLString, const Value& parameters, SuccessBlock success,
                                                        FailureBlock failure) {
    // A plain nullptr would fit both five-argument overloads, the one with a progress block and
    // the one with a body block, and the call would be ambiguous.
    return POST(URLString, parameters, ProgressBlock(), std::move(success), std::move(failure));
}

WCURLSessionManager::TaskPtr WCHTTPSessionManager::POST(const std::string& URLString, const Value& parameters, ProgressBlock uploadProgress,
                                                        SuccessBlock success, FailureBlock failure) {
    WC_RESUMED(dataTaskWithHTTPMethod("POST", URLString, parameters, std::move(uploadProgress), nullptr, std::move(success),
                                      std::move(failure)));
}

WCURLSessionManager::TaskPtr WCHTTPSessionManager::POST(const std::string& URLString, const Value& parameters, ConstructingBodyBlock block,
                                                        SuccessBlock success, FailureBlock failure) {
    return POST(URLString, parameters, std::move(block), ProgressBlock(), std::move(success), std::move(failure));
}

WCURLSessionManager::TaskPtr WCHTTPSessionManager::POST(const std::string& URLString, const Value& parameters, ConstructingBodyBlock block,
                                                        ProgressBlock uploadProgress, SuccessBlock success, FailureBlock failure) {
    const auto request = buildRequest(
        URLString,
        [&](const WCHTTPRequestSerializer& serializer, const std::string& url, ErrorPtr* error) {
            return serializer.multipartFormRequestWithMethod("POST", url, parameters, block, error);
        },
        failure);
    if (!request) return nullptr;
    // The commas sit inside the parentheses of adopt(), so the preprocessor sees a single macro
    // argument.
    WC_RESUMED(adopt(
        [&](CompletionHandler completion) { return uploadTaskWithStreamedRequest(*request, std::move(uploadProgress), std::move(completion)); },
        std::move(success), std::move(failure)));
}

// PUT, PATCH and DELETE take no progress blocks; a caller who wants them uses
// dataTaskWithHTTPMethod() and resumes the task itself.
WCURLSessionManager::TaskPtr WCHTTPSessionManager::PUT(const std::string& URLString, const Value& parameters, SuccessBlock success,
                                                       FailureBlock failure) {
    WC_RESUMED(dataTaskWithHTTPMethod("PUT", URLString, parameters, nullptr, nullptr, std::move(success), std::move(failure)));
}

WCURLSessionManager::TaskPtr WCHTTPSessionManager::PATCH(const std::string& URLString, const Value& parameters, SuccessBlock success,
                                                         FailureBlock failure) {
    WC_RESUMED(dataTaskWithHTTPMethod("PATCH", URLString, parameters, nullptr, nullptr, std::move(success), std::move(failure)));
}

WCURLSessionManager::TaskPtr WCHTTPSessionManager::DELETE(const std::string& URLString, const Value& parameters, SuccessBlock success,
                                                          FailureBlock failure) {
    WC_RESUMED(dataTaskWithHTTPMethod("DELETE", URLString, parameters, nullptr, nullptr, std::move(success), std::move(failure)));
}

#undef WC_RESUMED

std::shared_ptr<WCURLSessionManager> WCHTTPSessionManager::copy() const {
    // Going through create() runs setUp() on the new manager too. Serializers and policy are
    // handed over as copies, so that the two managers can be configured apart; a null one is
    // skipped and leaves the new manager's own in place.
    auto manager = create(baseURL_, sessionConfiguration());
    if (const auto serializer = requestSerializer()) manager->setRequestSerializer(serializer->copy());
    if (const auto serializer = responseSerializer()) manager->setResponseSerializer(serializer->copy());
    if (const auto policy = securityPolicy()) manager->setSecurityPolicy(policy->copy());
    return manager;
}

std::string WCHTTPSessionManager::description() const {
    // A 64-bit address in the usual 0x form takes at most 19 characters with its terminator, well
    // within 32.
    char address[32];
    std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(this));
    return std::string("<WCHTTPSessionManager: ") + address + ", baseURL: " + (baseURL_ ? baseURL_->absoluteString() : "(null)") +
           ", session: " + session()->description() + ", operationQueue: " + operationQueue()->name() + ">";
}
