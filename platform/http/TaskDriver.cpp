#include "platform/http/TaskDriver.h"

#include "platform/http/CachedLoad.h"
#include "platform/http/DefaultServerTrust.h"
#include "platform/http/DelegateEvents.h"
#include "platform/http/URLError.h"
#include "platform/runloop/OperationQueue.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::http_detail {

namespace {

constexpr int kMaxRedirects = 16;
constexpr size_t kMaxRedirectBody = 1 << 20;
// Body bytes waiting on the delegate queue before the worker stops reading.
// They are held on top of what the delegate has gathered (and the memory
// they took stays with the process), so the window is kept small: a body
// refused at its bound then costs little more than the bound.
constexpr int64_t kMaxQueuedBytes = 1 << 20;
constexpr int64_t kResumeQueuedBytes = 256 << 10;
constexpr const char* kResumeDataMagic = "platform-http-resume 1";

constexpr const char* kCredentialHeaders[] = {"Authorization", "Proxy-Authorization", "Cookie"};

// Whether a task's events still go to the delegate: none once it is being
// cancelled or has completed (an event raised on the worker as another
// thread cancels may reach the queue after the completion).
bool stillReporting(const std::shared_ptr<URLSessionTask>& task) {
    const auto state = task->state();
    return state != URLSessionTaskState::Canceling && state != URLSessionTaskState::Completed;
}

bool isRedirectStatus(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

int64_t transportErrorCode(const TransferOutcome& outcome) {
    switch (outcome.curlCode) {
    case CURLE_UNSUPPORTED_PROTOCOL: // schemes are checked before loading: this is an unusable reply
        return kURLErrorBadServerResponse;
    case CURLE_URL_MALFORMAT: return kURLErrorBadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return outcome.osErrno == ENETUNREACH ? kURLErrorNotConnectedToInternet : kURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return kURLErrorTimedOut;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return kURLErrorNetworkConnectionLost;
    case CURLE_PEER_FAILED_VERIFICATION: return kURLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED: return kURLErrorSecureConnectionFailed;
    case CURLE_BAD_CONTENT_ENCODING: return kURLErrorCannotDecodeRawData;
    case CURLE_TOO_MANY_REDIRECTS: return kURLErrorHTTPTooManyRedirects;
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK: return kURLErrorRequestBodyStreamExhausted;
    default: return kURLErrorBadServerResponse;
    }
}

} // namespace

// One exchange of a task with the server; the worker calls it.
class TaskRun : public TransferClient, public std::enable_shared_from_this<TaskRun> {
public:
    TaskRun(std::shared_ptr<URLSession> session, std::shared_ptr<URLSessionTask> task, double idleTimeout, bool decided,
            int64_t bodyLimit)
        : session_(std::move(session)), task_(std::move(task)), idleTimeout_(idleTimeout), bodyLimit_(bodyLimit),
          decided_(decided) {}

    void transferReceivedHead(TransferHead head) override;
    bool transferReceivedBody(const uint8_t* bytes, size_t length) override;
    void transferProgress(int64_t sent, int64_t received) override;
    void transferFinished(const TransferOutcome& outcome) override;

    int64_t receivedBase = 0;

private:
    bool current() const { return TaskDriver::isCurrentRun(task_, this); }
    ErrorPtr errorFor(const TransferOutcome& outcome) const;
    void responseDecided(URLSessionResponseDisposition disposition);
    void postData(Data data) WT_REQUIRES(flowMutex_);
    void handleRedirect();
    void follow(URLRequest next);
    void deliverRedirectAsFinal();
    void askForTrust(std::vector<Bytes> chain, const std::string& host);
    void trustDecided(const std::vector<Bytes>& chain, const std::string& host, AuthChallengeDisposition disposition,
                      const std::shared_ptr<URLCredential>& credential);
    void startOver();
    ErrorPtr tooLarge() const;
    bool refusedByItsLength(const HTTPURLResponse& response, int64_t length);

    const std::shared_ptr<URLSession> session_;
    const std::shared_ptr<URLSessionTask> task_;
    const double idleTimeout_;
    // The most body a data or upload task may take in, or a download task
    // may write to its file; 0 for no limit.
    const int64_t bodyLimit_;

    // Worker-only state.
    std::shared_ptr<CachedLoad> cachedLoad_;
    std::shared_ptr<const HTTPURLResponse> redirectResponse_;
    Data redirectBody_;
    bool redirectBodyTruncated_ = false;
    int64_t bodyBytes_ = 0;
    bool overLimit_ = false;
    int64_t lastSent_ = 0;
    int64_t lastReceived_ = 0;

