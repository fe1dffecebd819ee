#include "platform/http/TaskDriver.h"

#include "platform/http/CachedLoad.h"
#include "platform/http/DelegateEvents.h"
#include "platform/http/TaskRun.h"
#include "platform/http/URLError.h"
#include "platform/runloop/OperationQueue.h"

#include <cstdio>

namespace platform::http_detail {

bool TaskDriver::isCurrentRun(const TaskPtr& task, const TaskRun* run) {
    // The caller holds the run: its address is not another's meanwhile.
    return task->liveRun_.load(std::memory_order_acquire) == run;
}

TransferEngine::TransferId TaskDriver::transferId(const TaskPtr& task) {
    platform::MutexLock lock(task->mutex_);
    return task->runtime_->transferId;
}

void TaskDriver::setCounter(const TaskPtr& task, TaskCounter counter, int64_t value) {
    if (storeCounter(task, counter, value)) tellCounter(task, counter, value);
}

bool TaskDriver::storeCounter(const TaskPtr& task, TaskCounter counter, int64_t value) {
    // A task nobody observes posts nothing: the caller's own counter change
    // as it starts a request would otherwise wake the delegate queue's
    // thread once more per request, for no one.
    return task->storeCounter(counter, value) && !task->counterObservers_.empty();
}

void TaskDriver::tellCounter(const TaskPtr& task, TaskCounter counter, int64_t value) {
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
    // Replaced in place once there is one, as the current request always was.
    if (task->redirectedRequest_) {
        *task->redirectedRequest_ = std::move(request);
    } else {
        task->redirectedRequest_ = std::make_unique<URLRequest>(std::move(request));
    }
}

void TaskDriver::post(const SessionPtr& session, DelegateEvents::Event event) {
    session->events_->post(std::move(event));
}

TaskDriver::SessionPtr TaskDriver::makeSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
                                               std::shared_ptr<Transport> transport, std::shared_ptr<OperationQueue> delegateQueue) {
    if (!delegateQueue) {
        delegateQueue = OperationQueue::create("URLSession delegate queue");
        delegateQueue->setMaxConcurrentOperationCount(1);
    }
    SessionPtr session(new URLSession(std::move(configuration), std::move(delegate), std::move(delegateQueue), std::move(transport)));
    session->events_->setSession(session);
    return session;
}

URLSessionTaskState TaskDriver::endWithoutSession(const TaskPtr& task) {
    platform::MutexLock lock(task->mutex_);
    const URLSessionTaskState before = task->state();
    auto& runtime = *task->runtime_;
    if (runtime.finished || before == URLSessionTaskState::Completed) return before;
    runtime.finished = true;
    task->liveRun_.store(nullptr, std::memory_order_release);
    task->error_ = makeURLError(kURLErrorCancelled, task->currentRequestLocked().url());
    task->state_ = URLSessionTaskState::Completed;
    return before;
}

URLSessionTaskState TaskDriver::resume(const TaskPtr& task) {
    const auto session = task->session_.lock();
    if (!session) return endWithoutSession(task);
    platform::UniqueLock lock(task->mutex_);
    const URLSessionTaskState before = task->state();
    if (before != URLSessionTaskState::Suspended) return before;
    task->state_ = URLSessionTaskState::Running;
    auto& runtime = *task->runtime_;
    if (!runtime.started) {
        runtime.started = true;
        lock.unlock();
        if (!CachedLoad::start(session, task)) startExchange(session, task);
    } else if (runtime.transferId) {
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
    if (!session) {
        endWithoutSession(task);
        if (resumeDataCompletion) resumeDataCompletion(std::nullopt); // nothing was loaded to continue from
        return;
    }
    std::optional<Data> resumeData;
    TransferEngine::TransferId transfer = 0;
    std::shared_ptr<TrustDecision> trust;
    std::shared_ptr<DownloadFileClaim> keptFile;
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
            if (resumeDataCompletion && task->kind() == URLSessionTaskKind::Download) {
                resumeData = resumeDataOnCancel(runtime.download, task->currentRequestLocked(), task->response_, task->countOfBytesReceived());
                if (runtime.download.keepFile) keptFile = std::move(runtime.download.claim);
            }
        }
    }
    if (transfer) transport(session).cancel(transfer);
    // The kept file is the resume data's now. The transport cancels this
    // transfer before it starts one that continues the file, so nothing
    // writes into it for this task afterwards.
    keptFile.reset();
    if (trust) trust->take();
    if (resumeDataCompletion) {
        post(session, [resumeDataCompletion, resumeData](URLSessionDelegate*) { resumeDataCompletion(resumeData); });
    }
    if (cancelling) finish(session, task, makeURLError(kURLErrorCancelled, task->currentRequest().url()));
}

