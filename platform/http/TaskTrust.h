#pragma once
// Server trust of one task, when the session's delegate answers trust
// challenges. An exchange whose new connection presents a chain not yet
// accepted ends before sending anything; the delegate is asked on its queue,
// and the first of its answer, the time-out and the task's cancellation
// settles the question (TrustState::pending). An accepted chain is the
// task's for its host: the exchange runs again and its new connection,
// presenting exactly that chain, goes ahead.
//
// TrustState lives in the task's runtime, under the task's lock.
// Internal to platform/http.

#include "platform/foundation/Data.h"
#include "platform/http/AnswerOnce.h"
#include "platform/http/AuthenticationChallenge.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::http_detail {

class TaskRun;
struct TransferRequest;

// A pending server-trust decision: settled once, by whichever comes first.
using TrustDecision = OnceFlag;

struct TrustState {
    std::shared_ptr<TrustDecision> pending;
    std::vector<Bytes> acceptedChain; // DER, leaf first
    std::string acceptedHost;
};

// What the delegate's answer comes to: nothing when the chain is accepted,
// else the URL error code the task fails with. A credential-less
// UseCredential gets the default evaluation.
std::optional<int64_t> trustRefusal(AuthChallengeDisposition disposition, const std::shared_ptr<URLCredential>& credential,
                                    const std::vector<Bytes>& chain, const std::string& host, const std::string& additionalCAFile);

// The exchange stopped at a chain not yet accepted: asks the delegate.
void askForTrust(const std::shared_ptr<TaskRun>& run, std::vector<Bytes> chain, const std::string& host);

// What a new exchange of the task presents to its connections.
void presentAcceptedChain(const TrustState& trust, TransferRequest& transfer);

} // namespace platform::http_detail
