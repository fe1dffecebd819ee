#include "platform/http/TaskRedirects.h"

#include "platform/http/AnswerOnce.h"
#include "platform/http/HTTPHeaders.h"
#include "platform/http/TaskDriver.h"
#include "platform/http/TaskRun.h"
#include "platform/http/URLError.h"

#include <algorithm>

namespace platform::http_detail {

namespace {

constexpr const char* kCredentialHeaders[] = {"Authorization", "Proxy-Authorization", "Cookie"};

bool isRedirectStatus(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

constexpr int kExpectationFailed = 417;

// Whether the request asks the server to accept its head before its body
// is sent (a caller may set this itself).
bool asksToContinue(const URLRequest& request) {
    const auto expectation = request.valueForHTTPHeaderField("Expect");
    return expectation && HTTPHeaders::namesEqual(HTTPHeaders::trimmed(*expectation), "100-continue");
}

// Counts one more redirect followed; false once past the bound.
bool countFollowed(const std::shared_ptr<URLSessionTask>& task) WT_EXCLUDES(TaskDriver::mutex(task)) {
    platform::MutexLock lock(TaskDriver::mutex(task));
    return ++TaskDriver::runtime(task).redirects.followed <= RedirectState::kMaxFollowed;
}

// The redirect is not followed: the redirect answer is the task's response.
void deliverAsFinal(const std::shared_ptr<TaskRun>& run, const RedirectAnswer& answer) WT_EXCLUDES(TaskDriver::mutex(run->task())) {
    if (answer.truncated()) {
        run->failWith(kURLErrorBadServerResponse);
        return;
    }
    const auto& task = run->task();
    TaskDriver::setResponse(task, answer.response());
    TaskDriver::setCounter(task, TaskCounter::BytesExpectedToReceive, answer.response()->expectedContentLength());
    TaskDriver::setCounter(task, TaskCounter::BytesReceived, static_cast<int64_t>(answer.body().size()));
    if (task->kind() == URLSessionTaskKind::Download) {
        run->finish(nullptr);
        return;
    }
    run->flow().holdUntilAllowed(answer.body(), true);
    run->askForResponse(answer.response());
}

// The new exchange, once the request body (if any) can be sent again.
void follow(const std::shared_ptr<TaskRun>& run, URLRequest next) WT_EXCLUDES(TaskDriver::mutex(run->task())) {
    const auto& task = run->task();
    const bool upload = task->kind() == URLSessionTaskKind::Upload;
    const bool sendsBody = next.httpMethod() != "GET" && next.httpMethod() != "HEAD";
    std::shared_ptr<BodyStream> streamed;
    {
        platform::MutexLock lock(TaskDriver::mutex(task));
        auto& runtime = TaskDriver::runtime(task);
        if (!sendsBody) {
            runtime.uploadBody.reset();
        } else {
            streamed = upload ? runtime.uploadBody : next.httpBodyStream();
        }
    }
    TaskDriver::setCurrentRequest(task, next);
    if (!streamed) {
        TaskDriver::startExchange(run->session(), task);
        return;
    }
    // A body stream has been read: the delegate (or the stream's copy) gives a fresh one.
    run->post([run, streamed, upload](URLSessionDelegate* delegate) {
        auto completion = answerOnce([run, upload](std::shared_ptr<BodyStream> stream) {
            if (!run->current()) return;
            const auto& task = run->task();
            if (!stream) {
                run->failWith(kURLErrorRequestBodyStreamExhausted, kURLErrorBodyCannotBeSentAgainDescription);
                return;
            }
            if (upload) {
                platform::MutexLock lock(TaskDriver::mutex(task));
                TaskDriver::runtime(task).uploadBody = stream;
            } else {
                URLRequest request = task->currentRequest();
                request.setHTTPBodyStream(stream);
                TaskDriver::setCurrentRequest(task, std::move(request));
            }
            TaskDriver::startExchange(run->session(), task);
        });
        if (!delegate || !delegate->needNewBodyStream(run->session(), run->task(), completion)) completion(streamed->copy());
    });
}

} // namespace

std::span<const char* const> credentialHeaderFields() { return kCredentialHeaders; }

std::shared_ptr<RedirectAnswer> RedirectAnswer::of(std::shared_ptr<const HTTPURLResponse> response, const std::function<URLRequest()>& request) {
    const int status = response->statusCode();
    // The request is looked at only for a 417: every other answer is told
    // apart by its head alone. The request to send again is made here, from
    // the very request the decision was taken on.
    if (status == kExpectationFailed) {
        auto next = requestWithoutExpectation(request(), *response);
        return next ? std::make_shared<RedirectAnswer>(std::move(response), std::move(next)) : nullptr;
    }
    if (!isRedirectStatus(status) || !response->valueForHTTPHeaderField("Location")) return nullptr;
    return std::make_shared<RedirectAnswer>(std::move(response));
}

void RedirectAnswer::bodyArrived(const uint8_t* bytes, size_t length) {
    const size_t room = kMaxBody - std::min(kMaxBody, body_.size());
    body_.insert(body_.end(), bytes, bytes + std::min(room, length));
    truncated_ = truncated_ || length > room;
}

std::optional<URLRequest> redirectedRequest(const URLRequest& current, const HTTPURLResponse& answer) {
    const auto location = answer.valueForHTTPHeaderField("Location");
    const std::string target = location ? resolveURL(current.url(), *location) : std::string();
    if (target.empty() || checkURL(target) != URLCheck::Valid) return std::nullopt;
    URLRequest next = current;
    if (!sameOrigin(current.url(), target)) {
        // Credentials belong to the origin they were given for: never to
        // another host or port, nor from https down to http. A Host the
        // caller set names the old origin: the new one gets its own.
        for (const char* field : kCredentialHeaders) next.removeValue(field);
        for (const auto& field : current.credentialHTTPHeaderFields()) next.removeValue(field);
        next.removeValue("Host");
    }
    next.setURL(target);
    const int status = answer.statusCode();
    const std::string method = next.httpMethod();
    if ((status == 303 && method != "HEAD" && method != "GET") || ((status == 301 || status == 302) && method == "POST")) {
        next.setHTTPMethod("GET");
        next.setHTTPBody(std::nullopt);
        next.setHTTPBodyStream(nullptr);
        next.removeValue("Content-Type");
        next.removeValue("Content-Length");
        // The expectation is about the body, which the GET no longer has.
        next.removeValue("Expect");
    }
    return next;
}

std::optional<URLRequest> requestWithoutExpectation(const URLRequest& current, const HTTPURLResponse& answer) {
    if (answer.statusCode() != kExpectationFailed || !asksToContinue(current)) return std::nullopt;
    URLRequest next = current;
    next.removeValue("Expect");
    return next;
}

void handleRedirect(const std::shared_ptr<TaskRun>& run, std::shared_ptr<RedirectAnswer> answer) {
    if (const auto& next = answer->withoutExpectation()) {
        // A 417 to a request that asked to continue: not a redirect and not
        // the delegate's to decide. The same request goes out once more
        // without the expectation the server refused (it has none left to
        // refuse, so this happens once).
        follow(run, *next);
        return;
    }
    const URLRequest current = run->task()->currentRequest();
    auto proposed = redirectedRequest(current, *answer->response());
    if (!proposed) {
        deliverAsFinal(run, *answer);
        return;
    }
    if (!countFollowed(run->task())) {
        run->failWith(kURLErrorHTTPTooManyRedirects);
        return;
    }
    run->post([run, answer, proposed = std::move(*proposed)](URLSessionDelegate* delegate) {
        auto completion = answerOnce([run, answer](std::optional<URLRequest> next) {
            if (!run->current()) return;
            if (next) {
                follow(run, std::move(*next));
            } else {
                deliverAsFinal(run, *answer);
            }
        });
        if (!delegate || !delegate->willPerformHTTPRedirection(run->session(), run->task(), *answer->response(), proposed, completion)) {
            completion(proposed);
        }
    });
}

} // namespace platform::http_detail
