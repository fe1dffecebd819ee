#include "CLDCore/Networking/CLDURLSessionManager.h"

#include "CLDCore/Networking/CLDHTTPMethod.h"
#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDCore/Networking/CLDURLRequestRetryHandler.h"
#include "CLDCore/Signing/CLDCredentialsProvider.h"
#include "CLDCore/Utility/CLDDateExtensions.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/URL.h"
#include "platform/http/ResponseBodyCollector.h"
#include "platform/http/URLError.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/runloop/Timer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using platform::ErrorPtr;
using platform::Value;

namespace {

constexpr const char* kIdentifier = "com.walkietalkie.cld.CLDURLSessionManager";
constexpr double kCredentialsRefreshMargin = 600;
// An answer outside 200-299 is kept in memory for its error; no more than this of it.
constexpr size_t kMaxErrorBodyBytes = 1 << 20;

int64_t headerNumber(const std::optional<std::string>& text) {
    int64_t value = 0;
    if (text) std::from_chars(text->data(), text->data() + text->size(), value);
    return value;
}

bool isSuccessStatus(int status) { return status >= 200 && status < 300; }

// A kept body as text; empty when none was kept.
std::string bodyText(const Value& body) {
    const platform::Data* bytes = body.asData();
    return bytes ? platform::stringFromData(*bytes) : std::string();
}
// Whether a request may go out again after a failed send. One whose
// repetition changes nothing always may (the retry policy decides); one that
// is not idempotent (POST, PATCH) only when the send shows the service did
// not carry it out: no connection was made, or the service refused it before
// acting on it (a 4xx answer: credentials, clock, signature). A lost answer,
// a time-out, a 5xx or an error inside a 200 leave it possibly carried out:
// the transport never writes such a request twice, and this layer keeps to it.
bool maySendAgain(int32_t method, const std::shared_ptr<const platform::HTTPURLResponse>& response, const ErrorPtr& error) {
    if (method != CLDHTTPMethodPOST && method != CLDHTTPMethodPATCH) return true;
    if (response && response->statusCode() >= 400 && response->statusCode() < 500) return true;
    if (response || !error || error->domain() != platform::kURLErrorDomain) return false;
    switch (error->code()) {
    case platform::kURLErrorCannotFindHost:
    case platform::kURLErrorCannotConnectToHost:
    case platform::kURLErrorNotConnectedToInternet: return true;
    default: return false;
    }
}

bool isRedirectStatus(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// Scheme, host and port (the scheme's default filled in), lower case; empty when the URL does not parse.
std::string originOf(const std::string& address) {
    const auto url = platform::URL::parse(address);
    if (!url || !url->scheme() || !url->host()) return {};
    std::string origin = *url->scheme() + "://" + *url->host() + ":" +
                         std::to_string(url->port().value_or(*url->scheme() == "https" ? 443 : 80));
    std::transform(origin.begin(), origin.end(), origin.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
}

// The signature and every header of the service's own ("x-cld-...": date,
// token, payload hash) are credentials of the origin they were made for.
void markCredentialHeaders(platform::URLRequest& request) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request.allHTTPHeaderFields().fields()) {
        std::string lower(name);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "authorization" || lower.starts_with("x-cld-")) names.emplace_back(name);
    }
    for (const auto& name : names) request.markHTTPHeaderFieldAsCredential(name);
}

std::shared_ptr<CLDCredentialsProvider> signingProvider(const CLDNetworkingRequest& request) {
    const auto& interceptors = request.requestInterceptors();
    if (!interceptors || interceptors->empty() || !interceptors->back()) return nullptr;
    return interceptors->back()->credentialsProvider();
}

ErrorPtr networkingError(int64_t code, const std::string& description = {});

// Where the bounds of credentials refreshes and the back-offs before a
// resend wait: a run loop of their own, so that a refresh that ends in time,
// or a request cancelled while it backs off, takes its deadline away with it.
const std::shared_ptr<platform::RunLoop>& boundsLoop() {
    static const auto* loop = new std::shared_ptr<platform::RunLoop>(platform::Thread::startWithRunLoop("cld.refresh-bounds")->runLoop());
    return *loop;
}