    // Shared between the worker and the delegate queue.
    platform::Mutex flowMutex_;
    bool decided_ WT_GUARDED_BY(flowMutex_); // the delegate allowed the response (or was not asked)
    Data held_ WT_GUARDED_BY(flowMutex_); // body that arrived before the decision
    bool finishDeferred_ WT_GUARDED_BY(flowMutex_) = false;
    int64_t queuedBytes_ WT_GUARDED_BY(flowMutex_) = 0;
    bool pausedForQueue_ WT_GUARDED_BY(flowMutex_) = false;
};

ErrorPtr TaskRun::tooLarge() const {
    const bool toFile = task_->kind() == URLSessionTaskKind::Download;
    return makeURLError(kURLErrorDataLengthExceedsMaximum, task_->currentRequest().url(),
                        std::string(toFile ? "The download" : "The response body") + " is larger than the " +
                            std::to_string(bodyLimit_) + " bytes this " + (toFile ? "task" : "session") +
                            " allows.");
}

// A successful answer whose body is declared beyond the bound is refused
// before any of it is read. Only a body delivered as sent has a known
// length (a compressed one is counted as it decodes), and an error answer
// reaches the delegate as it is: its status tells what went wrong, and the
// bound still holds as its body arrives.
bool TaskRun::refusedByItsLength(const HTTPURLResponse& response, int64_t length) {
    const int status = response.statusCode();
    const bool wantedBody =
        task_->currentRequest().httpMethod() != "HEAD" && status >= 200 && status < 300 && status != 204;
    if (bodyLimit_ <= 0 || length <= bodyLimit_ || !wantedBody) return false;
    overLimit_ = true;
    TaskDriver::transport(session_).cancel(TaskDriver::transferId(task_));
    TaskDriver::finish(session_, task_, tooLarge());
    return true;
}

void TaskRun::transferReceivedHead(TransferHead head) {
    if (!current()) return;
    auto response = std::make_shared<const HTTPURLResponse>(std::move(head.url), static_cast<int>(head.status), HTTPHeaders::received(std::move(head.headers)),
                                                            !session_->configuration().decodesContentEncoding());
    if (isRedirectStatus(response->statusCode()) && response->valueForHTTPHeaderField("Location")) {
        redirectResponse_ = response;
        return;
    }
    cachedLoad_ = CachedLoad::of(task_);
    std::optional<Data> keptBody = cachedLoad_ ? cachedLoad_->responseArrived(task_, response) : std::nullopt;
    TaskDriver::setResponse(task_, response);
    int64_t expected = response->expectedContentLength();
    if (task_->kind() == URLSessionTaskKind::Download) {
        int64_t offset = 0;
        {
            platform::MutexLock lock(TaskDriver::mutex(task_));
            offset = TaskDriver::runtime(task_).download.offset;
        }
        if (offset > 0 && response->statusCode() == 206) {
            receivedBase = offset;
            if (expected >= 0) expected += offset;
            TaskDriver::post(session_, [session = session_, task = task_, offset, expected](URLSessionDelegate* delegate) {
                if (delegate && stillReporting(task)) delegate->didResumeAtOffset(session, task, offset, expected);
            });
        }
        TaskDriver::setCounter(task_, TaskCounter::BytesExpectedToReceive, expected);
        refusedByItsLength(*response, expected);
        return;
    }
    TaskDriver::setCounter(task_, TaskCounter::BytesExpectedToReceive, expected);
    if (!keptBody && refusedByItsLength(*response, expected)) return;
    if (keptBody) {
        platform::MutexLock lock(flowMutex_);
        held_ = std::move(*keptBody); // a 304 answered from the cache: the kept body is this response's
    }
    auto self = shared_from_this();
    TaskDriver::post(session_, [self, response](URLSessionDelegate* delegate) {
        if (!stillReporting(self->task_)) return;
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto completion = [self, answered](URLSessionResponseDisposition disposition) {
            if (!answered->exchange(true)) self->responseDecided(disposition);
        };
        if (!delegate || !delegate->didReceiveResponse(self->session_, self->task_, *response, completion)) {
            completion(URLSessionResponseDisposition::Allow);
        }
    });
}

void TaskRun::responseDecided(URLSessionResponseDisposition disposition) {
    if (disposition != URLSessionResponseDisposition::Allow) {
        // Becoming a download is not offered by this platform: the task ends as cancelled.
        task_->cancel();
        return;
    }
    bool finish = false;
    bool resume = false;
    {
        platform::MutexLock lock(flowMutex_);
        decided_ = true;
        if (!held_.empty()) postData(std::move(held_));
        held_.clear();
        finish = finishDeferred_;
        // The held body waits on the queue now: a pause for it lasts until
        // it has gone from there, as for any body on the queue.
        resume = pausedForQueue_ && queuedBytes_ < kResumeQueuedBytes;
        if (resume) pausedForQueue_ = false;
    }
    if (resume) TaskDriver::transport(session_).resumeReceiving(TaskDriver::transferId(task_));
    if (finish && current()) TaskDriver::finish(session_, task_, nullptr);
}

void TaskRun::postData(Data data) {
    queuedBytes_ += static_cast<int64_t>(data.size());
    auto self = shared_from_this();
    auto shared = std::make_shared<Data>(std::move(data));
    TaskDriver::post(session_, [self, shared](URLSessionDelegate* delegate) {
        if (delegate && stillReporting(self->task_)) {
            delegate->didReceiveData(self->session_, self->task_, *shared);
        }
        // The bytes leave the queue's count only once their memory is gone.
        const auto size = static_cast<int64_t>(shared->size());
        Data().swap(*shared);
        bool resume = false;
        {
            platform::MutexLock lock(self->flowMutex_);
            self->queuedBytes_ -= size;
            if (self->pausedForQueue_ && self->queuedBytes_ < kResumeQueuedBytes) {
                self->pausedForQueue_ = false;
                resume = true;
            }
        }
        if (resume) TaskDriver::transport(self->session_).resumeReceiving(TaskDriver::transferId(self->task_));
    });
}

bool TaskRun::transferReceivedBody(const uint8_t* bytes, size_t length) {
    if (redirectResponse_) {
        const size_t room = kMaxRedirectBody - std::min(kMaxRedirectBody, redirectBody_.size());
        redirectBody_.insert(redirectBody_.end(), bytes, bytes + std::min(room, length));
        redirectBodyTruncated_ = redirectBodyTruncated_ || length > room;
        return true;
    }
    if (overLimit_) return false;
    if (cachedLoad_) cachedLoad_->bodyArrived(bytes, length);
    bodyBytes_ += static_cast<int64_t>(length);
    if (bodyLimit_ > 0 && bodyBytes_ > bodyLimit_) {
        // Whoever collects this body would hold more than the session allows
        // (decoded bytes count): the task ends here, with a clear error.
        overLimit_ = true;
        TaskDriver::transport(session_).cancel(TaskDriver::transferId(task_));
        TaskDriver::finish(session_, task_, tooLarge());
        return false;
    }
    // The bytes are always taken; past the queue bound the exchange pauses
    // until the delegate queue has caught up.
    platform::MutexLock lock(flowMutex_);
    if (!decided_) {
        held_.insert(held_.end(), bytes, bytes + length);
        if (static_cast<int64_t>(held_.size()) <= kMaxQueuedBytes) return true;
    } else {
        postData(Data(bytes, bytes + length));
        if (queuedBytes_ <= kMaxQueuedBytes) return true;
    }
    pausedForQueue_ = true;
    return false;
}

void TaskRun::transferProgress(int64_t sent, int64_t received) {
    if (!current()) return;
    if (sent != lastSent_) {
        const int64_t delta = sent - lastSent_;
        lastSent_ = sent;
        TaskDriver::setCounter(task_, TaskCounter::BytesSent, sent);
        const int64_t expected = task_->countOfBytesExpectedToSend();
        TaskDriver::post(session_, [session = session_, task = task_, delta, sent, expected](URLSessionDelegate* delegate) {
            if (delegate && stillReporting(task)) delegate->didSendBodyData(session, task, delta, sent, expected);
        });
    }
    if (received != lastReceived_ && !redirectResponse_) {
        const int64_t delta = received - lastReceived_;
        lastReceived_ = received;
        const int64_t total = receivedBase + received;
        TaskDriver::setCounter(task_, TaskCounter::BytesReceived, total);
        if (task_->kind() == URLSessionTaskKind::Download) {
            const int64_t expected = task_->countOfBytesExpectedToReceive();
            TaskDriver::post(session_, [session = session_, task = task_, delta, total, expected](URLSessionDelegate* delegate) {
                if (delegate && stillReporting(task)) delegate->didWriteData(session, task, delta, total, expected);
            });
        }
    }
}

void TaskRun::askForTrust(std::vector<Bytes> chain, const std::string& host) {
    std::vector<Certificate> certificates;
    for (const auto& der : chain) {
        if (auto certificate = Certificate::fromDER(der)) certificates.push_back(std::move(*certificate));
    }
    auto trust = std::make_shared<Trust>(certificates, TrustPolicy::sslServer(host));
    auto decision = std::make_shared<TrustDecision>();
    {
        platform::MutexLock lock(TaskDriver::mutex(task_));
        TaskDriver::runtime(task_).trust.pending = decision;
    }
    auto self = shared_from_this();
    // No answer within the time-out ends the task; the worker goes on with
    // the other transfers meanwhile.
    TaskDriver::transport(session_).after(idleTimeout_, [weak = std::weak_ptr<TaskRun>(self), decision] {
        const auto run = weak.lock();
        if (run && decision->settle() && run->current())
            TaskDriver::finish(run->session_, run->task_, makeURLError(kURLErrorTimedOut, run->task_->currentRequest().url()));
    });
    const std::string url = task_->currentRequest().url();
    AuthenticationChallenge challenge(URLProtectionSpace(host, portOf(url), "https", kAuthenticationMethodServerTrust, trust));
    auto shared = std::make_shared<const std::vector<Bytes>>(std::move(chain));
    TaskDriver::post(session_, [self, challenge, decision, shared, host](URLSessionDelegate* delegate) {
        ChallengeCompletion completion = [self, decision, shared, host](AuthChallengeDisposition disposition,
                                                                        std::shared_ptr<URLCredential> credential) {
            if (decision->settle()) self->trustDecided(*shared, host, disposition, credential);
        };
        if (!delegate || (!delegate->didReceiveChallenge(self->session_, challenge, completion) &&
                          !delegate->didReceiveTaskChallenge(self->session_, self->task_, challenge, completion))) {
            completion(AuthChallengeDisposition::PerformDefaultHandling, nullptr);
        }
    });
}

void TaskRun::trustDecided(const std::vector<Bytes>& chain, const std::string& host, AuthChallengeDisposition disposition,
                           const std::shared_ptr<URLCredential>& credential) {
    if (!current()) return;
    bool accepted = false;
    int64_t refusal = kURLErrorServerCertificateUntrusted;
    switch (disposition) {
    case AuthChallengeDisposition::UseCredential:
        if (credential) {
            accepted = true;
            break;
        }
        [[fallthrough]]; // a missing credential gets the default evaluation
    case AuthChallengeDisposition::PerformDefaultHandling:
        accepted = defaultTrustAccepts(chain, host, session_->configuration().additionalTrustedCAFile());
        break;
    case AuthChallengeDisposition::CancelAuthenticationChallenge:
        refusal = kURLErrorCancelled;
        break;
    case AuthChallengeDisposition::RejectProtectionSpace:
        break;
    }
    if (!accepted) {
        TaskDriver::finish(session_, task_, makeURLError(refusal, task_->currentRequest().url()));
        return;
    }
    {
        platform::MutexLock lock(TaskDriver::mutex(task_));
        auto& runtime = TaskDriver::runtime(task_);
        runtime.trust.pending.reset();
        runtime.trust.acceptedChain = chain;
        runtime.trust.acceptedHost = host;
    }
    // The exchange that stopped at the handshake runs again; its new
    // connection presents the accepted chain and goes ahead.
    TaskDriver::startExchange(session_, task_);
}

void TaskRun::startOver() {
    {
        platform::MutexLock lock(TaskDriver::mutex(task_));
        auto& runtime = TaskDriver::runtime(task_);
        runtime.download.offset = 0;
        runtime.download.validator.clear();
    }
    TaskDriver::startExchange(session_, task_);
}

ErrorPtr TaskRun::errorFor(const TransferOutcome& outcome) const {
    const std::string url = task_->currentRequest().url();
    ErrorPtr underlying = outcome.osErrno ? Error::fromErrno(outcome.osErrno) : nullptr;
    switch (outcome.failure) {
    case TransferOutcome::Failure::None: return nullptr;
    case TransferOutcome::Failure::IdleTimeout: return makeURLError(kURLErrorTimedOut, url);
    case TransferOutcome::Failure::BodyStream: return makeURLError(kURLErrorRequestBodyStreamExhausted, url, {}, underlying);
    case TransferOutcome::Failure::BodyNotRewindable:
        return makeURLError(kURLErrorRequestBodyStreamExhausted, url, kURLErrorBodyCannotBeSentAgainDescription, underlying);
    case TransferOutcome::Failure::AnswerLost:
        return makeURLError(kURLErrorNetworkConnectionLost, url, kURLErrorAnswerLostDescription, underlying);
    case TransferOutcome::Failure::FileWrite: return makeURLError(kURLErrorCannotWriteToFile, url, {}, underlying);
    case TransferOutcome::Failure::DownloadTooLarge: return tooLarge();
    case TransferOutcome::Failure::ContentDecoding: return makeURLError(kURLErrorCannotDecodeRawData, url, outcome.message);
    case TransferOutcome::Failure::RangeMismatch:
    case TransferOutcome::Failure::TrustDecisionNeeded: // handled before errors are made
    case TransferOutcome::Failure::Transport: break;
    }
    return makeURLError(transportErrorCode(outcome), url, {}, underlying);
}

void TaskRun::transferFinished(const TransferOutcome& outcome) {
    if (!current()) return;
    if (outcome.failure == TransferOutcome::Failure::TrustDecisionNeeded) {
        askForTrust(outcome.serverChain, outcome.host);
        return;
    }
    if (outcome.failure == TransferOutcome::Failure::RangeMismatch) {
        startOver();
        return;
    }
    if (outcome.failure == TransferOutcome::Failure::None && redirectResponse_) {
        handleRedirect();
        return;
    }
    ErrorPtr error = errorFor(outcome);
    if (!error) {
        platform::MutexLock lock(flowMutex_);
        if (!decided_) {
            finishDeferred_ = true; // finishes once the delegate allowed the response
            return;
        }
    }
    TaskDriver::finish(session_, task_, error);
}

void TaskRun::handleRedirect() {
    URLRequest proposed = task_->currentRequest();
    const std::string location = resolveURL(proposed.url(), *redirectResponse_->valueForHTTPHeaderField("Location"));
    if (location.empty() || checkURL(location) != URLCheck::Valid) {
        deliverRedirectAsFinal();
        return;
    }
    {
        platform::UniqueLock lock(TaskDriver::mutex(task_));
        if (++TaskDriver::runtime(task_).redirects.followed > kMaxRedirects) {
            lock.unlock();
            TaskDriver::finish(session_, task_, makeURLError(kURLErrorHTTPTooManyRedirects, proposed.url()));
            return;
        }
    }
    if (!sameOrigin(proposed.url(), location)) {
        // Credentials belong to the origin they were given for: never to
        // another host or port, nor from https down to http. A Host the
        // caller set names the old origin: the new one gets its own.
        for (const char* field : kCredentialHeaders) proposed.removeValue(field);
        for (const auto& field : proposed.credentialHTTPHeaderFields()) proposed.removeValue(field);
        proposed.removeValue("Host");
    }
    proposed.setURL(location);
    const int status = redirectResponse_->statusCode();
    const std::string& method = proposed.httpMethod();
    if ((status == 303 && method != "HEAD" && method != "GET") || ((status == 301 || status == 302) && method == "POST")) {
        proposed.setHTTPMethod("GET");
        proposed.setHTTPBody(std::nullopt);
        proposed.setHTTPBodyStream(nullptr);
        proposed.removeValue("Content-Type");
        proposed.removeValue("Content-Length");
    }
    auto self = shared_from_this();
    auto response = redirectResponse_;
    TaskDriver::post(session_, [self, response, proposed](URLSessionDelegate* delegate) {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto completion = [self, answered](std::optional<URLRequest> next) {
            if (answered->exchange(true) || !self->current()) return;
            if (next) {
                self->follow(std::move(*next));
            } else {
                self->deliverRedirectAsFinal();
            }
        };
        if (!delegate || !delegate->willPerformHTTPRedirection(self->session_, self->task_, *response, proposed, completion)) {
            completion(proposed);
        }
    });
}

void TaskRun::follow(URLRequest next) {
    const bool sendsBody = next.httpMethod() != "GET" && next.httpMethod() != "HEAD";
    std::shared_ptr<BodyStream> streamed;
    {
        platform::MutexLock lock(TaskDriver::mutex(task_));
        auto& runtime = TaskDriver::runtime(task_);
        if (!sendsBody) {
            runtime.uploadBody.reset();
        } else if (task_->kind() == URLSessionTaskKind::Upload) {
            streamed = runtime.uploadBody;
        } else {
            streamed = next.httpBodyStream();
        }
    }
    TaskDriver::setCurrentRequest(task_, next);
    if (!streamed) {
        TaskDriver::startExchange(session_, task_);
        return;
    }
    // A body stream has been read: the delegate (or the stream's copy) gives a fresh one.
    auto self = shared_from_this();
    TaskDriver::post(session_, [self, streamed](URLSessionDelegate* delegate) {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto completion = [self, answered](std::shared_ptr<BodyStream> stream) {
            if (answered->exchange(true) || !self->current()) return;
            if (!stream) {
                TaskDriver::finish(self->session_, self->task_,
                                   makeURLError(kURLErrorRequestBodyStreamExhausted, self->task_->currentRequest().url(),
                                                kURLErrorBodyCannotBeSentAgainDescription));
                return;
            }
            {
                platform::MutexLock lock(TaskDriver::mutex(self->task_));
                if (self->task_->kind() == URLSessionTaskKind::Upload) TaskDriver::runtime(self->task_).uploadBody = stream;
            }
            if (self->task_->kind() != URLSessionTaskKind::Upload) {
                URLRequest request = self->task_->currentRequest();
                request.setHTTPBodyStream(stream);
                TaskDriver::setCurrentRequest(self->task_, std::move(request));
            }
            TaskDriver::startExchange(self->session_, self->task_);
        };
        if (!delegate || !delegate->needNewBodyStream(self->session_, self->task_, completion)) completion(streamed->copy());
    });
}

void TaskRun::deliverRedirectAsFinal() {
    if (redirectBodyTruncated_) {
        TaskDriver::finish(session_, task_, makeURLError(kURLErrorBadServerResponse, task_->currentRequest().url()));
        return;
    }
    // The redirection is not followed: the redirect answer is the task's response.
    TaskDriver::setResponse(task_, redirectResponse_);
    TaskDriver::setCounter(task_, TaskCounter::BytesExpectedToReceive, redirectResponse_->expectedContentLength());
    TaskDriver::setCounter(task_, TaskCounter::BytesReceived, static_cast<int64_t>(redirectBody_.size()));
    auto response = std::move(redirectResponse_);
    redirectResponse_.reset();
    if (task_->kind() == URLSessionTaskKind::Download) {
        TaskDriver::finish(session_, task_, nullptr);
        return;
    }
    {
        platform::MutexLock lock(flowMutex_);
        decided_ = false;
        held_ = std::move(redirectBody_);
        finishDeferred_ = true;
    }
    auto self = shared_from_this();
    TaskDriver::post(session_, [self, response](URLSessionDelegate* delegate) {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto completion = [self, answered](URLSessionResponseDisposition disposition) {
            if (!answered->exchange(true)) self->responseDecided(disposition);
        };
        if (!delegate || !delegate->didReceiveResponse(self->session_, self->task_, *response, completion)) {
            completion(URLSessionResponseDisposition::Allow);
        }
    });
}

// ----------------------------------------------------------------------------

bool TaskDriver::isCurrentRun(const TaskPtr& task, const TaskRun* run) {
    platform::MutexLock lock(task->mutex_);
    return task->runtime_->run.get() == run && !task->runtime_->finished;
}

TransferEngine::TransferId TaskDriver::transferId(const TaskPtr& task) {
    platform::MutexLock lock(task->mutex_);
    return task->runtime_->transferId;
}

void TaskDriver::setCounter(const TaskPtr& task, TaskCounter counter, int64_t value) {
    // A task nobody observes posts nothing: the caller's own counter change
    // as it starts a request would otherwise wake the delegate queue's
    // thread once more per request, for no one.
    if (!task->storeCounter(counter, value) || task->counterObservers_.empty()) return;
    // Observers hear of it on the delegate queue, in order with the
    // delegate's events: never on the worker, which an observer waiting for
    // another request would stall.
    if (const auto session = task->session_.lock()) {
        session->events_->post([task, counter, value] { task->notifyCounter(counter, value); });
    } else {
        task->notifyCounter(counter, value);
    }
}

void TaskDriver::setResponse(const TaskPtr& task, std::shared_ptr<const HTTPURLResponse> response) {
    platform::MutexLock lock(task->mutex_);
    task->response_ = std::move(response);
}

void TaskDriver::setCurrentRequest(const TaskPtr& task, URLRequest request) {
    platform::MutexLock lock(task->mutex_);
    task->currentRequest_ = std::move(request);
}

void TaskDriver::post(const SessionPtr& session, std::function<void(URLSessionDelegate*)> work) {
    session->events_->post([session, work = std::move(work)] {
        const auto delegate = session->delegate();
        work(delegate.get());
    });
}

void TaskDriver::makeDownloadFile(TaskRuntime& runtime) {
    // A directory of this user's own (mode 0700): in a shared temporary
    // directory nobody else may swap or read a download before it is handed over.
    std::error_code error;
    const auto directory = std::filesystem::temp_directory_path(error) / ("platform-http-downloads-" + std::to_string(::geteuid()));
    ::mkdir(directory.c_str(), 0700);
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        ((info.st_mode & 0777) != 0700 && ::chmod(directory.c_str(), 0700) != 0)) {
        return; // the task fails: the file cannot be created
    }
    std::string pattern = (directory / "download-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return;
    ::close(fd);
    runtime.download.path = pattern;
}

TaskDriver::SessionPtr TaskDriver::makeSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
                                               std::shared_ptr<Transport> transport, std::shared_ptr<OperationQueue> delegateQueue) {
    if (!delegateQueue) {
        delegateQueue = OperationQueue::create("URLSession delegate queue");
        delegateQueue->setMaxConcurrentOperationCount(1);
    }
    return SessionPtr(new URLSession(std::move(configuration), std::move(delegate), std::move(delegateQueue), std::move(transport)));
}

