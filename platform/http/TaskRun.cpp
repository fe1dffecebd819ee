#include "platform/http/TaskRun.h"

#include "platform/http/CachedLoad.h"
#include "platform/http/TaskDriver.h"
#include "platform/http/TaskRedirects.h"
#include "platform/http/TaskTrust.h"
#include "platform/http/URLError.h"

#include <curl/curl.h>

#include <cerrno>

namespace platform::http_detail {

namespace {

// Whether a task's events still go to the delegate: none once it is being
// cancelled or has completed (an event raised on the worker as another
// thread cancels may reach the queue after the completion).
bool stillReporting(const std::shared_ptr<URLSessionTask>& task) {
    const auto state = task->state();
    return state != URLSessionTaskState::Canceling && state != URLSessionTaskState::Completed;
}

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

TaskRun::TaskRun(SessionPtr session, TaskPtr task, Setup setup)
    : session_(std::move(session)), task_(std::move(task)), setup_(std::move(setup)),
      flow_(task_->kind() == URLSessionTaskKind::Download) {}

TaskRun::~TaskRun() = default;

bool TaskRun::current() const { return TaskDriver::isCurrentRun(task_, this); }

void TaskRun::finish(ErrorPtr error) const { TaskDriver::finish(session_, task_, std::move(error)); }

void TaskRun::failWith(int64_t code, const std::string& description) const {
    finish(makeURLError(code, task_->currentRequest().url(), description));
}

void TaskRun::post(DelegateEvents::Event event) const { TaskDriver::post(session_, std::move(event)); }

ErrorPtr TaskRun::tooLarge() const {
    const bool toFile = task_->kind() == URLSessionTaskKind::Download;
    return makeURLError(kURLErrorDataLengthExceedsMaximum, task_->currentRequest().url(),
                        std::string(toFile ? "The download" : "The response body") + " is larger than the " +
                            std::to_string(setup_.bodyLimit) + " bytes this " + (toFile ? "task" : "session") +
                            " allows.");
}

void TaskRun::refuse(ErrorPtr error) {
    overLimit_ = true;
    TaskDriver::transport(session_).cancel(TaskDriver::transferId(task_));
    finish(std::move(error));
}

// A successful answer whose body is declared beyond the bound is refused
// before any of it is read. Only a body delivered as sent has a known
// length (a compressed one is counted as it decodes), and an error answer
// reaches the delegate as it is: its status tells what went wrong, and the
// bound still holds as its body arrives.
bool TaskRun::refusedByItsLength(const HTTPURLResponse& response, int64_t length) {
    if (setup_.bodyLimit <= 0 || length <= setup_.bodyLimit) return false; // the usual answer: no copy of the request
    const int status = response.statusCode();
    const bool wantedBody =
        task_->currentRequest().httpMethod() != "HEAD" && status >= 200 && status < 300 && status != 204;
    if (!wantedBody) return false;
    refuse(tooLarge());
    return true;
}

void TaskRun::transferReceivedHead(TransferHead head) {
    if (!current()) return;
    head.headers.joinRepeatedNames();
    std::shared_ptr<const HTTPURLResponse> response = std::make_shared<const HTTPURLResponse>(
        std::move(head.url), static_cast<int>(head.status), std::move(head.headers),
        !session_->configuration().decodesContentEncoding());
    if ((redirect_ = RedirectAnswer::of(response, [this] { return task_->currentRequest(); }))) return;
    bodyCache_ = setup_.cache.get();
    std::optional<Data> keptBody = bodyCache_ ? bodyCache_->responseArrived(task_, response) : std::nullopt;
    TaskDriver::setResponse(task_, response);
    int64_t expected = response->expectedContentLength();
    if (task_->kind() == URLSessionTaskKind::Download) {
        const int64_t offset = setup_.downloadOffset;
        if (offset > 0 && response->statusCode() == 206) {
            receivedBase_ = offset;
            if (expected >= 0) expected += offset;
            post([session = session_, task = task_, offset, expected](URLSessionDelegate* delegate) {
                if (delegate && stillReporting(task)) delegate->didResumeAtOffset(session, task, offset, expected);
            });
        }
        TaskDriver::setCounter(task_, TaskCounter::BytesExpectedToReceive, expected);
        refusedByItsLength(*response, expected);
        return;
    }
    TaskDriver::setCounter(task_, TaskCounter::BytesExpectedToReceive, expected);
    if (keptBody) {
        flow_.holdUntilAllowed(std::move(*keptBody), false); // a 304 answered from the cache: the kept body is this response's
    } else if (refusedByItsLength(*response, expected)) {
        return;
    }
    askForResponse(std::move(response));
}

void TaskRun::askForResponse(std::shared_ptr<const HTTPURLResponse> response) {
    post(ResponseEvent{shared_from_this(), std::move(response)});
}

void TaskRun::tell(ResponseEvent& event, URLSessionDelegate* delegate) {
    TaskRun& run = *event.run;
    if (!stillReporting(run.task_)) return;
    if (delegate) {
        const std::function<void(URLSessionResponseDisposition)> completion = [self = event.run](URLSessionResponseDisposition disposition) {
            if (self->responseAnswered_.take()) self->responseDecided(disposition);
        };
        if (delegate->didReceiveResponse(run.session_, run.task_, *event.response, completion)) return;
    }
    if (run.responseAnswered_.take()) run.responseDecided(URLSessionResponseDisposition::Allow);
}

void TaskRun::responseDecided(URLSessionResponseDisposition disposition) {
    if (disposition != URLSessionResponseDisposition::Allow) {
        // Becoming a download is not offered by this platform: the task ends as cancelled.
        task_->cancel();
        return;
    }
    const auto decision = flow_.allowed(poster_);
    if (decision.readAgain) TaskDriver::transport(session_).resumeReceiving(TaskDriver::transferId(task_));
    if (decision.finish && current()) finish(nullptr);
}

// The bytes were counted in the flow's window when it posted them; they
// leave it only once their memory is gone.
void TaskRun::postData(Data data) { post(BodyEvent{shared_from_this(), std::move(data)}); }

void TaskRun::tell(BodyEvent& event, URLSessionDelegate* delegate) {
    TaskRun& run = *event.run;
    if (delegate && stillReporting(run.task_)) delegate->didReceiveData(run.session_, run.task_, event.bytes);
    const auto size = static_cast<int64_t>(event.bytes.size());
    Data().swap(event.bytes);
    if (run.flow_.released(size)) TaskDriver::transport(run.session_).resumeReceiving(TaskDriver::transferId(run.task_));
}

bool TaskRun::transferReceivedBody(const uint8_t* bytes, size_t length) {
    if (redirect_) {
        redirect_->bodyArrived(bytes, length);
        return true;
    }
    if (overLimit_) return false;
    if (bodyCache_) bodyCache_->bodyArrived(bytes, length);
    bodyBytes_ += static_cast<int64_t>(length);
    if (setup_.bodyLimit > 0 && bodyBytes_ > setup_.bodyLimit) {
        // Whoever collects this body would hold more than the session allows
        // (decoded bytes count): the task ends here, with a clear error.
        refuse(tooLarge());
        return false;
    }
    return flow_.arrived(bytes, length, poster_);
}

void TaskRun::transferProgress(int64_t sent, int64_t received) {
    if (!current()) return;
    if (sent != lastSent_) {
        const int64_t delta = sent - lastSent_;
        lastSent_ = sent;
        TaskDriver::setCounter(task_, TaskCounter::BytesSent, sent);
        const int64_t expected = task_->countOfBytesExpectedToSend();
        post([session = session_, task = task_, delta, sent, expected](URLSessionDelegate* delegate) {
            if (delegate && stillReporting(task)) delegate->didSendBodyData(session, task, delta, sent, expected);
        });
    }
    if (received != lastReceived_ && !redirect_) {
        const int64_t delta = received - lastReceived_;
        lastReceived_ = received;
        const int64_t total = receivedBase_ + received;
        TaskDriver::setCounter(task_, TaskCounter::BytesReceived, total);
        if (task_->kind() == URLSessionTaskKind::Download) {
            const int64_t expected = task_->countOfBytesExpectedToReceive();
            post([session = session_, task = task_, delta, total, expected](URLSessionDelegate* delegate) {
                if (delegate && stillReporting(task)) delegate->didWriteData(session, task, delta, total, expected);
            });
        }
    }
}

// The server's range does not continue the kept part of the file.
void TaskRun::loadTheWholeFile() {
    {
        platform::MutexLock lock(TaskDriver::mutex(task_));
        startOver(TaskDriver::runtime(task_).download);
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
    case TransferOutcome::Failure::TunnelRefused: return makeURLError(kURLErrorCannotConnectToHost, url, outcome.message);
    case TransferOutcome::Failure::RangeMismatch:
    case TransferOutcome::Failure::TrustDecisionNeeded: // handled before errors are made
    case TransferOutcome::Failure::Transport: break;
    }
    return makeURLError(transportErrorCode(outcome), url, {}, underlying);
}

void TaskRun::transferFinished(const TransferOutcome& outcome) {
    if (!current()) return;
    switch (outcome.failure) {
    case TransferOutcome::Failure::TrustDecisionNeeded: askForTrust(shared_from_this(), outcome.serverChain, outcome.host); return;
    case TransferOutcome::Failure::RangeMismatch: loadTheWholeFile(); return;
    case TransferOutcome::Failure::None:
        // The redirect answer leaves the transfer thread: the delegate's answer goes on with it.
        if (redirect_) return handleRedirect(shared_from_this(), std::move(redirect_));
        if (!flow_.finishNowOrOnDecision()) return; // finishes once the delegate allowed the response
        break;
    default: break;
    }
    finish(errorFor(outcome));
}

} // namespace platform::http_detail