// The provider's refresh, bounded as a whole: it fails with a clear error
// once `seconds` (0: no bound) have passed, whatever the refresh still does.
CLDTaskPtr boundedRefresh(const std::shared_ptr<CLDCredentialsProvider>& provider, double seconds) {
    auto source = CLDTaskCompletionSource::taskCompletionSource();
    std::shared_ptr<platform::Timer> bound;
    if (seconds > 0) {
        bound = platform::Timer::createAt(platform::deadlineAfter(seconds), 0, false, [source, seconds](platform::Timer&) {
            char text[160];
            std::snprintf(text, sizeof text, "The credentials were not refreshed within %g s; the request was not sent.", seconds);
            source->trySetError(networkingError(CLDNetworkingErrorCredentialsRefreshTimedOut, text));
        });
        boundsLoop()->addTimer(bound, platform::RunLoop::kCommonModes);
    }
    const auto refresh = provider->refresh();
    if (!refresh) {
        if (bound) bound->invalidate();
        source->trySetResult({});
        return source->task();
    }
    refresh->continueWithBlock([source, bound](const CLDTaskPtr& task) -> Value {
        // A refresh that ended in time leaves no deadline behind.
        if (bound) bound->invalidate();
        if (task->error()) {
            source->trySetError(task->error());
        } else if (task->exception() || task->isCancelled()) {
            source->trySetError(networkingError(CLDNetworkingErrorInterrupted, "The credentials refresh stopped."));
        } else {
            source->trySetResult(task->result());
        }
        return {};
    });
    return source->task();
}

// The refresh task when the provider can refresh and its keys are missing or
// expire within the margin; nothing otherwise.
CLDTaskPtr credentialsCheck(const CLDNetworkingRequest& request, double refreshTimeout) {
    const auto provider = signingProvider(request);
    if (!provider || !provider->implements(CLDCredentialsMember::Refresh)) return nullptr;
    const auto accessKey = provider->implements(CLDCredentialsMember::AccessKey) ? provider->accessKey() : std::nullopt;
    const auto secretKey = provider->implements(CLDCredentialsMember::SecretKey) ? provider->secretKey() : std::nullopt;
    const auto expiration = provider->implements(CLDCredentialsMember::Expiration) ? provider->expiration() : std::nullopt;
    const bool expiring = expiration && expiration->timeIntervalSince(platform::Date::now()) < kCredentialsRefreshMargin;
    if (!accessKey || !secretKey || expiring) return boundedRefresh(provider, refreshTimeout);
    return nullptr;
}

ErrorPtr networkingError(int64_t code, const std::string& description) {
    return description.empty() ? platform::Error::make(CLDNetworkingErrorDomain, code)
                               : platform::Error::withDescription(CLDNetworkingErrorDomain, code, description);
}

// What ended a chain that did not end with an error value.
ErrorPtr chainFailure(const CLDTaskPtr& task) {
    if (task->error()) return task->error();
    if (const auto exception = task->exception()) {
        return networkingError(CLDNetworkingErrorInterrupted, "The request stopped: " + exception->reason());
    }
    if (task->isCancelled()) return networkingError(CLDNetworkingErrorInterrupted, "The request stopped: cancelled.");
    return nullptr;
}

} // namespace

// The record of one request across all its sends.
struct CLDURLSessionManagerDelegate {
    CLDURLSessionManager::CompletionHandler dataTaskCompletionHandler;
    std::shared_ptr<CLDNetworkingRequest> request;
    bool shouldWriteDirectly = false;
    bool shouldWriteToFile = false;
    std::string uploadingFileURL;
    std::string downloadingFileURL;
    uint32_t currentRetryCount = 0;
    // The length of the file a direct download writes into, before the first
    // send: every send writes its body from there.
    std::optional<off_t> directFileStart;

    // The current send.
    ErrorPtr error;
    Value responseObject;
    // The body as it arrives, while it stays in memory; the whole body once
    // the send is over (nil when none, or when the send failed: the part of a
    // failed body is let go unjoined).
    std::optional<platform::ResponseBodyCollector> responseBody;
    Value responseData;
    bool responseDataTruncated = false;
    // The error body reached its bound and the rest was not read.
    bool stoppedReadingErrorBody = false;
    int responseFile = -1;
    // The body of this send went to a file (it stays in memory when none could be opened).
    bool bodyInFile = false;
    // The body outgrew the memory it was left to: the rest is not read.
    bool outgrewMemory = false;
    std::string tempDownloadedFileURL;
    std::atomic<int64_t> lastTotalLengthOfChunkSignatureSent{0};
    std::atomic<int64_t> payloadTotalBytesWritten{0};