URLSessionTaskState TaskDriver::resume(const TaskPtr& task) {
    const auto session = task->session_.lock();
    platform::UniqueLock lock(task->mutex_);
    const URLSessionTaskState before = task->state();
    if (before != URLSessionTaskState::Suspended) return before;
    task->state_ = URLSessionTaskState::Running;
    auto& runtime = *task->runtime_;
    if (!runtime.started) {
        runtime.started = true;
        lock.unlock();
        if (session && !CachedLoad::start(session, task)) startExchange(session, task);
    } else if (runtime.transferId && session) {
        transport(session).setSuspended(runtime.transferId, false);
    }
    return before;
}

URLSessionTaskState TaskDriver::suspend(const TaskPtr& task) {
    const auto session = task->session_.lock(); // an exchange in progress holds its session
    platform::MutexLock lock(task->mutex_);
    const URLSessionTaskState before = task->state();
    if (before != URLSessionTaskState::Running) return before;
    task->state_ = URLSessionTaskState::Suspended;
    if (task->runtime_->transferId && session) transport(session).setSuspended(task->runtime_->transferId, true);
    return before;
}

void TaskDriver::cancel(const TaskPtr& task, std::function<void(std::optional<Data>)> resumeDataCompletion) {
    const auto session = task->session_.lock();
    std::optional<Data> resumeData;
    TransferEngine::TransferId transfer = 0;
    std::shared_ptr<TrustDecision> trust;
    bool cancelling = false;
    {
        platform::MutexLock lock(task->mutex_);
        auto& runtime = *task->runtime_;
        const auto state = task->state();
        if (!runtime.finished && state != URLSessionTaskState::Canceling && state != URLSessionTaskState::Completed) {
            cancelling = true;
            task->state_ = URLSessionTaskState::Canceling;
            transfer = runtime.transferId;
            trust = runtime.trust.pending;
            const auto response = task->response_;
            const int64_t received = task->countOfBytesReceived();
            if (resumeDataCompletion && task->kind() == URLSessionTaskKind::Download && response && received > 0 &&
                (response->statusCode() == 200 || response->statusCode() == 206) && !response->valueForHTTPHeaderField("Content-Encoding")) {
                auto validator = response->valueForHTTPHeaderField("ETag");
                if (!validator) validator = response->valueForHTTPHeaderField("Last-Modified");
                if (validator && !runtime.download.path.empty()) {
                    runtime.download.keepFile = true;
                    const std::string text = std::string(kResumeDataMagic) + "\n" + task->currentRequest_.url() + "\n" +
                                             runtime.download.path + "\n" + std::to_string(received) + "\n" + *validator + "\n";
                    resumeData = Data(text.begin(), text.end());
                }
            }
        }
    }
    if (transfer && session) transport(session).cancel(transfer);
    if (trust) trust->settle();
    if (!session) return;
    if (resumeDataCompletion) {
        post(session, [resumeDataCompletion, resumeData](URLSessionDelegate*) { resumeDataCompletion(resumeData); });
    }
    if (cancelling) finish(session, task, makeURLError(kURLErrorCancelled, task->currentRequest().url()));
}