void TaskDriver::startExchange(const SessionPtr& session, const TaskPtr& task) {
    platform::UniqueLock lock(task->mutex_);
    auto& runtime = *task->runtime_;
    if (runtime.finished) return;
    // Read in place: the task's lock is held until the exchange is set up.
    const URLRequest& request = task->currentRequestLocked();
    // The lock analysis sees a lambda apart from its caller, which holds the lock.
    const auto fail = [&](int64_t code) WT_NO_THREAD_SAFETY_ANALYSIS {
        std::string url = request.url();
        lock.unlock();
        finish(session, task, makeURLError(code, url));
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
        for (const char* field : credentialHeaderFields()) headers.remove(field); // the session's go to its origin only
    }
    transfer.origin = std::move(facts.origin);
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
        if (runtime.download.path.empty()) {
            if (!makeDownloadFile(runtime.download)) return fail(kURLErrorCannotCreateFile);
        } else if (!runtime.download.claim && !claimContinuedFile(runtime.download)) {
            return fail(kURLErrorCannotResumeDownload); // another task has the file, or had it and is done with it
        }
        transfer.downloadFile = runtime.download.path;
        transfer.downloadOffset = runtime.download.offset;
        askForTheRest(runtime.download, headers);
    }
    transfer.headers = std::move(headers);
    double idle = configuration.timeoutIntervalForRequest();
    if (request.timeoutInterval() > 0 && (idle <= 0 || request.timeoutInterval() < idle)) idle = request.timeoutInterval();
    transfer.idleTimeout = idle > 0 ? idle : URLRequest::kDefaultTimeoutInterval;
    transfer.resourceTimeout = configuration.timeoutIntervalForResource();
    transfer.cookies = configuration.httpShouldSetCookies() && request.httpShouldHandleCookies();
    transfer.decodeContent = configuration.decodesContentEncoding();
    for (const auto& [from, to] : configuration.connectTo()) transfer.connectTo.push_back(from + ":" + to);
    presentAcceptedChain(runtime.trust, transfer);
    transfer.trustInHandshake = !session->delegateAnswersServerTrust_;
    transfer.additionalTrustedCAFile = configuration.additionalTrustedCAFile();

    const bool toFile = task->kind() == URLSessionTaskKind::Download;
    const int64_t bodyLimit = toFile ? task->maximumDownloadFileBytes() : task->maximumResponseBodyBytes();
    transfer.downloadLimit = toFile ? bodyLimit : 0;
    auto run = std::make_shared<TaskRun>(session, task, TaskRun::Setup{transfer.idleTimeout, bodyLimit, runtime.download.offset, runtime.cache});
    runtime.run = run;
    task->liveRun_.store(run.get(), std::memory_order_release);
    // Observers are told with the lock let go (it is taken again only then).
    if (storeCounter(task, TaskCounter::BytesExpectedToSend, expectedToSend)) {
        lock.unlock();
        tellCounter(task, TaskCounter::BytesExpectedToSend, expectedToSend);
        lock.lock();
        if (runtime.run != run || runtime.finished) return; // cancelled meanwhile
    }
    runtime.transferId = transport(session).start(std::move(transfer), run, session->pool_);
    if (task->state() == URLSessionTaskState::Suspended) transport(session).setSuspended(runtime.transferId, true);
}

void TaskDriver::finish(const SessionPtr& session, const TaskPtr& task, ErrorPtr error) {
    std::string downloadPath;
    std::shared_ptr<DownloadFileClaim> claim;
    std::shared_ptr<CachedLoad> cache;
    bool keepFile = false;
    {
        platform::MutexLock lock(task->mutex_);
        auto& runtime = *task->runtime_;
        if (runtime.finished) return;
        runtime.finished = true;
        runtime.run.reset();
        task->liveRun_.store(nullptr, std::memory_order_release);
        runtime.transferId = 0;
        task->error_ = error;
        downloadPath = runtime.download.path;
        keepFile = runtime.download.keepFile;
        // The completion owns the file from here: it hands it over and
        // removes what is left. The task, let go later, must not remove a
        // name that may be another download's by then.
        // The name stays claimed until the file is removed.
        if (!keepFile) runtime.download.path.clear();
        claim = std::move(runtime.download.claim);
        cache = runtime.cache;
    }
    post(session, CompletionEvent{session, task, std::move(error), std::move(downloadPath), keepFile, std::move(claim), std::move(cache)});
}

void TaskDriver::tell(CompletionEvent& event, URLSessionDelegate* delegate) {
    const auto& [session, task, error, downloadPath, keepFile, claim, cache] = event;
    if (task->kind() == URLSessionTaskKind::Download && !downloadPath.empty()) {
        if (!error && delegate) delegate->didFinishDownloading(session, task, downloadPath);
        // A file it never claimed is the resume data's, or another task's.
        if (claim && !keepFile) std::remove(downloadPath.c_str());
    }
    event.claim.reset(); // the name may be another download's from here
    if (cache && !error) cache->completed(session, task, delegate);
    {
        // Under the task's lock, so that a resume or suspend racing with
        // the completion never leaves a completed task running again.
        platform::MutexLock lock(task->mutex_);
        task->state_ = URLSessionTaskState::Completed;
    }
    if (delegate) delegate->didCompleteWithError(session, task, error);
    session->taskFinished(task);
}

} // namespace platform::http_detail