    std::atomic<bool> completed{false};

    void closeResponseFile() {
        if (responseFile >= 0) ::close(responseFile);
        responseFile = -1;
    }
    // Calls the handler the first time only.
    void complete(const Value& result, const ErrorPtr& failure) {
        if (completed.exchange(true)) return;
        closeResponseFile();
        auto handler = std::move(dataTaskCompletionHandler);
        if (handler) handler(result, failure);
    }
    ~CLDURLSessionManagerDelegate() { closeResponseFile(); }
};

std::shared_ptr<CLDURLSessionManager> CLDURLSessionManager::create(std::shared_ptr<CLDNetworkingConfiguration> configuration) {
    auto manager = std::shared_ptr<CLDURLSessionManager>(new CLDURLSessionManager(configuration));
    auto sessionConfiguration = configuration->sessionConfiguration().value_or(platform::URLSessionConfiguration::defaultConfiguration());
    sessionConfiguration.setUsesURLCache(false);
    // The service's bytes as it sent them: a stored object's Content-Encoding is part of the object.
    sessionConfiguration.setDecodesContentEncoding(false);
    if (configuration->timeoutIntervalForRequest() > 0) sessionConfiguration.setTimeoutIntervalForRequest(configuration->timeoutIntervalForRequest());
    if (configuration->timeoutIntervalForResource() > 0) sessionConfiguration.setTimeoutIntervalForResource(configuration->timeoutIntervalForResource());
    manager->session_ = platform::URLSession::create(sessionConfiguration, manager);
    return manager;
}

CLDURLSessionManager::CLDURLSessionManager(std::shared_ptr<CLDNetworkingConfiguration> configuration)
    : configuration_(std::move(configuration)) {}

CLDURLSessionManager::~CLDURLSessionManager() = default;

void CLDURLSessionManager::dataTaskWithRequest(const std::shared_ptr<CLDNetworkingRequest>& request, CompletionHandler handler) {
    request->assignProperties(*configuration_);
    auto record = std::make_shared<CLDURLSessionManagerDelegate>();
    record->dataTaskCompletionHandler = std::move(handler);
    record->request = request;
    record->downloadingFileURL = request->downloadingFileURL();
    record->uploadingFileURL = request->uploadingFileURL();
    record->shouldWriteDirectly = request->shouldWriteDirectly();
    if (record->shouldWriteDirectly && !record->downloadingFileURL.empty()) {
        struct stat info {};
        record->directFileStart = ::stat(record->downloadingFileURL.c_str(), &info) == 0 ? info.st_size : 0;
    }
    taskWithDelegate(record);
}