void TaskDriver::startExchange(const SessionPtr& session, const TaskPtr& task) {
    platform::UniqueLock lock(task->mutex_);
    auto& runtime = *task->runtime_;
    if (runtime.finished) return;
    const URLRequest request = task->currentRequest_;
    // The lock analysis sees a lambda apart from its caller, which holds the lock.
    const auto fail = [&](int64_t code) WT_NO_THREAD_SAFETY_ANALYSIS {
        lock.unlock();
        finish(session, task, makeURLError(code, request.url()));
    };
    if (runtime.download.invalidResumeData) return fail(kURLErrorCannotResumeDownload);
    URLFacts facts = examineURL(request.url());
    switch (facts.check) {
    case URLCheck::Malformed: return fail(kURLErrorBadURL);
    case URLCheck::Unsupported: return fail(kURLErrorUnsupportedURL);
    case URLCheck::Valid: break;
    }

    const URLSessionConfiguration& configuration = session->configuration();
    TransferRequest transfer;
    transfer.url = request.url();
    transfer.host = std::move(facts.host);
    transfer.parsedURL = std::move(facts.parsed);
    transfer.method = request.httpMethod();
    HTTPHeaders headers = configuration.httpAdditionalHeaders();
    const std::string& original = task->originalRequest_.url();
    if (original != request.url() && examineURL(original).origin != facts.origin) {
        for (const char* field : kCredentialHeaders) headers.remove(field); // the session's go to its origin only
    }
    for (const auto& [name, value] : request.allHTTPHeaderFields().fields()) headers.set(name, value);

    if (task->kind() == URLSessionTaskKind::Upload) {
        transfer.body = runtime.uploadBody;
    } else if (request.httpBody()) {
        transfer.body = BodyStream::withData(*request.httpBody());
    } else {
        transfer.body = request.httpBodyStream();
    }
    if (transfer.body && (transfer.method == "GET" || transfer.method == "HEAD") && task->kind() != URLSessionTaskKind::Upload) {
        transfer.body.reset(); // such requests carry no body
    }
    int64_t expectedToSend = 0;
    if (transfer.body) {
        expectedToSend = kTransferSizeUnknown;
        if (const auto declared = headers.value("Content-Length")) {
            try {
                expectedToSend = std::stoll(*declared);
            } catch (...) {
            }
        } else if (const auto length = transfer.body->length()) {
            expectedToSend = *length;
        }
    }

    if (task->kind() == URLSessionTaskKind::Download) {
        if (runtime.download.path.empty()) makeDownloadFile(runtime);
        if (runtime.download.path.empty()) return fail(kURLErrorCannotCreateFile);
        transfer.downloadFile = runtime.download.path;
        transfer.downloadOffset = runtime.download.offset;
        if (runtime.download.offset > 0) {
            headers.set("Range", "bytes=" + std::to_string(runtime.download.offset) + "-");
            headers.set("If-Range", runtime.download.validator);
        }
    }
    transfer.headers = headers.fields();
    double idle = configuration.timeoutIntervalForRequest();
    if (request.timeoutInterval() > 0 && (idle <= 0 || request.timeoutInterval() < idle)) idle = request.timeoutInterval();
    transfer.idleTimeout = idle > 0 ? idle : URLRequest::kDefaultTimeoutInterval;
    transfer.resourceTimeout = configuration.timeoutIntervalForResource();
    transfer.cookies = configuration.httpShouldSetCookies() && request.httpShouldHandleCookies();
    transfer.decodeContent = configuration.decodesContentEncoding();
    for (const auto& [from, to] : configuration.connectTo()) transfer.connectTo.push_back(from + ":" + to);
    transfer.trustedChain = runtime.trust.acceptedChain;
    transfer.trustedHost = runtime.trust.acceptedHost;
    transfer.trustInHandshake = !session->delegateAnswersServerTrust_;
    transfer.additionalTrustedCAFile = configuration.additionalTrustedCAFile();

    const bool toFile = task->kind() == URLSessionTaskKind::Download;
    const int64_t bodyLimit = toFile ? task->maximumDownloadFileBytes() : task->maximumResponseBodyBytes();
    transfer.downloadLimit = toFile ? bodyLimit : 0;
    auto run = std::make_shared<TaskRun>(session, task, transfer.idleTimeout, toFile, bodyLimit);
    runtime.run = run;
    lock.unlock();
    setCounter(task, TaskCounter::BytesExpectedToSend, expectedToSend);
    lock.lock();
    if (runtime.run != run || runtime.finished) return; // cancelled meanwhile
    runtime.transferId = transport(session).start(std::move(transfer), run, session->pool_);
    if (task->state() == URLSessionTaskState::Suspended) transport(session).setSuspended(runtime.transferId, true);
}

void TaskDriver::finish(const SessionPtr& session, const TaskPtr& task, ErrorPtr error) {
    std::string downloadPath;
    bool keepFile = false;
    {
        platform::MutexLock lock(task->mutex_);
        auto& runtime = *task->runtime_;
        if (runtime.finished) return;
        runtime.finished = true;
        runtime.run.reset();
        runtime.transferId = 0;
        task->error_ = error;
        downloadPath = runtime.download.path;
        keepFile = runtime.download.keepFile;
    }
    post(session, [session, task, error, downloadPath, keepFile](URLSessionDelegate* delegate) {
        if (task->kind() == URLSessionTaskKind::Download && !downloadPath.empty()) {
            if (!error && delegate) delegate->didFinishDownloading(session, task, downloadPath);
            if (!keepFile) std::remove(downloadPath.c_str());
        }
        CachedLoad::completed(session, task, error, delegate);
        {
            // Under the task's lock, so that a resume or suspend racing with
            // the completion never leaves a completed task running again.
            platform::MutexLock lock(task->mutex_);
            task->state_ = URLSessionTaskState::Completed;
        }
        if (delegate) delegate->didCompleteWithError(session, task, error);
        session->taskFinished(task);
    });
}

} // namespace platform::http_detail
