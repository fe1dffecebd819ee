#pragma once
// Redirects of one task. A redirect answer's head and body are gathered on
// the transfer thread (RedirectAnswer, which nothing else touches until the
// transfer has ended); then the delegate is asked on its queue whether to
// follow. A followed redirect becomes the task's current request and a new
// exchange; one not followed (or whose Location cannot be loaded) becomes
// the task's response. A request body read from a stream cannot start over
// by itself: the delegate (or the stream's copy) gives a fresh one.
//
// The count of redirects followed is the task's (RedirectState, in the
// task's runtime under the task's lock). Credentials go to the origin they
// were given for only.
// Internal to platform/http.

#include "platform/foundation/Data.h"
#include "platform/http/HTTPURLResponse.h"
#include "platform/http/URLRequest.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform::http_detail {

class TaskRun;

// The header fields that carry credentials, for the origin they were given for only.
std::span<const char* const> credentialHeaderFields();

struct RedirectState {
    static constexpr int kMaxFollowed = 16;
    int followed = 0;
};

// A redirect answer, as the transfer thread gathered it; a 417 (the server
// refused the expectation to continue the request asked for) is gathered
// alike, since it too leads to another request once the exchange has ended.
class RedirectAnswer {
public:
    // The most of its body kept: a redirect delivered as the task's response
    // whose body was longer fails rather than passing on part of it.
    static constexpr size_t kMaxBody = 1 << 20;

    // A redirect answer when the response is one (a redirect status with a
    // Location) or a 417 to a request that asked to continue, else null;
    // `request` (the request answered) is read for a 417 only.
    static std::shared_ptr<RedirectAnswer> of(std::shared_ptr<const HTTPURLResponse> response,
                                              const std::function<URLRequest()>& request);
    explicit RedirectAnswer(std::shared_ptr<const HTTPURLResponse> response,
                            std::optional<URLRequest> withoutExpectation = std::nullopt)
        : response_(std::move(response)), withoutExpectation_(std::move(withoutExpectation)) {}

    void bodyArrived(const uint8_t* bytes, size_t length);
    const std::shared_ptr<const HTTPURLResponse>& response() const { return response_; }
    const Data& body() const { return body_; }
    bool truncated() const { return truncated_; }
    // For a 417: the request answered, to go out again without the
    // expectation the server refused (requestWithoutExpectation).
    const std::optional<URLRequest>& withoutExpectation() const { return withoutExpectation_; }

private:
    const std::shared_ptr<const HTTPURLResponse> response_;
    const std::optional<URLRequest> withoutExpectation_;
    Data body_;
    bool truncated_ = false;
};

// The request that follows `answer` to `current`: its Location resolved, the
// credentials kept only for the same origin, the method and body as the
// status asks. Nothing when the Location cannot be loaded.
std::optional<URLRequest> redirectedRequest(const URLRequest& current, const HTTPURLResponse& answer);

// The request to send again after a 417 to `current`: the same without its
// expectation. Nothing when `current` did not ask to continue.
std::optional<URLRequest> requestWithoutExpectation(const URLRequest& current, const HTTPURLResponse& answer);

// The exchange ended on a redirect answer: the task follows it, delivers it
// as its response, or fails (too many redirects, a body that cannot be sent
// again). After a 417 the request goes out again without its expectation (a
// 417 to a request that had none is no redirect answer: it is the task's
// response as any other).
void handleRedirect(const std::shared_ptr<TaskRun>& run, std::shared_ptr<RedirectAnswer> answer);

} // namespace platform::http_detail