void CLDURLSessionManager::taskWithDelegate(const RecordPtr& record) {
    // Everything of an earlier send goes: its file handle, temporary file and
    // progress counters belong to that send only.
    record->shouldWriteToFile = !record->downloadingFileURL.empty();
    record->responseBody.reset();
    record->responseData = {};
    record->responseDataTruncated = false;
    record->stoppedReadingErrorBody = false;
    record->responseObject = {};
    record->error = nullptr;
    record->closeResponseFile();
    record->bodyInFile = false;
    record->outgrewMemory = false;
    record->tempDownloadedFileURL.clear();
    record->lastTotalLengthOfChunkSignatureSent = 0;
    record->payloadTotalBytesWritten = 0;
    // What an earlier send appended to a direct download goes: this send
    // brings the request's bytes from the start again.
    if (record->directFileStart && ::truncate(record->downloadingFileURL.c_str(), *record->directFileStart) != 0 && errno != ENOENT) {
        record->complete({}, platform::Error::fromErrno(errno, record->downloadingFileURL));
        return;
    }

    const auto request = record->request;
    auto urlRequest = std::make_shared<platform::URLRequest>(request->URL(), platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    std::weak_ptr<CLDURLSessionManager> weakSelf = weak_from_this();
    const double refreshTimeout = configuration_->credentialsRefreshTimeout();

    CLDTask::taskWithResult({})
        ->continueWithBlock([request, refreshTimeout](const CLDTaskPtr&) -> Value {
            if (auto refresh = credentialsCheck(*request, refreshTimeout)) return Value(refresh);
            return {};
        })
        ->continueWithSuccessBlock([weakSelf, record, urlRequest](const CLDTaskPtr&) -> Value {
            auto self = weakSelf.lock();
            if (!self) return Value(CLDTask::taskWithError(networkingError(CLDNetworkingErrorUnknown, "The client is gone.")));
            return Value(self->serializeAndIntercept(record, urlRequest));
        })
        ->continueWithSuccessBlock([record, urlRequest](const CLDTaskPtr&) -> Value {
            const auto& serializer = record->request->requestSerializer();
            return serializer ? Value(serializer->validateRequest(urlRequest)) : Value();
        })
        ->continueWithSuccessBlock([weakSelf, record, urlRequest](const CLDTaskPtr&) -> Value {
            auto self = weakSelf.lock();
            if (!self) return Value(CLDTask::taskWithError(networkingError(CLDNetworkingErrorUnknown, "The client is gone.")));
            return Value(self->makeSessionTask(record, urlRequest));
        })
        ->continueWithBlock([record](const CLDTaskPtr& task) -> Value {
            // Whatever ended the chain reaches the caller: an error, a raised
            // step or a cancelled refresh alike (never a request left hanging).
            if (const auto failure = chainFailure(task)) record->complete({}, failure);
            return {};
        });
}

CLDTaskPtr CLDURLSessionManager::serializeAndIntercept(const RecordPtr& record, const CLDMutableURLRequestPtr& urlRequest) {
    const auto& request = record->request;
    if (request->isCancelled()) {
        record->complete({}, networkingError(CLDNetworkingErrorCancelled));
        return CLDTask::cancelledTask();
    }
    const auto method = cld_stringWithHTTPMethod(request->HTTPMethod());
    if (!method) return CLDTask::taskWithError(networkingError(CLDNetworkingErrorInvalidMethod, "The request has no HTTP method."));
    urlRequest->setHTTPMethod(*method);
    CLDTaskPtr step = CLDTask::taskWithResult({});
    if (const auto& serializer = request->requestSerializer()) {
        step = serializer->serializeRequest(urlRequest, request->headers().value_or(CLDHeaderDictionary{}), request->parameters());
    }
    if (const auto& interceptors = request->requestInterceptors()) {
        for (const auto& interceptor : *interceptors) {
            if (!interceptor) continue;
            step = step->continueWithSuccessBlock(
                [interceptor, urlRequest](const CLDTaskPtr&) -> Value { return Value(interceptor->interceptRequest(urlRequest)); });
        }
    }
    return step;
}

CLDTaskPtr CLDURLSessionManager::makeSessionTask(const RecordPtr& record, const CLDMutableURLRequestPtr& urlRequest) {
    markCredentialHeaders(*urlRequest);
    auto task = session_->dataTask(*urlRequest);
    // A body bound for a file is written there piece by piece, so the session's
    // in-memory bound does not apply to it.
    if (task && !record->request->downloadingFileURL().empty()) task->setMaximumResponseBodyBytes(0);
    record->request->setTask(task);
    if (!task || record->request->task() != task) {
        // Cancelled meanwhile: the unused task is ended so the session does not keep it.
        if (task) task->cancel();
        CLDLog(CLDLogLevelError, "Invalid CLDURLSessionTaskType.");
        return CLDTask::taskWithError(networkingError(CLDNetworkingErrorUnknown, "Invalid CLDURLSessionTaskType."));
    }
    {
        platform::MutexLock lock(recordsMutex_);
        sessionManagerDelegates_[task->taskIdentifier()] = record;
    }
    task->resume();
    return CLDTask::taskWithResult({});
}

CLDURLSessionManager::RecordPtr CLDURLSessionManager::recordFor(const TaskPtr& task) const {
    platform::MutexLock lock(recordsMutex_);
    const auto found = sessionManagerDelegates_.find(task->taskIdentifier());
    return found == sessionManagerDelegates_.end() ? nullptr : found->second;
}

void CLDURLSessionManager::forget(const TaskPtr& task) {
    platform::MutexLock lock(recordsMutex_);
    sessionManagerDelegates_.erase(task->taskIdentifier());
}

void CLDURLSessionManager::didSendBodyData(const SessionPtr&, const TaskPtr& task, int64_t bytesSent, int64_t totalBytesSent,
                                           int64_t totalBytesExpectedToSend) {
    const auto record = recordFor(task);
    if (!record || !record->request->uploadProgress()) return;
    const auto& original = task->originalRequest();
    const int64_t decodedLength = headerNumber(original.valueForHTTPHeaderField("x-cld-decoded-content-length"));
    if (const auto framed = std::dynamic_pointer_cast<CLDFramedBodyStream>(original.httpBodyStream())) {
        const int64_t framing = framed->totalLengthOfChunkSignatureSent();
        const int64_t previous = record->lastTotalLengthOfChunkSignatureSent.exchange(framing);
        if (framing > previous) bytesSent -= framing - previous;
        // Framing is counted when a chunk is made, which may run ahead of the
        // bytes sent: payload progress never goes below 0 or past the total.
        const int64_t payloadSent = std::clamp<int64_t>(totalBytesSent - framing, 0, decodedLength);
        record->request->uploadProgress()(std::max<int64_t>(bytesSent, 0), payloadSent, decodedLength);
        return;
    }
    record->request->uploadProgress()(bytesSent, totalBytesSent, totalBytesExpectedToSend);
}

bool CLDURLSessionManager::didReceiveResponse(const SessionPtr&, const TaskPtr& task, const platform::HTTPURLResponse& response,
                                              const std::function<void(platform::URLSessionResponseDisposition)>& completion) {
    if (const auto record = recordFor(task)) {
        // An error body always stays in memory for the response serializer.
        if (!isSuccessStatus(response.statusCode())) record->shouldWriteToFile = false;
        if (record->shouldWriteToFile && record->shouldWriteDirectly) {
            CLDLog(CLDLogLevelDebug, "DirectWrite is On, downloaded data will be wrote to the downloadingFileURL directly, if the file already exists, it will appended to the end.                        Original file may be modified even the downloading task has been paused/cancelled later.");
            record->responseFile = ::open(record->downloadingFileURL.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (record->responseFile < 0) CLDLog(CLDLogLevelError, "Error: Can not create file with file path:%s", record->downloadingFileURL.c_str());
            record->bodyInFile = record->responseFile >= 0;
        } else if (record->shouldWriteToFile) {
            const std::string directory = platform::Directories::temporary() + "/" + kIdentifier + ".fileCache";
            platform::FileManager::createDirectory(directory, false);
            record->tempDownloadedFileURL = directory + "/" + kIdentifier + "." + platform::ProcessInfo::globallyUniqueString();
            record->responseFile = ::open(record->tempDownloadedFileURL.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (record->responseFile < 0) CLDLog(CLDLogLevelError, "Error: Can not create file with file path:%s", record->tempDownloadedFileURL.c_str());
            record->bodyInFile = record->responseFile >= 0;
            if (!record->bodyInFile) record->tempDownloadedFileURL.clear();
        }
    }
    completion(platform::URLSessionResponseDisposition::Allow);
    return true;
}

void CLDURLSessionManager::didReceiveData(const SessionPtr&, const TaskPtr& task, const platform::Data& data) {
    const auto record = recordFor(task);
    if (!record) return;
    if (record->responseFile >= 0) {
        size_t written = 0;
        while (written < data.size()) {
            const ssize_t result = ::write(record->responseFile, data.data() + written, data.size() - written);
            if (result < 0 && errno == EINTR) continue;
            if (result <= 0) {
                record->error = platform::Error::fromErrno(errno, record->tempDownloadedFileURL.empty() ? record->downloadingFileURL : record->tempDownloadedFileURL);
                record->closeResponseFile();
                break;
            }
            written += static_cast<size_t>(result);
        }
    } else if (!record->outgrewMemory) {
        const auto response = task->response();
        const bool errorBody = response && !isSuccessStatus(response->statusCode());
        // A body meant for a file that could not be opened (or written) stays
        // in memory, within the session's bound (the task's own was lifted for the file).
        const int64_t bound = errorBody ? static_cast<int64_t>(kMaxErrorBodyBytes)
                              : task->maximumResponseBodyBytes() > 0 ? task->maximumResponseBodyBytes()
                                                                     : session_->configuration().maximumResponseBodyBytes();
        if (!record->responseBody) {
            record->responseBody.emplace();
            if (response) record->responseBody->begin(*response, bound);
        }
        auto& body = *record->responseBody;
        if (!errorBody && bound > 0 && static_cast<int64_t>(body.size() + data.size()) > bound) {
            record->error = platform::makeURLError(platform::kURLErrorDataLengthExceedsMaximum, task->currentRequest().url(),
                                                   "The response body is larger than the " + std::to_string(bound) +
                                                       " bytes this session allows in memory, and its file could not be written.");
            record->outgrewMemory = true;
            record->responseBody.reset();
            task->cancel();
            return;
        }
        const size_t keep = errorBody ? std::min(data.size(), kMaxErrorBodyBytes - std::min(kMaxErrorBodyBytes, body.size())) : data.size();
        if (keep < data.size()) {
            record->responseDataTruncated = true;
            body.append(platform::Data(data.begin(), data.begin() + static_cast<ptrdiff_t>(keep)));
        } else {
            body.append(data);
        }
        if (record->responseDataTruncated && !record->stoppedReadingErrorBody) {
            // The error is known and its first part kept: the rest of a body
            // that may be any size is not worth waiting for.
            record->stoppedReadingErrorBody = true;
            task->cancel();
        }
    }
    if (const auto& progress = record->request->downloadProgress()) {
        const int64_t total = record->payloadTotalBytesWritten += static_cast<int64_t>(data.size());
        const auto response = task->response();
        int64_t expected = response ? response->expectedContentLength() : platform::HTTPURLResponse::kUnknownLength;
        int64_t offset = 0;
        if (response) {
            const auto range = response->valueForHTTPHeaderField("Content-Range");
            const int64_t rangeTotal = range ? headerNumber(range->substr(range->rfind('/') + 1)) : 0;
            if (rangeTotal != 0) {
                offset = rangeTotal - expected;
                expected = rangeTotal;
            }
        }
        progress(static_cast<int64_t>(data.size()), offset + total, expected);
    }
}

void CLDURLSessionManager::didCompleteWithError(const SessionPtr&, const TaskPtr& task, const platform::ErrorPtr& taskError) {
    const auto record = recordFor(task);
    // The cancellation that stopped reading an error body is not the request's failure: the answer is.
    const bool stoppedOnPurpose = record && record->stoppedReadingErrorBody && taskError && taskError->domain() == platform::kURLErrorDomain &&
                                  taskError->code() == platform::kURLErrorCancelled;
    const ErrorPtr error = stoppedOnPurpose ? nullptr : taskError;
    if (error) CLDLog(CLDLogLevelError, "Session task failed with error: %s", error->description().c_str());
    if (!record) return;
    record->closeResponseFile();
    if (record->responseBody && !error) record->responseData = Value(record->responseBody->take());
    record->responseBody.reset();
    if (!record->error) record->error = error;
    // A send that failed (its body could not be written, or the transport
    // failed) keeps nothing of its body.
    if (record->error && !record->tempDownloadedFileURL.empty()) platform::FileManager::removeItem(record->tempDownloadedFileURL);
    finishSend(record, task);
    forget(task);
}

void CLDURLSessionManager::finishSend(const RecordPtr& record, const TaskPtr& task) {
    const auto response = task->response();
    const auto& serializer = record->request->responseSerializer();
    if (!record->error && response) {
        // Never destroyed: sessions finish tasks on any thread until the process ends.
        static const auto& kNoBody = *new Value(platform::Data{});
        Value file;
        if (record->shouldWriteToFile && record->bodyInFile) {
            const auto& temporary = record->tempDownloadedFileURL;
            const auto& target = record->downloadingFileURL;
            if (!temporary.empty() && !target.empty() && temporary != target) {
                if (platform::FileManager::fileExists(target)) {
                    CLDLog(CLDLogLevelWarn, "Warning: target file already exists, will be overwritten at the file path: %s", target.c_str());
                    ErrorPtr removeError;
                    if (!platform::FileManager::removeItem(target, &removeError)) {
                        CLDLog(CLDLogLevelError, "Delete File Error: [%s]", removeError ? removeError->description().c_str() : "");
                    }
                }
                ErrorPtr moveError;
                if (!platform::FileManager::moveItem(temporary, target, &moveError)) {
                    // Its target cannot be written: the body is of no use where it is.
                    record->error = moveError;
                    platform::FileManager::removeItem(temporary);
                }
            }
            file = Value(target);
        }
        // The body is read where it is, never copied for the serializer.
        const Value& data = file.hasValue() ? file : record->responseData.isNil() ? kNoBody : record->responseData;
        if (!record->error) {
            if (serializer) {
                ErrorPtr parseError;
                record->responseObject = serializer->responseObjectForResponse(response, task->originalRequest(), task->currentRequest(), data, &parseError);
                if (parseError) record->error = parseError;
            } else {
                record->responseObject = data;
            }
        }
        const auto location = response->valueForHTTPHeaderField("Location");
        if (isRedirectStatus(response->statusCode()) && location) {
            // Whatever else the answer said: where it points is what the caller needs.
            const auto base = platform::URL::parse(response->url());
            const auto resolved = base ? platform::URL::parse(*location, *base) : platform::URL::parse(*location);
            const std::string target = resolved ? resolved->absoluteString() : *location;
            const std::string body = bodyText(record->responseData);
            auto info = Value::makeDictionary(
                {{platform::kLocalizedDescriptionKey,
                  Value("The service redirected the request (status " + std::to_string(response->statusCode()) + ") to " + target +
                        "; a signed request is not sent to another host by itself.")},
                 {"location", Value(target)},
                 {"statusCode", Value(static_cast<int64_t>(response->statusCode()))},
                 {"body", Value(body)}});
            if (record->error) info.set(Value(platform::kUnderlyingErrorKey), Value(record->error));
            record->error = platform::Error::make(CLDNetworkingErrorDomain, CLDNetworkingErrorRedirected, info);
            record->responseObject = {};
        }
        // An answer outside 200-299 is never a success, whatever the body held.
        if (!record->error && !isSuccessStatus(response->statusCode())) {
            const std::string body = bodyText(record->responseData);
            record->error = platform::Error::make(
                CLDNetworkingErrorDomain, CLDNetworkingErrorHTTPStatus,
                Value::makeDictionary({{platform::kLocalizedDescriptionKey,
                                        Value("The service answered with status " + std::to_string(response->statusCode()) + ".")},
                                       {"statusCode", Value(static_cast<int64_t>(response->statusCode()))},
                                       {"body", Value(body)},
                                       {"bodyTruncated", Value(record->responseDataTruncated)}}));
            record->responseObject = {};
        }
    }
    retryOrComplete(record, response);
}

void CLDURLSessionManager::retryOrComplete(const RecordPtr& record, const std::shared_ptr<const platform::HTTPURLResponse>& response) {
    const auto& request = record->request;
    const auto handler = request->retryHandler();
    if (!record->error || !handler || !maySendAgain(request->HTTPMethod(), response, record->error)) {
        if (handler && handler->isClockSkewRetried()) handler->setIsClockSkewRetried(false);
        record->complete(record->responseObject, record->error);
        return;
    }
    const Value& data = record->responseData;
    const CLDRetryType decision = handler->shouldRetry(record->currentRetryCount, response, data, record->error);
    switch (decision) {
    case CLDRetryTypeShouldCorrectClockSkewAndRetry: {
        const auto dateText = response ? response->valueForHTTPHeaderField("Date") : std::nullopt;
        if (!dateText || dateText->empty()) {
            CLDLog(CLDLogLevelError, "Date header does not exist. Not able to fix the clock skew.");
        } else if (const auto serverDate = cld_dateFromString(*dateText)) {
            cld_setRuntimeClockSkew(platform::Date::now().timeIntervalSince(*serverDate));
        } else {
            // An unreadable date says nothing about the service's clock: the skew stays.
            CLDLog(CLDLogLevelError, "Date header could not be parsed. Not able to fix the clock skew.");
        }
    }
        [[fallthrough]];
    case CLDRetryTypeShouldRefreshCredentialsAndRetry: {
        const auto provider = signingProvider(*request);
        if (provider && provider->implements(CLDCredentialsMember::Refresh)) {
            // The refresh goes on by itself; the delegate queue serves the other requests meanwhile.
            std::weak_ptr<CLDURLSessionManager> weakSelf = weak_from_this();
            boundedRefresh(provider, configuration_->credentialsRefreshTimeout())
                ->continueWithBlock([weakSelf, record, response](const CLDTaskPtr& refreshed) -> Value {
                    if (const auto failure = chainFailure(refreshed)) {
                        // Sending again with credentials that could not be renewed only fails again.
                        record->complete({}, failure);
                    } else if (const auto self = weakSelf.lock()) {
                        self->resendAfterBackOff(record, response, record->responseData);
                    } else {
                        record->complete({}, networkingError(CLDNetworkingErrorUnknown, "The client is gone."));
                    }
                    return {};
                });
            return;
        }
    }
        [[fallthrough]];
    case CLDRetryTypeShouldRetry:
        resendAfterBackOff(record, response, data);
        return;
    case CLDRetryTypeShouldNotRetry:
        record->complete(record->responseObject, record->error);
        return;
    case CLDRetryTypeUnknown:
        break;
    }
    CLDLog(CLDLogLevelError, "Unknown retry type. This should not happen.");
    record->complete(record->responseObject, record->error);
}

void CLDURLSessionManager::resendAfterBackOff(const RecordPtr& record, const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                              const Value& data) {
    const auto& handler = record->request->retryHandler();
    const double delay = handler ? handler->timeIntervalForRetry(record->currentRetryCount, response, data, record->error) : 0;
    record->currentRetryCount += 1;
    std::weak_ptr<CLDURLSessionManager> weakSelf = weak_from_this();
    auto resend = [weakSelf, record] {
        if (const auto self = weakSelf.lock()) {
            self->taskWithDelegate(record);
        } else {
            record->complete({}, networkingError(CLDNetworkingErrorUnknown, "The client is gone."));
        }
    };
    if (delay <= 0) {
        resend();
        return;
    }
    auto wait = platform::Timer::createAt(platform::deadlineAfter(delay), 0, false, [record, resend = std::move(resend)](platform::Timer&) {
        record->request->setCancellationAction(nullptr);
        if (!record->completed) platform::DispatchQueue::global()->async(resend);
    });
    // A request cancelled while it waits out the back-off ends at once, and
    // its wait with it: the caller does not wait for a send that will never happen.
    record->request->setCancellationAction([record, weakWait = std::weak_ptr(wait)] {
        if (const auto timer = weakWait.lock()) timer->invalidate();
        record->complete({}, networkingError(CLDNetworkingErrorCancelled));
    });
    boundsLoop()->addTimer(wait, platform::RunLoop::kCommonModes); // nothing when cancelled already
}

bool CLDURLSessionManager::willPerformHTTPRedirection(const SessionPtr&, const TaskPtr& task, const platform::HTTPURLResponse&,
                                                      const platform::URLRequest& proposed,
                                                      const std::function<void(std::optional<platform::URLRequest>)>& completion) {
    const std::string from = originOf(task->currentRequest().url());
    if (!from.empty() && from == originOf(proposed.url())) {
        completion(proposed);
    } else {
        // The redirect answer becomes the response, and the request ends with an error naming where it pointed.
        completion(std::nullopt);
    }
    return true;
}

CLDNetworking::CLDNetworking(std::shared_ptr<CLDNetworkingConfiguration> configuration)
    : networkManager_(CLDURLSessionManager::create(std::move(configuration))) {}

CLDNetworking::~CLDNetworking() {
    if (networkManager_->session()) networkManager_->session()->finishTasksAndInvalidate();
}

CLDTaskPtr CLDNetworking::sendRequest(const std::shared_ptr<CLDNetworkingRequest>& request) {
    auto source = CLDTaskCompletionSource::taskCompletionSource();
    networkManager_->dataTaskWithRequest(request, [source](const Value& result, const ErrorPtr& error) {
        if (error) {
            source->trySetError(error);
        } else {
            source->trySetResult(result);
        }
    });
    return source->task();
}
